// A plain CUDA program: nothing in it knows of rezirave2. It includes the
// runtime's own headers, launches with <<<...>>>, declares its dynamic shared
// memory with extern __shared__ and reduces with cooperative groups. Built for
// a GPU it runs there; built on rezirave2's host backend (see CMakeLists.txt)
// the same source runs on the CPU cores and prints the same sum.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cg = cooperative_groups;

// The error check CUDA programs wrap every call in. Exit status 2: the GPU
// could not be used.
#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        const cudaError_t err_ = (call);                                                                               \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s failed: %s (%s)\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_),   \
                         cudaGetErrorName(err_));                                                                      \
            std::exit(2);                                                                                              \
        }                                                                                                              \
    } while (0)

// Each block sums a grid-strided share of `in` into out[blockIdx.x]: every
// warp reduces its threads' partial sums, the first warp reduces the warps'.
__global__ void block_sums(const float* in, float* out, int n)
{
    extern __shared__ float warp_sums[];
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);

    float v = 0.0f;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v += in[i];
    v = cg::reduce(warp, v, cg::plus<float>());
    if (warp.thread_rank() == 0) warp_sums[warp.meta_group_rank()] = v;
    block.sync();

    if (warp.meta_group_rank() == 0) {
        v = warp.thread_rank() < warp.meta_group_size() ? warp_sums[warp.thread_rank()] : 0.0f;
        v = cg::reduce(warp, v, cg::plus<float>());
        if (warp.thread_rank() == 0) out[blockIdx.x] = v;
    }
}

int main()
{
    int device = 0;
    CUDA_CHECK(cudaGetDevice(&device));
    cudaDeviceProp prop;
    CUDA_CHECK(cudaGetDeviceProperties(&prop, device));
    int clock_khz = 0;
    CUDA_CHECK(cudaDeviceGetAttribute(&clock_khz, cudaDevAttrClockRate, device));
    std::printf("device %d: %s\n", device, prop.name);
    std::printf("  compute capability %d.%d, %d multiprocessors, warp size %d, clock %d MHz\n", prop.major, prop.minor,
                prop.multiProcessorCount, prop.warpSize, clock_khz / 1000);
    std::printf("  %d threads per block at most, %zu bytes of shared memory per block, %zu MiB of global memory\n",
                prop.maxThreadsPerBlock, prop.sharedMemPerBlock, prop.totalGlobalMem >> 20);

    // Small integers, so that every order of summation gives the exact sum.
    const int n = 1 << 17;
    std::vector<float> host(n);
    double expected = 0.0;
    for (int i = 0; i < n; ++i) {
        host[i] = static_cast<float>(i % 7);
        expected += host[i];
    }

    const int threads = 256;
    const int blocks = 2 * prop.multiProcessorCount;
    float* in = nullptr;
    float* partial = nullptr;
    CUDA_CHECK(cudaMalloc(&in, n * sizeof(float)));
    CUDA_CHECK(cudaMalloc(&partial, blocks * sizeof(float)));
    CUDA_CHECK(cudaMemcpy(in, host.data(), n * sizeof(float), cudaMemcpyHostToDevice));

    block_sums<<<blocks, threads, threads / 32 * sizeof(float)>>>(in, partial, n);
    CUDA_CHECK(cudaGetLastError());
    block_sums<<<1, threads, threads / 32 * sizeof(float)>>>(partial, partial, blocks);
    CUDA_CHECK(cudaGetLastError());

    float sum = 0.0f;
    CUDA_CHECK(cudaMemcpy(&sum, partial, sizeof(float), cudaMemcpyDeviceToHost));
    CUDA_CHECK(cudaFree(in));
    CUDA_CHECK(cudaFree(partial));

    std::printf("sum of %d elements: %.1f (expected %.1f)\n", n, sum, expected);
    return sum == expected ? 0 : 1;
}
