// Sum reduction: a grid-stride loop, a warp reduction with __shfl_down_sync,
// the warps' sums through static shared memory and one atomicAdd per block.
// The block size is a template parameter, so the shared array and the loops
// are sized at compile time.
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

__device__ __forceinline__ long long warp_sum(long long v)
{
    for (int offset = warpSize / 2; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    return v;
}

template <unsigned BLOCK>
__global__ void reduce(const int* in, size_t n, unsigned long long* out)
{
    static_assert(BLOCK % 32 == 0 && BLOCK <= 1024, "whole warps");
    __shared__ long long warp_sums[BLOCK / 32];
    long long v = 0;
    for (size_t i = blockIdx.x * BLOCK + threadIdx.x; i < n; i += (size_t)BLOCK * gridDim.x) v += in[i];
    v = warp_sum(v);
    const unsigned lane = threadIdx.x % 32, warp = threadIdx.x / 32;
    if (lane == 0) warp_sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        v = lane < BLOCK / 32 ? warp_sums[lane] : 0;
        v = warp_sum(v);
        if (lane == 0) atomicAdd(out, (unsigned long long)v);
    }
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

    const size_t n = 300001;
    std::vector<int> host(n);
    long long expected = 0;
    for (size_t i = 0; i < n; ++i) {
        host[i] = static_cast<int>(i % 1000) - 400;
        expected += host[i];
    }
    int* d_in;
    unsigned long long* d_out;
    CUDA_CHECK(cudaMalloc(&d_in, n * sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_out, sizeof(unsigned long long)));
    CUDA_CHECK(cudaMemcpy(d_in, host.data(), n * sizeof(int), cudaMemcpyHostToDevice));

    int wrong = 0;
    auto check = [&](const char* what) {
        unsigned long long bits = 0;
        CUDA_CHECK(cudaMemcpy(&bits, d_out, sizeof bits, cudaMemcpyDeviceToHost));
        long long sum = (long long)bits;
        std::printf("%s: %lld (expected %lld)\n", what, sum, expected);
        if (sum != expected) ++wrong;
    };
    const int blocks = 4 * prop.multiProcessorCount;
    CUDA_CHECK(cudaMemset(d_out, 0, sizeof(unsigned long long)));
    reduce<256><<<blocks, 256>>>(d_in, n, d_out);
    CUDA_CHECK(cudaGetLastError());
    check("reduce<256>");
    CUDA_CHECK(cudaMemset(d_out, 0, sizeof(unsigned long long)));
    reduce<64><<<dim3(3), dim3(64)>>>(d_in, n, d_out);
    CUDA_CHECK(cudaGetLastError());
    check("reduce<64>, 3 blocks");
    CUDA_CHECK(cudaMemset(d_out, 0, sizeof(unsigned long long)));
    reduce<1024><<<1, 1024>>>(d_in, n, d_out);
    CUDA_CHECK(cudaGetLastError());
    check("reduce<1024>, 1 block");

    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    return wrong == 0 ? 0 : 1;
}
