// The one place where rezirave2 meets the CUDA runtime.
//
// On the cuda backend this is the real runtime. On the host backend it is the
// host runtime (<rezirave2/hostrt/cuda_runtime.hpp>): the runtime's own names
// and signatures, backed by host memory and kernels that run on the CPU
// cores. Library code and user kernels compile unchanged against either.
//
// Every kernel launch goes through zozerar::launch(kernel, blocks, threads,
// args...) or zozerar::launch<kernel>(blocks, threads, args...), because the
// triple-chevron syntax is not C++; the second names the kernel at compile
// time, which lets the host backend inline it.
#pragma once

// The backend the library was built for (REZIRAVE2_BACKEND_HOST or
// REZIRAVE2_BACKEND_CUDA) and, on cuda, the toolkit it was built with.
#include "rezirave2_config.hpp"

#if defined(REZIRAVE2_BACKEND_HOST) && defined(REZIRAVE2_BACKEND_CUDA)
#error REZIRAVE2_BACKEND_HOST and REZIRAVE2_BACKEND_CUDA are both defined: the library records its backend in rezirave2_config.hpp, so define neither.
#endif

// A host-backend library calls the host runtime, so a CUDA translation unit
// would link two runtimes.
#if defined(REZIRAVE2_BACKEND_HOST) && defined(__CUDACC__)
// clang-format off
#error rezirave2 was built for the host backend (its CPU stand-in for the CUDA runtime), but this file is \
compiled by nvcc as CUDA. Either compile your .cu files as C++ (rezirave2_add_sources(<target> <files>) in CMake, \
or set_source_files_properties(<files> PROPERTIES LANGUAGE CXX)), or build and install rezirave2 with \
-DREZIRAVE2_BACKEND=cuda.
// clang-format on
#endif

// REZIRAVE2_DEVICE_PASS is 1 where this translation unit is being compiled
// as GPU code (nvcc's device pass, where __CUDA_ARCH__ is defined), else 0.
// Library headers test it, not __CUDA_ARCH__, where device code must differ
// from host code: the host backend compiles every function once, as host
// code, even when a user's source defines __CUDA_ARCH__ for its own tests.
#if (defined(__CUDACC__) || defined(REZIRAVE2_BACKEND_CUDA)) && defined(__CUDA_ARCH__)
#define REZIRAVE2_DEVICE_PASS 1
#else
#define REZIRAVE2_DEVICE_PASS 0
#endif

#if defined(__CUDACC__) || defined(REZIRAVE2_BACKEND_CUDA)

// The real runtime; plain C++ translation units of a CUDA build see it too.
#include <cuda_runtime.h>

// Code compiled against another major version of the runtime than the
// library's would link two incompatible runtimes.
#if defined(REZIRAVE2_CUDA_VERSION) && CUDART_VERSION / 1000 != REZIRAVE2_CUDA_VERSION / 1000
// clang-format off
#error rezirave2 was built with another major version of the CUDA toolkit than the one compiling this file (see REZIRAVE2_CUDA_VERSION in rezirave2_config.hpp and CUDART_VERSION): build rezirave2 with this toolkit, or compile with the one it was built with.
// clang-format on
#endif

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
    static_assert(sizeof...(Args) == sizeof...(KernelArgs),
                  "zozerar::launch: the arguments do not match the kernel's parameters in number. A kernel "
                  "reached through its pointer has no default arguments (they are not part of a function's "
                  "type): pass every argument, or launch with <<<...>>> in a source that rezirave2_add_sources "
                  "compiles, which calls the kernel by its name.");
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

// The same three with the kernel named at compile time, as the host backend
// inlines it into its thread loop: launch<my_kf>(blocks, threads, args...).
template <auto kernel, typename... Args>
inline void launch_shared(std::size_t shared_bytes, cudaStream_t stream, dim3 blocks, dim3 threads, Args&&... args)
{
    launch_shared(shared_bytes, stream, kernel, blocks, threads, std::forward<Args>(args)...);
}

template <auto kernel, typename... Args>
inline void launch_on(cudaStream_t stream, dim3 blocks, dim3 threads, Args&&... args)
{
    launch_shared(0, stream, kernel, blocks, threads, std::forward<Args>(args)...);
}

template <auto kernel, typename... Args>
inline void launch(dim3 blocks, dim3 threads, Args&&... args)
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
#if REZIRAVE2_DEVICE_PASS
#define REZIRAVE2_UNROLL _Pragma("unroll")
#else
#define REZIRAVE2_UNROLL
#endif

#else  // host backend

// Installed, the host runtime's headers sit in hostrt/ beside this one, so
// code given only the flat include folder finds them; in the source tree they
// are the host runtime's own.
#if __has_include("hostrt/cuda_runtime.hpp")
#include "hostrt/cuda_runtime.hpp"
#else
#include <rezirave2/hostrt/cuda_runtime.hpp>
#endif

#endif  // backend
