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

// The host target defines REZIRAVE2_BACKEND_HOST: its library calls the
// stand-in, so a CUDA translation unit would link two runtimes.
#if defined(REZIRAVE2_BACKEND_HOST) && defined(__CUDACC__)
// clang-format off
#error rezirave2 was built for the host backend (its CPU stand-in for the CUDA runtime), but this file is \
compiled by nvcc as CUDA. Either compile your .cu files as C++ (rezirave2_add_sources(<target> <files>) in CMake, \
or set_source_files_properties(<files> PROPERTIES LANGUAGE CXX)), or build and install rezirave2 with \
-DREZIRAVE2_BACKEND=cuda.
// clang-format on
#endif

#if defined(__CUDACC__) || defined(REZIRAVE2_BACKEND_CUDA)

// The real runtime; plain C++ translation units of a CUDA build see it too.
#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

#include <type_traits>

#if defined(__CUDACC__)
namespace zozerar {

// Launches kernel<<<blocks, threads, shared_bytes, stream>>>(args...): each
// block gets shared_bytes of dynamic shared memory (see
// REZIRAVE2_DYNAMIC_SHARED). Asynchronous; a bad configuration surfaces in the
// next cudaGetLastError. Kernel parameters must be trivially copyable (see the
// host backend's launch).
template <typename... KernelArgs, typename... Args>
inline void launch_shared(std::size_t shared_bytes, cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks,
                          dim3 threads, Args&&... args)
{
    static_assert((std::is_trivially_copyable_v<std::decay_t<KernelArgs>> && ...),
                  "zozerar::launch: a kernel parameter type is not trivially copyable. A GPU copies kernel "
                  "arguments bitwise and runs no copy constructor, so an argument that owns memory (a cuarray "
                  "by value, say) would fault on the device: pass a pointer to it instead.");
    kernel<<<blocks, threads, shared_bytes, stream>>>(std::forward<Args>(args)...);
}

// Launches kernel<<<blocks, threads, 0, stream>>>(args...).
template <typename... KernelArgs, typename... Args>
inline void launch_on(cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    launch_shared(0, stream, kernel, blocks, threads, std::forward<Args>(args)...);
}

// Launches kernel<<<blocks, threads>>>(args...) on the default stream.
template <typename... KernelArgs, typename... Args>
inline void launch(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    launch_shared(0, cudaStream_t{}, kernel, blocks, threads, std::forward<Args>(args)...);
}

}  // namespace zozerar

// Declares `T* const name`, the start of the block's dynamic shared memory
// (the bytes given to launch_shared), inside a kernel or device function:
//   REZIRAVE2_DYNAMIC_SHARED(float, partial);
// The storage is one untyped array, so kernels of several element types can
// use it in one translation unit.
#define REZIRAVE2_DYNAMIC_SHARED(T, name)                                                                              \
    extern __shared__ __align__(16) unsigned char rezirave2_dynamic_shared_bytes[];                                    \
    T* const name = reinterpret_cast<T*>(rezirave2_dynamic_shared_bytes)
#endif

// Host twins exist only on the host backend; a GPU runs the kernel itself.
#define REZIRAVE2_HOST_TWIN(kernel, twin) static_assert(true, "")
// Unrolls the loop that follows completely: a hint to the GPU compiler, which
// the host compiler of a CUDA build does not know.
#if defined(__CUDA_ARCH__)
#define REZIRAVE2_UNROLL _Pragma("unroll")
#else
#define REZIRAVE2_UNROLL
#endif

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
// A kernel's register budget for a GPU compiler; the host has none to set.
#define __launch_bounds__(...)
// A GPU compiler's unrolling hint; the host compiler unrolls as it sees fit.
#define REZIRAVE2_UNROLL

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
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchTimeout = 702,
    cudaErrorAssert = 710,
    cudaErrorHardwareStackError = 714,
    cudaErrorIllegalInstruction = 715,
    cudaErrorMisalignedAddress = 716,
    cudaErrorInvalidAddressSpace = 717,
    cudaErrorInvalidPc = 718,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotSupported = 801,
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
const char* cudaGetErrorString(cudaError_t error);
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

