// The host runtime's API: the CUDA runtime's names, codes and signatures
// (memory, errors, devices, streams, events), the built-in indices and the
// qualifiers defined away, so that CUDA code compiles as C++.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline
// __launch_bounds__(maxThreadsPerBlock[, minBlocksPerMultiprocessor[,
// maxBlocksPerCluster]]): a GPU compiler budgets the kernel's registers for
// maxThreadsPerBlock threads, and a GPU refuses a launch whose block has more.
// The host puts the kernel in a code section named after maxThreadsPerBlock as
// written, "rezirave2_launch_bounds.<maxThreadsPerBlock>.<n>", and the launch
// finds the section that holds the kernel's address (src/launch_bounds.cpp).
// The name is text, so only a decimal literal (or a macro that expands to one)
// gives a bound the launch can read; an expression, a named constant or a
// template parameter gives a name that is not a number, and the kernel
// launches unchecked. g++ ignores the section of a function template, so a
// template kernel launches unchecked too. <n> counts the declarations of the
// translation unit: an inline kernel (in a section group of its own) and
// another kernel never share a section, which g++ refuses; but two
// declarations of one kernel that both carry __launch_bounds__ name two
// sections, and g++ warns (-Wattributes) and keeps the first. The other two
// values guide a GPU's register budget and its clusters, which the host does
// not have.
#define __launch_bounds__(...)                                                                                         \
    REZIRAVE2_LAUNCH_BOUNDS_SECTION(REZIRAVE2_LAUNCH_BOUNDS_FIRST(__VA_ARGS__, ~), __COUNTER__)
#define REZIRAVE2_LAUNCH_BOUNDS_FIRST(max_threads, ...) max_threads
// Quoted for the assembler, which takes no spaces or operators in a bare name.
#define REZIRAVE2_LAUNCH_BOUNDS_SECTION(max_threads, n)                                                                \
    __attribute__((section("\"rezirave2_launch_bounds." REZIRAVE2_LAUNCH_BOUNDS_TEXT(                                  \
        max_threads) "." REZIRAVE2_LAUNCH_BOUNDS_TEXT(n) "\"")))
#define REZIRAVE2_LAUNCH_BOUNDS_TEXT(...) #__VA_ARGS__
// A GPU compiler's unrolling hint; the host compiler unrolls as it sees fit.
#define REZIRAVE2_UNROLL

// ---- error codes, with the runtime's numeric values -----------------------
#include "error_codes.hpp"

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// ---- launch geometry and the built-in indices ------------------------------
// uint3 is one of the vector types.
#include "vector_types.hpp"

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Set for each emulated GPU thread before its kernel body runs; each host
// worker thread has its own copy.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread uint3 blockDim;
extern __thread uint3 gridDim;

// ---- runtime API ------------------------------------------------------------
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDeviceReset();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

// Pinned host memory: plain host memory here, recorded so that leaks show.
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaFreeHost(void* ptr);

// Streams and events. Work runs when it is issued, so a stream only names a
// queue that is always drained; a handle that was never created, or was
// destroyed, is cudaErrorInvalidResourceHandle. The null stream is the
// default stream. Events hold the host's wall time of their last record.
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;
cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream = nullptr);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

// Typed forms, as the runtime offers them to C++ callers.
template <typename T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <typename T>
inline cudaError_t cudaMallocHost(T** ptr, std::size_t size)
{
    return cudaMallocHost(reinterpret_cast<void**>(ptr), size);
}
