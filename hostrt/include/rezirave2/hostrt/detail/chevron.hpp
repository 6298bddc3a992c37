// The launch and the dynamic shared memory of CUDA source as written, once
// the host backend's source step has rewritten what is not C++:
//
//   KERNEL<<<CFG>>>(ARGS)          becomes  REZIRAVE2_CHEVRON((KERNEL), (CFG))(ARGS)
//   extern __shared__ T name[];    becomes  REZIRAVE2_EXTERN_SHARED((T), name);            in a function
//                                           REZIRAVE2_EXTERN_SHARED_NAMESPACE((T), name);  at namespace scope
//
// Both are also usable by hand.
//
// REZIRAVE2_CHEVRON((KERNEL), (CFG))(ARGS) is an expression of type void that
// launches as <<<>>> does: CFG is grid, block[, dynamic shared bytes[,
// stream]], each dimension a dim3 or an integer (converted to dim3 as CUDA
// converts it), the bytes a std::size_t, the stream a cudaStream_t, 0 or
// nullptr. CFG and ARGS are evaluated once, on the calling thread, before
// anything runs; then the launch is checked (the stream first, then the
// configuration, the kernel's launch bounds and the dynamic shared bytes) as
// zozerar::launch_shared checks it, and a refused launch runs nothing and
// leaves its error to cudaGetLastError. Each emulated thread calls KERNEL as
// written, (KERNEL)(its copy of the arguments), so default arguments apply
// and a template kernel's arguments are deduced as nvcc deduces them; a
// kernel named by a name or template-id is inlined into the block's loop, as
// with zozerar::launch<kernel>.
//
// The kernel's address is found, when the source lets C++ find it, as:
//   - the one function KERNEL names (a function, a template-id that names one
//     specialisation, a function-pointer variable, (*fp));
//   - otherwise the specialisation or overload whose parameter types are
//     exactly the decayed argument types (k<<<g, b>>>(float_ptr, n) for
//     template <class T> k(T*, int)).
// With the address, the arguments are converted to the kernel's parameter
// types once, at the launch, as a GPU copies them; its launch bounds are
// checked; its host twin, if it has one, runs instead of the grid (only when
// ARGS gives every parameter: a twin has no default arguments). Without it
// (an overload or template chosen by conversions or default arguments, say
// k<<<g, b>>>(float_ptr) for template <class T> k(T*, int n = 4)), the
// arguments are kept as their decayed types and converted by each thread's
// call, no launch bounds are checked and no twin runs, and the dynamic shared
// bytes are checked against the device's opt-in maximum (64 KiB) instead of
// the 48 KiB a kernel has without cudaFuncSetAttribute: the one check that is
// laxer than a GPU's, because the runtime cannot tell which kernel runs.
// Either way every parameter type must be trivially copyable.
//
// Not handled:
//   - KERNEL is evaluated again by each thread's call and by the address
//     probes, where a GPU evaluates it once: it must be free of side effects
//     (a name, a template-id, a pointer variable, (*fp)). An expression such
//     as table[i++] is not supported.
//   - The call is (KERNEL)(...), parenthesised, so a kernel found only by
//     argument-dependent lookup is not found: name it with its namespace.
//   - The macro expands to lambdas that capture by reference, so it cannot
//     appear where a lambda cannot (outside a function body, e.g. in the
//     initialiser of a namespace-scope variable, or in an unevaluated
//     operand such as decltype or sizeof).
//   - A kernel launched from a kernel (dynamic parallelism) fails with
//     cudaErrorNotSupported, as every host launch does.
//
// REZIRAVE2_EXTERN_SHARED((T), name) declares `T* const name` at block scope,
// the start of the current block's dynamic shared memory (the bytes of the
// launch, aligned to 128 bytes): every use of an extern __shared__ array
// works with it (name[i], name + i, (char*)name, reinterpret_cast<U*>(name),
// a T* argument, several arrays of different types aliasing the same bytes,
// template kernels, volatile or const element types). T is the declaration's
// type without __align__ or alignas, parenthesised so that commas in it
// survive; it must be a type that T* names (no array or function declarator).
// As on a GPU, reading the bytes before a thread of the block wrote them gives
// undefined values (here whatever the worker's previous block left).
//
// REZIRAVE2_EXTERN_SHARED_NAMESPACE((T), name) declares, at namespace scope,
// an empty constant object that stands for the array: each use reads the
// dynamic shared memory of the block that is running at the time. name[i],
// *name, name + i, passing name to a T* (or const T*, void*) parameter,
// C-style and static_cast conversions to any pointer type work. What does not
// work, because name is an object and not an array: reinterpret_cast<U*>(name)
// (write (U*)name or static_cast<U*>(name)), deducing a template's U* from
// name (pass +name or (T*)name), auto p = name (p is the object, not a
// pointer), and sizeof(name), which is 1 where a GPU compiler refuses it. A
// declaration at block scope has none of these limits.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/chevron.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "block.hpp"
#include "launch.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

