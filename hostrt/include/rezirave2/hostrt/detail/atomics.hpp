// The host backend's atomic operations on device memory, with the runtime's
// names, overloads and return values: each returns the value the word held
// just before the operation. They are atomic across every host thread that
// runs emulated GPU threads (GCC's __atomic builtins on the word itself).
// A GPU's atomics are relaxed; these are acquire-release, which costs nothing
// more on x86-64 and makes the fence-and-flag patterns (the last block of a
// grid reading what the others wrote before their atomic) hold on processors
// with weaker ordering and under ThreadSanitizer, which does not see fences.
//
// Each also tells the block scheduler whether it changed its word: an atomic
// that changed nothing is what a spin-wait does while it waits for another
// thread of the block (detail/block.hpp, spin_hint). Included by cuda_runtime.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/atomics.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include <cstring>

namespace zozerar {
namespace hostrt_detail {

constexpr int device_atomic_order = __ATOMIC_ACQ_REL;

// Atomics of this host thread that changed their word: the block scheduler's
// measure of a spinning block's progress.
extern __thread unsigned long long atomic_changes;
void spin_hint();  // defined with the block scheduler

// Counts an atomic that changed its word, or hints at a spin-wait; returns old.
template <typename T>
inline T counted(T old, bool changed)
{
    if (changed)
        ++atomic_changes;
    else
        spin_hint();
    return old;
}

template <typename T>
inline bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Replaces *address by next(old) atomically, retrying while another thread
// changes it in between; returns old. Compares bit patterns, so it also
// works for floating-point words (a NaN included).
template <typename T, typename Next>
inline T atomic_update(T* address, Next next)
{
    T old;
    __atomic_load(address, &old, __ATOMIC_ACQUIRE);
    T desired = next(old);
    while (!__atomic_compare_exchange(address, &old, &desired, true, device_atomic_order, __ATOMIC_ACQUIRE))
        desired = next(old);
    return counted(old, !same_bits(old, desired));
}

// Stores val when *address == compare; returns the old value either way.
template <typename T>
inline T compare_and_swap(T* address, T compare, T val)
{
    const T expected = compare;
    // On failure the builtin writes the value it found into `compare`.
    const bool swapped =
        __atomic_compare_exchange_n(address, &compare, val, false, device_atomic_order, __ATOMIC_ACQUIRE);
    return counted(compare, swapped && expected != val);
}

// An atomic read-modify-write by a builtin; `changed` says whether it changed the word.
#define REZIRAVE2_HOST_ATOMIC_RMW(builtin, address, val, changed)                                                      \
    ::zozerar::hostrt_detail::counted(builtin(address, val, ::zozerar::hostrt_detail::device_atomic_order), changed)

}  // namespace hostrt_detail
}  // namespace zozerar

// ---- arithmetic: integer sums wrap around, as on a GPU ----------------------
inline int atomicAdd(int* address, int val)
{
    return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_add, address, val, val != 0);
}
inline unsigned int atomicAdd(unsigned int* address, unsigned int val)
{
    return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_add, address, val, val != 0);
}
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long val)
{
    return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_add, address, val, val != 0);
}
inline float atomicAdd(float* address, float val)
{
    return zozerar::hostrt_detail::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val)
{
    return zozerar::hostrt_detail::atomic_update(address, [val](double old) { return old + val; });
}
inline int atomicSub(int* address, int val)
{
    return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_sub, address, val, val != 0);
}
inline unsigned int atomicSub(unsigned int* address, unsigned int val)
{
    return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_sub, address, val, val != 0);
}

// ---- exchange and compare-and-swap -------------------------------------------
namespace zozerar {
namespace hostrt_detail {
template <typename T>
inline T exchange(T* address, T val)
{
    T old;
    __atomic_exchange(address, &val, &old, device_atomic_order);
    return counted(old, !same_bits(old, val));
}
}  // namespace hostrt_detail
}  // namespace zozerar

inline int atomicExch(int* address, int val) { return zozerar::hostrt_detail::exchange(address, val); }
inline unsigned int atomicExch(unsigned int* address, unsigned int val)
{
    return zozerar::hostrt_detail::exchange(address, val);
}
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long val)
{
    return zozerar::hostrt_detail::exchange(address, val);
}
inline float atomicExch(float* address, float val) { return zozerar::hostrt_detail::exchange(address, val); }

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
// A bitwise atomic changes its word unless every bit it would set (or clear)
// already is; the builtins return the old word, which tells.
#define REZIRAVE2_HOST_ATOMIC_BITWISE(T)                                                                               \
    inline T atomicAnd(T* address, T val)                                                                              \
    {                                                                                                                  \
        const T old = __atomic_fetch_and(address, val, zozerar::hostrt_detail::device_atomic_order);                   \
        return zozerar::hostrt_detail::counted(old, (old & val) != old);                                               \
    }                                                                                                                  \
    inline T atomicOr(T* address, T val)                                                                               \
    {                                                                                                                  \
        const T old = __atomic_fetch_or(address, val, zozerar::hostrt_detail::device_atomic_order);                    \
        return zozerar::hostrt_detail::counted(old, (old | val) != old);                                               \
    }                                                                                                                  \
    inline T atomicXor(T* address, T val)                                                                              \
    {                                                                                                                  \
        return REZIRAVE2_HOST_ATOMIC_RMW(__atomic_fetch_xor, address, val, val != 0);                                  \
    }
REZIRAVE2_HOST_ATOMIC_BITWISE(int)
REZIRAVE2_HOST_ATOMIC_BITWISE(unsigned int)
REZIRAVE2_HOST_ATOMIC_BITWISE(unsigned long long)
#undef REZIRAVE2_HOST_ATOMIC_BITWISE
#undef REZIRAVE2_HOST_ATOMIC_RMW
