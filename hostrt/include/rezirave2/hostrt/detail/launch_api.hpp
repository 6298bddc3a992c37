// The runtime's own launch call, cudaLaunchKernel, as its C++ form takes a
// kernel: cudaLaunchKernel(kernel, grid, block, args, sharedMem, stream),
// where args[i] points at the i-th argument. Included by cuda_runtime.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/launch_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "launch.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

template <typename... Params, std::size_t... I>
inline cudaError_t launch_from_argument_array(void (*kernel)(Params...), dim3 blocks, dim3 threads, void** args,
                                              std::size_t shared_bytes, std::index_sequence<I...>)
{
    // Each argument is copied out of the caller's object once, as a GPU
    // copies the bytes args[i] points at when the launch is issued.
    const bool ran = launch_checked(shared_bytes, kernel, kernel, blocks, threads,
                                    *static_cast<const std::decay_t<Params>*>(args[I])...);
    return ran ? cudaSuccess : cudaPeekAtLastError();
}

}  // namespace hostrt_detail
}  // namespace zozerar

// Launches kernel on `stream` like <<<gridDim, blockDim, sharedMem, stream>>>
// with the arguments args points at (one pointer per parameter, each to an
// object of the parameter's type), and returns the launch's own error:
// cudaSuccess once it is issued, else what <<<>>> would leave to
// cudaGetLastError (which is also the last error). A kernel with parameters
// and a null args is cudaErrorInvalidValue; a null kernel is
// cudaErrorInvalidDeviceFunction. The C form taking a const void* is not
// declared: the host cannot recover a kernel's parameter types from its
// address.
template <typename... Params>
inline cudaError_t cudaLaunchKernel(void (*func)(Params...), dim3 gridDim, dim3 blockDim, void** args,
                                    std::size_t sharedMem = 0, cudaStream_t stream = nullptr)
{
    if (!::zozerar::hostrt_detail::accept_stream(stream)) return cudaPeekAtLastError();
    if (sizeof...(Params) > 0 && args == nullptr)
        return ::zozerar::hostrt_detail::record_launch_error(cudaErrorInvalidValue);
    return ::zozerar::hostrt_detail::launch_from_argument_array(func, gridDim, blockDim, args, sharedMem,
                                                                std::index_sequence_for<Params...>{});
}
