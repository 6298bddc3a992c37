// 1-D convolution with the mask in constant memory, set with
// cudaMemcpyToSymbol and read back with cudaMemcpyFromSymbol; each block
// stages its tile and the halo on either side in shared memory.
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

#define MAX_RADIUS 8
#define BLOCK 128

__constant__ float c_mask[2 * MAX_RADIUS + 1];
__constant__ int c_radius;

// out[i] = sum over j in [-r, r] of in[i + j] * mask[j + r], zero outside.
__global__ void convolve(const float* in, float* out, int n)
{
    __shared__ float tile[BLOCK + 2 * MAX_RADIUS];
    const int r = c_radius;
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    for (int s = threadIdx.x; s < blockDim.x + 2 * r; s += blockDim.x) {
        int g = blockIdx.x * blockDim.x + s - r;
        tile[s] = (g >= 0 && g < n) ? in[g] : 0.0f;
    }
    __syncthreads();
    if (i >= n) return;
    float acc = 0.0f;
    for (int j = 0; j <= 2 * r; ++j) acc += tile[threadIdx.x + j] * c_mask[j];
    out[i] = acc;
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int n = 10000;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>((i * 37) % 19 - 9);
    float *d_in, *d_out;
    CUDA_CHECK(cudaMalloc(&d_in, n * sizeof(float)));
    CUDA_CHECK(cudaMalloc(&d_out, n * sizeof(float)));
    CUDA_CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(float), cudaMemcpyHostToDevice));

    int wrong = 0;
    for (int radius : {0, 3, MAX_RADIUS}) {
        // Integer weights, and halves in the upper part of the mask set
        // through an offset: every sum is exact.
        float mask[2 * MAX_RADIUS + 1] = {};
        for (int j = 0; j <= 2 * radius; ++j) mask[j] = static_cast<float>(j - radius) + (j > radius ? 0.5f : 0.0f);
        CUDA_CHECK(cudaMemcpyToSymbol(c_mask, mask, (radius + 1) * sizeof(float)));
        CUDA_CHECK(cudaMemcpyToSymbol(c_mask, mask + radius + 1, radius * sizeof(float), (radius + 1) * sizeof(float)));
        CUDA_CHECK(cudaMemcpyToSymbol(c_radius, &radius, sizeof(int)));
        float back[2 * MAX_RADIUS + 1];
        CUDA_CHECK(cudaMemcpyFromSymbol(back, c_mask, sizeof back));
        for (int j = 0; j <= 2 * radius; ++j)
            if (back[j] != mask[j]) ++wrong;

        convolve<<<(n + BLOCK - 1) / BLOCK, BLOCK>>>(d_in, d_out, n);
        CUDA_CHECK(cudaGetLastError());
        CUDA_CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(float), cudaMemcpyDeviceToHost));
        for (int i = 0; i < n; ++i) {
            float ref = 0.0f;
            for (int j = -radius; j <= radius; ++j)
                if (i + j >= 0 && i + j < n) ref += in[i + j] * mask[j + radius];
            if (out[i] != ref && wrong++ < 5)
                std::printf("radius %d: out[%d] = %g, expected %g\n", radius, i, out[i], ref);
        }
    }
    std::printf("convolutions of %d values: %d wrong\n", n, wrong);
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    return wrong == 0 ? 0 : 1;
}