namespace zozerar {
namespace hostrt_detail {

// Validates a launch (configuration limits, injected faults). Returns false,
// with the thread's last error set, when the kernel must not run.
bool accept_launch(dim3 blocks, dim3 threads, std::size_t shared_bytes);

// Records a fault that a kernel met while it ran (a barrier that not every
// thread reached): sticky, as on a GPU.
void kernel_faulted(cudaError_t code);

// False, with the thread's last error set, when `stream` is neither the null
// stream nor a live stream.
bool accept_stream(cudaStream_t stream);

using erased_function = void (*)();
void register_twin_erased(erased_function kernel, erased_function twin);
erased_function find_twin_erased(erased_function kernel);  // null: no twin, or twins are off

// Runs every emulated thread of a valid launch (see detail/host_emulator.hpp).
template <typename... KernelArgs>
cudaError_t emulate_grid(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, std::size_t shared_bytes,
                         const std::tuple<std::decay_t<KernelArgs>...>& params);

// Every form of launch: refuses what a GPU would refuse, then runs the
// kernel's host twin or emulates the grid, and records a fault it met.
template <typename... KernelArgs, typename... Args>
inline void launch_checked(std::size_t shared_bytes, void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads,
                           Args&&... args)
{
    static_assert((std::is_trivially_copyable_v<std::decay_t<KernelArgs>> && ...),
                  "zozerar::launch: a kernel parameter type is not trivially copyable. A GPU copies kernel "
                  "arguments bitwise and runs no copy constructor, so an argument that owns memory (a cuarray "
                  "by value, say) would fault on the device: pass a pointer to it instead.");
    if (!accept_launch(blocks, threads, shared_bytes)) return;
    const std::tuple<std::decay_t<KernelArgs>...> params(std::forward<Args>(args)...);
    const auto twin = reinterpret_cast<void (*)(dim3, dim3, KernelArgs...)>(
        find_twin_erased(reinterpret_cast<erased_function>(kernel)));
    if (twin != nullptr) {
        std::apply([&](const auto&... p) { twin(blocks, threads, p...); }, params);
        return;
    }
    if (const cudaError_t fault = emulate_grid(kernel, blocks, threads, shared_bytes, params)) kernel_faulted(fault);
}

}  // namespace hostrt_detail

// Declares `twin` as the host twin of `kernel`: a host function with the
// signature void(dim3 blocks, dim3 threads, <kernel's parameters>) that writes,
// for the whole grid at once, exactly what the kernel's threads would write.
// The host backend's launch then runs the twin instead of emulating each GPU
// thread; the kernel remains the definition of the result.
template <typename... KernelArgs>
bool declare_host_twin(void (*kernel)(KernelArgs...), void (*twin)(dim3, dim3, KernelArgs...))
{
    hostrt_detail::register_twin_erased(reinterpret_cast<hostrt_detail::erased_function>(kernel),
                                        reinterpret_cast<hostrt_detail::erased_function>(twin));
    return true;
}

// Runs every thread of the grid exactly once, spread over the CPU cores (or
// the kernel's host twin, when it has one). Each emulated thread receives its
// own copy of the arguments, as on a GPU. Returns when the grid is done, so
// cudaDeviceSynchronize has nothing to wait for. Kernel parameter types must
// be trivially copyable, as a GPU requires: refusing the others here keeps
// code that runs on the stand-in from faulting on a GPU.
template <typename... KernelArgs, typename... Args>
inline void launch(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    hostrt_detail::launch_checked(0, kernel, blocks, threads, std::forward<Args>(args)...);
}

// Launches on `stream`; an unknown stream is refused with
// cudaErrorInvalidResourceHandle and the kernel does not run.
template <typename... KernelArgs, typename... Args>
inline void launch_on(cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_checked(0, kernel, blocks, threads, std::forward<Args>(args)...);
}

// Launches on `stream` with shared_bytes of dynamic shared memory per block
// (see REZIRAVE2_DYNAMIC_SHARED). More than 48 KiB is refused with
// cudaErrorInvalidValue, as a GPU refuses it without an opt-in.
template <typename... KernelArgs, typename... Args>
inline void launch_shared(std::size_t shared_bytes, cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks,
                          dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_checked(shared_bytes, kernel, blocks, threads, std::forward<Args>(args)...);
}

}  // namespace zozerar

#define REZIRAVE2_TWIN_CONCAT2(a, b) a##b
#define REZIRAVE2_TWIN_CONCAT(a, b) REZIRAVE2_TWIN_CONCAT2(a, b)
   // Declares a host twin next to a kernel, at namespace scope in a source file:
   //   REZIRAVE2_HOST_TWIN(my_kf<float>, my_twin<float>);
   // also several from one line (a macro that instantiates a kernel and its twin).
   // Under nvcc it declares nothing: only the kernel runs on a GPU.
#define REZIRAVE2_HOST_TWIN(kernel, twin)                                                                              \
    [[maybe_unused]] static const bool REZIRAVE2_TWIN_CONCAT(rezirave2_host_twin_, __COUNTER__) =                      \
        ::zozerar::declare_host_twin(kernel, twin)

// The emulated GPU itself: how the launch above runs a grid's threads, the
// atomic operations its threads share device memory with, and the shared
// memory, barriers and warp operations of a block.
#include "detail/host_atomics.hpp"
#include "detail/host_block.hpp"
#include "detail/host_emulator.hpp"

#endif  // backend
