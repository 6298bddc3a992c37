// The peer benchmark's kernels on the CUDA runtime: the host backend's, or a
// GPU's when nvcc compiles this file.
#if defined(__CUDACC__)
#include <cuda_runtime.h>
#define PEER_LAUNCH(kernel, blocks, threads, ...) kernel<<<blocks, threads>>>(__VA_ARGS__)
#else
#include <rezirave2/hostrt/cuda_runtime.hpp>
// Every launch of the benchmark goes through this one line.
#define PEER_LAUNCH(kernel, ...) ::zozerar::launch<kernel>(__VA_ARGS__)
#endif
#define PEER_SHFL_DOWN(value, delta) __shfl_down_sync(0xffffffffu, value, delta)

#include "peer_rows.hpp"

#include <cstdio>
#include <cstdlib>

namespace peer {
namespace device {

void* allocate(std::size_t bytes)
{
    void* p = nullptr;
    if (cudaMalloc(&p, bytes) != cudaSuccess) {
        std::fprintf(stderr, "could not allocate %zu bytes of device memory\n", bytes);
        std::exit(1);
    }
    return p;
}
void release(void* p) { cudaFree(p); }
void to_device(void* dst, const void* src, std::size_t bytes) { cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice); }
void to_host(void* dst, const void* src, std::size_t bytes) { cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost); }
void zero(void* p, std::size_t bytes) { cudaMemset(p, 0, bytes); }
void synchronize() { cudaDeviceSynchronize(); }
std::string finish()
{
    cudaDeviceSynchronize();
    const cudaError_t e = cudaGetLastError();
    return e == cudaSuccess ? std::string() : cudaGetErrorString(e);
}

}  // namespace device
}  // namespace peer