// A launch's configuration as <<<>>> takes it.
struct chevron_config {
    dim3 blocks, threads;
    std::size_t shared_bytes;
    cudaStream_t stream;
};

// The parenthesised configuration of REZIRAVE2_CHEVRON is this function's
// argument list, so each part converts as a GPU launch converts it.
inline chevron_config chevron_configure(dim3 blocks, dim3 threads, std::size_t shared_bytes = 0,
                                        cudaStream_t stream = nullptr)
{
    return chevron_config{blocks, threads, shared_bytes, stream};
}

// The function a unique name designates; D only makes the call dependent,
// so that a name the call cannot resolve fails substitution, not compilation.
template <typename D, typename F>
F* chevron_unique(F* f)
{
    return f;
}

// The address a probe finds for parameter `arg`, or null (std::nullptr_t)
// where its return type cannot be formed.
template <typename Probe, typename Arg>
auto chevron_probe(Probe probe, Arg arg, int) -> decltype(probe(arg))
{
    return probe(arg);
}
template <typename Probe, typename Arg>
std::nullptr_t chevron_probe(Probe, Arg, long)
{
    return nullptr;
}

template <typename T>
struct is_void_function_pointer : std::false_type {
};
template <typename... Params>
struct is_void_function_pointer<void (*)(Params...)> : std::true_type {
};

// The first N of a kernel's parameter types, decayed: the copies a launch
// with N arguments keeps.
template <typename Params, typename Indices>
struct leading_params;
template <typename... Params, std::size_t... I>
struct leading_params<std::tuple<Params...>, std::index_sequence<I...>> {
    using type = std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<Params...>>>...>;
};

// Checks and runs a launch whose arguments are kept as `Params`.
template <typename Params, typename Body, typename... Args>
void chevron_run(erased_function kernel, kernel_identity identity, const chevron_config& c, const Body& body,
                 Args&&... args)
{
    if (!accept_launch(kernel, c.blocks, c.threads, c.shared_bytes, identity)) return;
    const Params params(std::forward<Args>(args)...);
    if (const cudaError_t fault = emulate_grid(body, c.blocks, c.threads, c.shared_bytes, params))
        kernel_faulted(fault);
}

// A kernel whose address is known.
template <typename Body, typename... KernelArgs, typename... Args>
void chevron_known(void (*kernel)(KernelArgs...), const chevron_config& c, const Body& body, Args&&... args)
{
    static_assert(sizeof...(Args) <= sizeof...(KernelArgs), "<<<>>>: more arguments than the kernel has parameters");
    if constexpr (sizeof...(Args) == sizeof...(KernelArgs)) {
        launch_checked(c.shared_bytes, kernel, body, c.blocks, c.threads, std::forward<Args>(args)...);
    } else {
        static_assert((std::is_trivially_copyable_v<std::decay_t<KernelArgs>> && ...),
                      "<<<>>>: a kernel parameter type is not trivially copyable. A GPU copies kernel arguments "
                      "bitwise and runs no copy constructor, so an argument that owns memory (a cuarray by value, "
                      "say) would fault on the device: pass a pointer to it instead.");
        using params =
            typename leading_params<std::tuple<KernelArgs...>, std::make_index_sequence<sizeof...(Args)>>::type;
        chevron_run<params>(reinterpret_cast<erased_function>(kernel), kernel_identity::known, c, body,
                            std::forward<Args>(args)...);
    }
}

