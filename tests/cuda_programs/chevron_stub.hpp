// Host backend, tests only: REZIRAVE2_CHEVRON and REZIRAVE2_EXTERN_SHARED(_NAMESPACE),
// the macros the rewritten sources call, for as long as the host runtime
// does not define them itself (force-included before the rewritten source).
// A launch runs as zozerar::launch_shared does, on a grid that calls the
// kernel by name for each thread, so template kernels deduce their arguments
// and default arguments apply, as in a `<<<>>>` launch.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#if !defined(REZIRAVE2_CHEVRON)

namespace rezirave2_test {
namespace chevron_stub {

struct launch_config {
    launch_config(dim3 g, dim3 b, std::size_t bytes = 0, cudaStream_t s = nullptr)
        : blocks(g), threads(b), shared_bytes(bytes), stream(s)
    {
    }
    dim3 blocks, threads;
    std::size_t shared_bytes;
    cudaStream_t stream;
};

template <typename Call>
struct launcher {
    launch_config config;
    Call call;

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        namespace detail = ::zozerar::hostrt_detail;
        if (!detail::accept_stream(config.stream)) return;
        if (!detail::accept_launch(nullptr, config.blocks, config.threads, config.shared_bytes)) return;
        const std::tuple<std::decay_t<Args>...> params(std::forward<Args>(args)...);
        if (const cudaError_t fault =
                detail::emulate_grid(call, config.blocks, config.threads, config.shared_bytes, params))
            detail::kernel_faulted(fault);
    }
};

template <typename Call>
launcher<Call> make_launcher(launch_config config, Call call)
{
    return launcher<Call>{config, call};
}

// The start of the block's dynamic shared memory, wherever it is named.
template <typename T>
struct dynamic_shared_array {
    operator T*() const { return static_cast<T*>(::zozerar::hostrt_detail::dynamic_shared()); }
};

}  // namespace chevron_stub
}  // namespace rezirave2_test

#define REZIRAVE2_STUB_UNPAREN(...) __VA_ARGS__
#define REZIRAVE2_CHEVRON(kernel, config)                                                                              \
    ::rezirave2_test::chevron_stub::make_launcher(::rezirave2_test::chevron_stub::launch_config config,                \
                                                  [&](const auto&... p) { kernel(p...); })
#define REZIRAVE2_EXTERN_SHARED(type, name)                                                                            \
    REZIRAVE2_STUB_UNPAREN type* const name =                                                                          \
        static_cast<REZIRAVE2_STUB_UNPAREN type*>(::zozerar::hostrt_detail::dynamic_shared())
#define REZIRAVE2_EXTERN_SHARED_NAMESPACE(type, name)                                                                  \
    static const ::rezirave2_test::chevron_stub::dynamic_shared_array<REZIRAVE2_STUB_UNPAREN type> name {}

#endif
