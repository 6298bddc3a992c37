// Tiled matrix multiply: C = A * B with 16x16 tiles of A and B staged in
// static shared memory, one thread per element of C on a 2-D grid, timed
// with events. The sizes are not multiples of the tile, so the edge tiles
// are padded with zeros.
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

constexpr int TILE = 16;

// A is m x k, B is k x n, C is m x n, all row-major.
__global__ void matmul(const float* A, const float* B, float* C, int m, int n, int k)
{
    __shared__ float As[TILE][TILE];
    __shared__ float Bs[TILE][TILE];
    int row = blockIdx.y * TILE + threadIdx.y;
    int col = blockIdx.x * TILE + threadIdx.x;
    float acc = 0.0f;
    for (int t = 0; t < (k + TILE - 1) / TILE; ++t) {
        int a_col = t * TILE + threadIdx.x;
        int b_row = t * TILE + threadIdx.y;
        As[threadIdx.y][threadIdx.x] = (row < m && a_col < k) ? A[row * k + a_col] : 0.0f;
        Bs[threadIdx.y][threadIdx.x] = (b_row < k && col < n) ? B[b_row * n + col] : 0.0f;
        __syncthreads();
        for (int i = 0; i < TILE; ++i) acc += As[threadIdx.y][i] * Bs[i][threadIdx.x];
        __syncthreads();
    }
    if (row < m && col < n) C[row * n + col] = acc;
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    cudaDeviceProp prop;
    CUDA_CHECK(cudaGetDeviceProperties(&prop, 0));
    std::printf("%s, compute capability %d.%d\n", prop.name, prop.major, prop.minor);

    const int m = 70, n = 45, k = 37;
    // Small integers: every product and sum is exact in float, in any order.
    std::vector<float> a(m * k), b(k * n), c(m * n), ref(m * n, 0.0f);
    for (int i = 0; i < m * k; ++i) a[i] = static_cast<float>(i % 7 - 3);
    for (int i = 0; i < k * n; ++i) b[i] = static_cast<float>(i % 5 - 2);
    for (int r = 0; r < m; ++r)
        for (int col = 0; col < n; ++col)
            for (int i = 0; i < k; ++i) ref[r * n + col] += a[r * k + i] * b[i * n + col];

    float *dA, *dB, *dC;
    CUDA_CHECK(cudaMalloc(&dA, a.size() * sizeof(float)));
    CUDA_CHECK(cudaMalloc(&dB, b.size() * sizeof(float)));
    CUDA_CHECK(cudaMalloc(&dC, c.size() * sizeof(float)));
    CUDA_CHECK(cudaMemcpy(dA, a.data(), a.size() * sizeof(float), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(dB, b.data(), b.size() * sizeof(float), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemset(dC, 0xff, c.size() * sizeof(float)));

    cudaEvent_t start, stop;
    CUDA_CHECK(cudaEventCreate(&start));
    CUDA_CHECK(cudaEventCreate(&stop));
    dim3 block(TILE, TILE);
    dim3 grid((n + TILE - 1) / TILE, (m + TILE - 1) / TILE);
    CUDA_CHECK(cudaEventRecord(start));
    matmul<<<grid, block>>>(dA, dB, dC, m, n, k);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaEventRecord(stop));
    CUDA_CHECK(cudaEventSynchronize(stop));
    float ms = -1.0f;
    CUDA_CHECK(cudaEventElapsedTime(&ms, start, stop));
    CUDA_CHECK(cudaMemcpy(c.data(), dC, c.size() * sizeof(float), cudaMemcpyDeviceToHost));

    int wrong = 0;
    for (int i = 0; i < m * n; ++i)
        if (c[i] != ref[i] && wrong++ < 5) std::printf("C[%d] = %g, expected %g\n", i, c[i], ref[i]);
    std::printf("%dx%d times %dx%d in %.3f ms: %d wrong\n", m, k, k, n, ms, wrong);

    CUDA_CHECK(cudaEventDestroy(start));
    CUDA_CHECK(cudaEventDestroy(stop));
    CUDA_CHECK(cudaFree(dA));
    CUDA_CHECK(cudaFree(dB));
    CUDA_CHECK(cudaFree(dC));
    return (wrong == 0 && ms >= 0.0f) ? 0 : 1;
}