// One <<<>>> launch, its configuration evaluated: calling it with the
// arguments launches. `Unique` and `Exact` probe for the kernel's address;
// `Body` is one thread's call of the kernel.
template <typename Unique, typename Exact, typename Body>
struct chevron_launch {
    Unique unique;
    Exact exact;
    Body body;
    chevron_config config;

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        if (!accept_stream(config.stream)) return;
        const auto named = chevron_probe(unique, static_cast<int*>(nullptr), 0);
        if constexpr (!std::is_same_v<decltype(named), const std::nullptr_t>) {
            static_assert(is_void_function_pointer<std::remove_const_t<decltype(named)>>::value,
                          "<<<>>>: the kernel must be a __global__ function, which returns void");
            chevron_known(named, config, body, std::forward<Args>(args)...);
        } else {
            using exact_type = void (*)(std::decay_t<Args>...);
            const auto matched = chevron_probe(exact, static_cast<exact_type>(nullptr), 0);
            if constexpr (!std::is_same_v<decltype(matched), const std::nullptr_t>) {
                chevron_known(matched, config, body, std::forward<Args>(args)...);
            } else {
                static_assert((std::is_trivially_copyable_v<std::decay_t<Args>> && ...),
                              "<<<>>>: a kernel argument type is not trivially copyable. A GPU copies kernel "
                              "arguments bitwise and runs no copy constructor, so an argument that owns memory (a "
                              "cuarray by value, say) would fault on the device: pass a pointer to it instead.");
                chevron_run<std::tuple<std::decay_t<Args>...>>(nullptr, kernel_identity::unknown, config, body,
                                                               std::forward<Args>(args)...);
            }
        }
    }
};

template <typename Unique, typename Exact, typename Body>
chevron_launch<Unique, Exact, Body> make_chevron(Unique unique, Exact exact, Body body, chevron_config config)
{
    return chevron_launch<Unique, Exact, Body>{unique, exact, body, config};
}

// The start of the block's dynamic shared memory as an array of T.
template <typename T>
using extern_shared_array = T*;

// Stands for a namespace-scope extern __shared__ array of T: every use reads
// the dynamic shared memory of the block that runs it.
template <typename T>
struct extern_shared_object {
    T* get() const { return static_cast<T*>(dynamic_shared()); }
    operator T*() const { return get(); }
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> || std::is_enum_v<I>>>
    T& operator[](I i) const
    {
        return get()[i];
    }
    T& operator*() const { return *get(); }
    T* operator+() const { return get(); }
    // (U*)name and static_cast<U*>(name), as for the array a GPU has.
    template <typename U>
    explicit operator U*() const
    {
        return reinterpret_cast<U*>(get());
    }
};

}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_CHEVRON_UNPAREN(...) __VA_ARGS__

// kernel and config are each parenthesised: (KERNEL), (grid, block[, bytes[, stream]]).
#define REZIRAVE2_CHEVRON(kernel, config)                                                                              \
    ::zozerar::hostrt_detail::make_chevron(                                                                            \
        [&](auto* rezirave2_probe)                                                                                     \
            -> decltype(::zozerar::hostrt_detail::chevron_unique<decltype(rezirave2_probe)> kernel) {                  \
            return ::zozerar::hostrt_detail::chevron_unique<decltype(rezirave2_probe)> kernel;                         \
        },                                                                                                             \
        [&](auto rezirave2_probe) -> decltype(static_cast<decltype(rezirave2_probe)> kernel) {                         \
            return static_cast<decltype(rezirave2_probe)> kernel;                                                      \
        },                                                                                                             \
        [&](const auto&... rezirave2_args) { kernel(rezirave2_args...); },                                             \
        ::zozerar::hostrt_detail::chevron_configure config)

#define REZIRAVE2_EXTERN_SHARED(type, name)                                                                            \
    [[maybe_unused]] const ::zozerar::hostrt_detail::extern_shared_array<REZIRAVE2_CHEVRON_UNPAREN type> name =        \
        static_cast<::zozerar::hostrt_detail::extern_shared_array<REZIRAVE2_CHEVRON_UNPAREN type>>(                    \
            ::zozerar::hostrt_detail::dynamic_shared())

#define REZIRAVE2_EXTERN_SHARED_NAMESPACE(type, name)                                                                  \
    [[maybe_unused]] constexpr ::zozerar::hostrt_detail::extern_shared_object<REZIRAVE2_CHEVRON_UNPAREN type> name {}
