// Image transpose through pitched allocations: the rows of both images are
// padded to the device's pitch by cudaMallocPitch, copied with cudaMemcpy2D
// and transposed through a 32x33 shared tile (the extra column keeps the
// tile's columns in different banks).
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

#define TILE 32
#define ROWS 8

// in is height x width, out is width x height; pitches are in bytes.
__global__ void transpose(const float* in, size_t in_pitch, float* out, size_t out_pitch, int width, int height)
{
    __shared__ float tile[TILE][TILE + 1];
    int x = blockIdx.x * TILE + threadIdx.x;
    int y = blockIdx.y * TILE + threadIdx.y;
    for (int j = 0; j < TILE; j += ROWS) {
        const float* row = (const float*)((const char*)in + (size_t)(y + j) * in_pitch);
        if (x < width && y + j < height) tile[threadIdx.y + j][threadIdx.x] = row[x];
    }
    __syncthreads();
    x = blockIdx.y * TILE + threadIdx.x;
    y = blockIdx.x * TILE + threadIdx.y;
    for (int j = 0; j < TILE; j += ROWS) {
        float* row = (float*)((char*)out + (size_t)(y + j) * out_pitch);
        if (x < height && y + j < width) row[x] = tile[threadIdx.x][threadIdx.y + j];
    }
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int width = 300, height = 75;
    std::vector<float> img(width * height), result(width * height, -1.0f);
    for (int i = 0; i < width * height; ++i) img[i] = static_cast<float>(i);

    float *d_in, *d_out;
    size_t in_pitch = 0, out_pitch = 0;
    CUDA_CHECK(cudaMallocPitch(&d_in, &in_pitch, width * sizeof(float), height));
    CUDA_CHECK(cudaMallocPitch(&d_out, &out_pitch, height * sizeof(float), width));
    bool ok = in_pitch >= width * sizeof(float) && out_pitch >= height * sizeof(float);
    CUDA_CHECK(cudaMemset2D(d_out, out_pitch, 0, height * sizeof(float), width));
    CUDA_CHECK(cudaMemcpy2D(d_in, in_pitch, img.data(), width * sizeof(float), width * sizeof(float), height,
                            cudaMemcpyHostToDevice));
    dim3 block(TILE, ROWS);
    dim3 grid((width + TILE - 1) / TILE, (height + TILE - 1) / TILE);
    transpose<<<grid, block>>>(d_in, in_pitch, d_out, out_pitch, width, height);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaMemcpy2D(result.data(), height * sizeof(float), d_out, out_pitch, height * sizeof(float), width,
                            cudaMemcpyDeviceToHost));

    int wrong = 0;
    for (int r = 0; r < width; ++r)
        for (int c = 0; c < height; ++c)
            if (result[r * height + c] != img[c * width + r] && wrong++ < 5)
                std::printf("out(%d, %d) = %g, expected %g\n", r, c, result[r * height + c], img[c * width + r]);
    std::printf("%dx%d transposed with pitches %zu and %zu: %d wrong\n", width, height, in_pitch, out_pitch, wrong);
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    return ok && wrong == 0 ? 0 : 1;
}
