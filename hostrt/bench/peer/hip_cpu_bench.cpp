// The peer benchmark's kernels on HIP-CPU, whose runtime runs a grid's blocks
// on oneTBB's workers (the C++ parallel algorithms). Its own process: the
// runtime keeps a thread polling its streams for as long as the process lives.
#include <hip/hip_runtime.h>

#define PEER_LAUNCH(kernel, blocks, threads, ...) hipLaunchKernelGGL(kernel, blocks, threads, 0, nullptr, __VA_ARGS__)
#define PEER_SHFL_DOWN(value, delta) __shfl_down(value, delta)

#include "peer_rows.hpp"

#include <cstdio>
#include <cstdlib>

namespace peer {
namespace device {

void* allocate(std::size_t bytes)
{
    void* p = nullptr;
    if (hipMalloc(&p, bytes) != hipSuccess) {
        std::fprintf(stderr, "could not allocate %zu bytes of device memory\n", bytes);
        std::exit(1);
    }
    return p;
}
void release(void* p) { hipFree(p); }
void to_device(void* dst, const void* src, std::size_t bytes) { hipMemcpy(dst, src, bytes, hipMemcpyHostToDevice); }
void to_host(void* dst, const void* src, std::size_t bytes) { hipMemcpy(dst, src, bytes, hipMemcpyDeviceToHost); }
void zero(void* p, std::size_t bytes) { hipMemset(p, 0, bytes); }
void synchronize() { hipDeviceSynchronize(); }
std::string finish()
{
    hipDeviceSynchronize();
    const hipError_t e = hipGetLastError();
    return e == hipSuccess ? std::string() : hipGetErrorString(e);
}

}  // namespace device
}  // namespace peer
