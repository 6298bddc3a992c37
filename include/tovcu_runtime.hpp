// The one place where rezirave2 meets the CUDA runtime.
//
// Under nvcc this is the real runtime. With a plain C++ compiler it declares
// the host stand-in: the runtime's own names and signatures, backed by host
// memory and kernels that run on the CPU cores. Library code and user kernels
// compile unchanged against either.
//
// Every kernel launch goes through zozerar::launch(kernel, blocks, threads,
// args...), because the triple-chevron syntax is not C++.
#pragma once

#if defined(__CUDACC__)

#include <cuda_runtime.h>

#include <utility>

namespace zozerar {

// Launches kernel<<<blocks, threads>>>(args...) on the default stream.
// Asynchronous; a bad configuration surfaces in the next cudaGetLastError.
template <typename... KernelArgs, typename... Args>
inline void launch(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    kernel<<<blocks, threads>>>(std::forward<Args>(args)...);
}

}  // namespace zozerar

#else  // host backend

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline

// ---- error codes, with the runtime's numeric values -----------------------
enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// ---- launch geometry and the built-in indices ------------------------------
struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Set for each emulated GPU thread before its kernel body runs; each host
// worker thread has its own copy.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local uint3 blockDim;
extern thread_local uint3 gridDim;

// ---- runtime API ------------------------------------------------------------
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

// Typed form, as the runtime offers it to C++ callers.
template <typename T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

namespace zozerar {
namespace hostrt_detail {

// Validates a launch (configuration limits, injected faults). Returns false,
// with the thread's last error set, when the kernel must not run.
bool accept_launch(dim3 blocks, dim3 threads);

// Makes emulated thread `flat` of the grid current on the calling host thread.
inline void enter_thread(long long flat, dim3 blocks, dim3 threads)
{
    const long long per_block = static_cast<long long>(threads.x) * threads.y * threads.z;
    long long b = flat / per_block;
    long long t = flat % per_block;
    threadIdx = uint3{static_cast<unsigned>(t % threads.x), static_cast<unsigned>((t / threads.x) % threads.y),
                      static_cast<unsigned>(t / (static_cast<long long>(threads.x) * threads.y))};
    blockIdx = uint3{static_cast<unsigned>(b % blocks.x), static_cast<unsigned>((b / blocks.x) % blocks.y),
                     static_cast<unsigned>(b / (static_cast<long long>(blocks.x) * blocks.y))};
    blockDim = threads;
    gridDim = blocks;
}

}  // namespace hostrt_detail

// Runs every thread of the grid exactly once, spread over the CPU cores.
// Each emulated thread receives its own copy of the arguments, as on a GPU.
// Returns when the grid is done, so cudaDeviceSynchronize has nothing to wait
// for. Results must not depend on the order in which threads run.
template <typename... KernelArgs, typename... Args>
inline void launch(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_launch(blocks, threads)) return;
    const std::tuple<std::decay_t<KernelArgs>...> params(std::forward<Args>(args)...);
    const long long total = static_cast<long long>(blocks.x) * blocks.y * blocks.z *
                            (static_cast<long long>(threads.x) * threads.y * threads.z);
#pragma omp parallel for schedule(static)
    for (long long flat = 0; flat < total; ++flat) {
        hostrt_detail::enter_thread(flat, blocks, threads);
        std::apply(kernel, params);
    }
}

}  // namespace zozerar

#endif  // __CUDACC__
