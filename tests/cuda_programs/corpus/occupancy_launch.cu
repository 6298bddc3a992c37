// Launch configuration chosen by the runtime: the block size that maximises
// occupancy, the grid that fills the device, and the kernels' attributes,
// for a plain kernel, one with launch bounds and one whose dynamic shared
// memory grows with the block.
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

__global__ void scale(float* x, int n, float a)
{
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) x[i] *= a;
}

__global__ void __launch_bounds__(128) scale_bounded(float* x, int n, float a)
{
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) x[i] *= a;
}

// Stages each element in dynamic shared memory: one float per thread.
__global__ void scale_staged(float* x, int n, float a)
{
    extern __shared__ float stage[];
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        stage[threadIdx.x] = x[i];
        x[i] = stage[threadIdx.x] * a;
    }
}

struct SharedPerBlock {
    __host__ __device__ size_t operator()(int block_size) const { return block_size * sizeof(float); }
};

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    cudaDeviceProp prop;
    CUDA_CHECK(cudaGetDeviceProperties(&prop, 0));
    const int n = 100000;
    std::vector<float> host(n);
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i % 50);
    float* d;
    CUDA_CHECK(cudaMalloc(&d, n * sizeof(float)));
    CUDA_CHECK(cudaMemcpy(d, host.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    bool ok = true;

    int min_grid = 0, block = 0, per_sm = 0;
    cudaFuncAttributes attr;
    CUDA_CHECK(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, scale, 0, 0));
    CUDA_CHECK(cudaFuncGetAttributes(&attr, scale));
    CUDA_CHECK(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_sm, scale, block, 0));
    std::printf("scale: block %d, grid %d, %d blocks per SM, at most %d threads\n", block, min_grid, per_sm,
                attr.maxThreadsPerBlock);
    ok = ok && block > 0 && block % prop.warpSize == 0 && block <= attr.maxThreadsPerBlock && per_sm >= 1 &&
         min_grid == per_sm * prop.multiProcessorCount;
    scale<<<min_grid, block>>>(d, n, 2.0f);
    CUDA_CHECK(cudaGetLastError());

    CUDA_CHECK(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, scale_bounded));
    CUDA_CHECK(cudaFuncGetAttributes(&attr, scale_bounded));
    std::printf("scale_bounded: block %d, grid %d, at most %d threads\n", block, min_grid, attr.maxThreadsPerBlock);
    ok = ok && block > 0 && block <= 128 && attr.maxThreadsPerBlock <= 128;
    scale_bounded<<<min_grid, block>>>(d, n, 3.0f);
    CUDA_CHECK(cudaGetLastError());
    // More threads than the bounds allow is refused.
    scale_bounded<<<1, 256>>>(d, n, 0.0f);
    cudaError_t refused = cudaGetLastError();
    std::printf("scale_bounded with 256 threads: %s\n", cudaGetErrorName(refused));
    ok = ok && refused != cudaSuccess;

    CUDA_CHECK(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, scale_staged, SharedPerBlock()));
    CUDA_CHECK(cudaFuncGetAttributes(&attr, scale_staged));
    std::printf("scale_staged: block %d, grid %d, %zu bytes of static shared memory\n", block, min_grid,
                attr.sharedSizeBytes);
    ok = ok && block > 0 && block <= attr.maxThreadsPerBlock;
    scale_staged<<<min_grid, block, SharedPerBlock()(block)>>>(d, n, 0.5f);
    CUDA_CHECK(cudaGetLastError());

    CUDA_CHECK(cudaMemcpy(host.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost));
    int wrong = 0;
    for (int i = 0; i < n; ++i)
        if (host[i] != static_cast<float>(i % 50) * 3.0f && wrong++ < 5) std::printf("x[%d] = %g\n", i, host[i]);
    CUDA_CHECK(cudaFree(d));
    return ok && wrong == 0 ? 0 : 1;
}
