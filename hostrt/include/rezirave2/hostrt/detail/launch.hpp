// The host runtime's launch: zozerar::launch, launch_on and launch_shared,
// which check a launch as a GPU does, then run the kernel's host twin or
// emulate its grid (detail/emulator.hpp).
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/launch.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "emulator.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

using erased_function = void (*)();

// Whether a launch knows which kernel it runs: a <<<>>> launch whose kernel
// C++ cannot name (detail/chevron.hpp) is `unknown`, and its address is null.
enum class kernel_identity : int { known, unknown };

// Validates a launch (configuration limits, the kernel's launch bounds,
// injected faults). Returns false, with the thread's last error set, when the
// kernel must not run: a known kernel whose address is null is
// cudaErrorInvalidDeviceFunction. An unknown kernel has no launch bounds, and
// its dynamic shared memory is checked against the opt-in maximum, since the
// runtime cannot tell whether the kernel opted in.
bool accept_launch(erased_function kernel, dim3 blocks, dim3 threads, std::size_t shared_bytes,
                   kernel_identity identity = kernel_identity::known);

// Records a fault that a kernel met while it ran (a barrier that not every
// thread reached): sticky, as on a GPU. cudaErrorLaunchOutOfResources (the
// stacks a block needed could not be had) is the calling thread's last error
// instead, not sticky.
void kernel_faulted(cudaError_t code);

// False, with the thread's last error set, when `stream` is neither the null
// stream nor a live stream.
bool accept_stream(cudaStream_t stream);

// Makes `code` the thread's last error and returns it.
cudaError_t record_launch_error(cudaError_t code);

void register_twin_erased(erased_function kernel, erased_function twin);
erased_function find_twin_erased(erased_function kernel);  // null: no twin, or twins are off

// Every form of launch: refuses what a GPU would refuse, then runs the
// kernel's host twin or emulates the grid, and records a fault it met.
// `call` is `kernel` itself or a static_kernel naming it. False when the
// launch was refused (its error is the thread's last error).
template <typename Call, typename... KernelArgs, typename... Args>
inline bool launch_checked(std::size_t shared_bytes, void (*kernel)(KernelArgs...), Call call, dim3 blocks,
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
    if (!accept_launch(reinterpret_cast<erased_function>(kernel), blocks, threads, shared_bytes)) return false;
    const std::tuple<std::decay_t<KernelArgs>...> params(std::forward<Args>(args)...);
    const auto twin = reinterpret_cast<void (*)(dim3, dim3, KernelArgs...)>(
        find_twin_erased(reinterpret_cast<erased_function>(kernel)));
    if (twin != nullptr) {
        std::apply([&](const auto&... p) { twin(blocks, threads, p...); }, params);
        return true;
    }
    if (const cudaError_t fault = emulate_grid(call, blocks, threads, shared_bytes, params)) kernel_faulted(fault);
    return true;
}

template <typename T>
struct is_kernel_pointer : std::false_type {
};
template <typename... KernelArgs>
struct is_kernel_pointer<void (*)(KernelArgs...)> : std::true_type {
};

template <auto kernel, typename... Args>
inline void launch_static(std::size_t shared_bytes, dim3 blocks, dim3 threads, Args&&... args)
{
    static_assert(is_kernel_pointer<decltype(kernel)>::value,
                  "zozerar::launch<kernel>: kernel must name a __global__ function (returning void)");
    launch_checked(shared_bytes, kernel, static_kernel<kernel>{}, blocks, threads, std::forward<Args>(args)...);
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
    hostrt_detail::launch_checked(0, kernel, kernel, blocks, threads, std::forward<Args>(args)...);
}

// Launches on `stream`; an unknown stream is refused with
// cudaErrorInvalidResourceHandle and the kernel does not run.
template <typename... KernelArgs, typename... Args>
inline void launch_on(cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_checked(0, kernel, kernel, blocks, threads, std::forward<Args>(args)...);
}

// Launches on `stream` with shared_bytes of dynamic shared memory per block
// (see REZIRAVE2_DYNAMIC_SHARED). More than 48 KiB is refused with
// cudaErrorInvalidValue, as a GPU refuses it, unless the kernel's
// cudaFuncAttributeMaxDynamicSharedMemorySize on the current device allows
// more (up to 64 KiB).
template <typename... KernelArgs, typename... Args>
inline void launch_shared(std::size_t shared_bytes, cudaStream_t stream, void (*kernel)(KernelArgs...), dim3 blocks,
                          dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_checked(shared_bytes, kernel, kernel, blocks, threads, std::forward<Args>(args)...);
}

// The same three with the kernel named at compile time:
//   zozerar::launch<my_kf>(blocks, threads, args...)
// The kernel's body is then compiled into the loop that runs a block's
// threads, which costs a call per thread less, and a kernel that never waits
// becomes a loop the compiler can optimise as a whole. Under nvcc these are
// my_kf<<<blocks, threads, shared_bytes, stream>>>(args...).
template <auto kernel, typename... Args>
inline void launch(dim3 blocks, dim3 threads, Args&&... args)
{
    hostrt_detail::launch_static<kernel>(0, blocks, threads, std::forward<Args>(args)...);
}

template <auto kernel, typename... Args>
inline void launch_on(cudaStream_t stream, dim3 blocks, dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_static<kernel>(0, blocks, threads, std::forward<Args>(args)...);
}

template <auto kernel, typename... Args>
inline void launch_shared(std::size_t shared_bytes, cudaStream_t stream, dim3 blocks, dim3 threads, Args&&... args)
{
    if (!hostrt_detail::accept_stream(stream)) return;
    hostrt_detail::launch_static<kernel>(shared_bytes, blocks, threads, std::forward<Args>(args)...);
}

}  // namespace zozerar

#define REZIRAVE2_TWIN_CONCAT2(a, b) a##b
#define REZIRAVE2_TWIN_CONCAT(a, b) REZIRAVE2_TWIN_CONCAT2(a, b)
// Declares a host twin next to a kernel, at namespace scope in a source file:
//   REZIRAVE2_HOST_TWIN(my_kf<float>, my_twin<float>);
// also several from one line (a macro that instantiates a kernel and its twin).
// (The library's façade defines it to nothing under nvcc: only the kernel runs on a GPU.)
#define REZIRAVE2_HOST_TWIN(kernel, twin)                                                                              \
    [[maybe_unused]] static const bool REZIRAVE2_TWIN_CONCAT(rezirave2_host_twin_, __COUNTER__) =                      \
        ::zozerar::declare_host_twin(kernel, twin)
