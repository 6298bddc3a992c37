// The host backend's atomic operations on device memory, with the runtime's
// names, overloads and return values: each returns the value the word held
// just before the operation. They are atomic across every host thread that
// runs emulated GPU threads (GCC's __atomic builtins on the word itself) and,
// as on a GPU, relaxed: they order nothing but the word they change.
// Included by cuda_runtime.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/atomics.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

namespace zozerar {
namespace hostrt_detail {

// Replaces *address by next(old) atomically, retrying while another thread
// changes it in between; returns old. Compares bit patterns, so it also
// works for floating-point words (a NaN included).
template <typename T, typename Next>
inline T atomic_update(T* address, Next next)
{
    T old;
    __atomic_load(address, &old, __ATOMIC_RELAXED);
    T desired = next(old);
    while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        desired = next(old);
    return old;
}

// Stores val when *address == compare; returns the old value either way.
template <typename T>
inline T compare_and_swap(T* address, T compare, T val)
{
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;  // on failure the builtin wrote the value it found
}

}  // namespace hostrt_detail
}  // namespace zozerar

// ---- arithmetic: integer sums wrap around, as on a GPU ----------------------
inline int atomicAdd(int* address, int val) { return __atomic_fetch_add(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicAdd(unsigned int* address, unsigned int val)
{
    return __atomic_fetch_add(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long val)
{
    return __atomic_fetch_add(address, val, __ATOMIC_RELAXED);
}
inline float atomicAdd(float* address, float val)
{
    return zozerar::hostrt_detail::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val)
{
    return zozerar::hostrt_detail::atomic_update(address, [val](double old) { return old + val; });
}
inline int atomicSub(int* address, int val) { return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicSub(unsigned int* address, unsigned int val)
{
    return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED);
}

// ---- exchange and compare-and-swap -------------------------------------------
inline int atomicExch(int* address, int val) { return __atomic_exchange_n(address, val, __ATOMIC_RELAXED); }
inline unsigned int atomicExch(unsigned int* address, unsigned int val)
{
    return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long val)
{
    return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}
inline float atomicExch(float* address, float val)
{
    float old;
    __atomic_exchange(address, &val, &old, __ATOMIC_RELAXED);
    return old;
}

inline int atomicCAS(int* address, int compare, int val)
{
    return zozerar::hostrt_detail::compare_and_swap(address, compare, val);
}
inline unsigned int atomicCAS(unsigned int* address, unsigned int compare, unsigned int val)
{
    return zozerar::hostrt_detail::compare_and_swap(address, compare, val);
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare, unsigned long long val)
{
    return zozerar::hostrt_detail::compare_and_swap(address, compare, val);
}

// ---- minimum and maximum -----------------------------------------------------
#define REZIRAVE2_HOST_ATOMIC_MIN_MAX(T)                                                                               \
    inline T atomicMin(T* address, T val)                                                                              \
    {                                                                                                                  \
        return zozerar::hostrt_detail::atomic_update(address, [val](T old) { return val < old ? val : old; });         \
    }                                                                                                                  \
    inline T atomicMax(T* address, T val)                                                                              \
    {                                                                                                                  \
        return zozerar::hostrt_detail::atomic_update(address, [val](T old) { return val > old ? val : old; });         \
    }
REZIRAVE2_HOST_ATOMIC_MIN_MAX(int)
REZIRAVE2_HOST_ATOMIC_MIN_MAX(unsigned int)
REZIRAVE2_HOST_ATOMIC_MIN_MAX(long long)
REZIRAVE2_HOST_ATOMIC_MIN_MAX(unsigned long long)
#undef REZIRAVE2_HOST_ATOMIC_MIN_MAX

// ---- counters that wrap at a bound -------------------------------------------
// atomicInc stores (old >= val) ? 0 : old + 1; atomicDec stores
// (old == 0 || old > val) ? val : old - 1.
inline unsigned int atomicInc(unsigned int* address, unsigned int val)
{
    return zozerar::hostrt_detail::atomic_update(address,
                                                 [val](unsigned int old) { return old >= val ? 0u : old + 1; });
}
inline unsigned int atomicDec(unsigned int* address, unsigned int val)
{
    return zozerar::hostrt_detail::atomic_update(
        address, [val](unsigned int old) { return old == 0 || old > val ? val : old - 1; });
}

// ---- bitwise -----------------------------------------------------------------
#define REZIRAVE2_HOST_ATOMIC_BITWISE(T)                                                                               \
    inline T atomicAnd(T* address, T val) { return __atomic_fetch_and(address, val, __ATOMIC_RELAXED); }               \
    inline T atomicOr(T* address, T val) { return __atomic_fetch_or(address, val, __ATOMIC_RELAXED); }                 \
    inline T atomicXor(T* address, T val) { return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED); }
REZIRAVE2_HOST_ATOMIC_BITWISE(int)
REZIRAVE2_HOST_ATOMIC_BITWISE(unsigned int)
REZIRAVE2_HOST_ATOMIC_BITWISE(unsigned long long)
#undef REZIRAVE2_HOST_ATOMIC_BITWISE
