// The host backend's block-level CUDA features: shared memory, barriers,
// warp operations, memory fences and spin-waits, with the runtime's names.
// Included by cuda_runtime.hpp.
//
// A block runs on one host thread. Its threads run one after another, in
// launch order, until one reaches a barrier or a warp operation; from then on
// each thread that waits keeps a stack of its own (a cooperative context),
// and the block's other threads run until every thread it waits for has
// arrived or exited. Kernels that never wait pay nothing for this.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/block.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"

#include <cstring>
#include <type_traits>

// One instance per host thread, and a block's threads share a host thread:
// one instance per block, reused (not cleared) by the next block.
#define __shared__ static thread_local

// Dynamic shared memory: the literal `extern __shared__ T s[];` names a
// symbol that only a GPU linker provides, so kernels declare it this way on
// both backends.
#define REZIRAVE2_DYNAMIC_SHARED(T, name) T* const name = static_cast<T*>(::zozerar::hostrt_detail::dynamic_shared())

inline constexpr int warpSize = 32;

namespace zozerar {
namespace hostrt_detail {

// The calling block's dynamic shared memory: exactly the bytes of the launch.
void* dynamic_shared();

enum class barrier_op : int { count, all, any };

// Waits until every thread of the block has arrived or exited; returns, over
// the threads that arrived, how many had a non-zero predicate (count),
// whether all had (all) or whether any had (any).
int block_barrier(barrier_op op, int predicate);

enum class warp_op : int { sync, index, up, down, butterfly, ballot, all, any };

// Waits until every lane of `mask` (and the caller) has arrived at a warp
// operation, then returns the caller's result: for a shuffle the bits of the
// source lane's value, for a vote the ballot, all or any of the predicates.
unsigned long long warp_collective(warp_op op, unsigned mask, unsigned long long value, int param, int width,
                                   int predicate);

// The lanes of the caller's warp that run with it: once no thread of the
// block can run on, the lanes waiting at __activemask then, the same for each
// of them. Converged code gets the lanes that have not exited.
unsigned active_lanes();

// Spin-waits: an atomic that left its word unchanged (a failed compare-and-swap,
// a read by adding 0) calls spin_hint; a few in a row, and the thread steps
// aside so that the thread it waits for can run. __nanosleep always steps aside.
void spin_hint();
void spin_pause();

template <typename T>
inline T warp_shuffle(warp_op op, unsigned mask, T var, int param, int width)
{
    static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 4 || sizeof(T) == 8), "a 32- or 64-bit value");
    unsigned long long bits = 0;
    std::memcpy(&bits, &var, sizeof(T));
    bits = warp_collective(op, mask, bits, param, width, 0);
    T out;
    std::memcpy(&out, &bits, sizeof(T));
    return out;
}

}  // namespace hostrt_detail
}  // namespace zozerar

inline void __syncthreads()
{
    (void)::zozerar::hostrt_detail::block_barrier(::zozerar::hostrt_detail::barrier_op::count, 0);
}
inline int __syncthreads_count(int predicate)
{
    return ::zozerar::hostrt_detail::block_barrier(::zozerar::hostrt_detail::barrier_op::count, predicate);
}
inline int __syncthreads_and(int predicate)
{
    return ::zozerar::hostrt_detail::block_barrier(::zozerar::hostrt_detail::barrier_op::all, predicate);
}
inline int __syncthreads_or(int predicate)
{
    return ::zozerar::hostrt_detail::block_barrier(::zozerar::hostrt_detail::barrier_op::any, predicate);
}

// Memory fences. A block's threads share one host thread, so ordering among
// them needs only the compiler's; the others order against every host thread
// (a full fence, also on processors with weaker ordering than x86-64).
inline void __threadfence_block() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// Sleeps about ns nanoseconds on a GPU; here the thread steps aside for the
// block's other threads, which is what a spin-wait's back-off is for.
inline void __nanosleep(unsigned ns)
{
    static_cast<void>(ns);
    ::zozerar::hostrt_detail::spin_pause();
}

inline void __syncwarp(unsigned mask = 0xffffffffu)
{
    (void)::zozerar::hostrt_detail::warp_collective(::zozerar::hostrt_detail::warp_op::sync, mask, 0, 0, warpSize, 0);
}
inline unsigned __activemask() { return ::zozerar::hostrt_detail::active_lanes(); }
inline unsigned __ballot_sync(unsigned mask, int predicate)
{
    return static_cast<unsigned>(::zozerar::hostrt_detail::warp_collective(::zozerar::hostrt_detail::warp_op::ballot,
                                                                           mask, 0, 0, warpSize, predicate));
}
inline int __all_sync(unsigned mask, int predicate)
{
    return static_cast<int>(::zozerar::hostrt_detail::warp_collective(::zozerar::hostrt_detail::warp_op::all, mask, 0,
                                                                      0, warpSize, predicate));
}
inline int __any_sync(unsigned mask, int predicate)
{
    return static_cast<int>(::zozerar::hostrt_detail::warp_collective(::zozerar::hostrt_detail::warp_op::any, mask, 0,
                                                                      0, warpSize, predicate));
}

// The shuffles, for the types the runtime offers them.
#define REZIRAVE2_HOST_SHUFFLES(T)                                                                                     \
    inline T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize)                                      \
    {                                                                                                                  \
        return ::zozerar::hostrt_detail::warp_shuffle(::zozerar::hostrt_detail::warp_op::index, mask, var, srcLane,    \
                                                      width);                                                          \
    }                                                                                                                  \
    inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize)                                \
    {                                                                                                                  \
        return ::zozerar::hostrt_detail::warp_shuffle(::zozerar::hostrt_detail::warp_op::up, mask, var,                \
                                                      static_cast<int>(delta), width);                                 \
    }                                                                                                                  \
    inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize)                              \
    {                                                                                                                  \
        return ::zozerar::hostrt_detail::warp_shuffle(::zozerar::hostrt_detail::warp_op::down, mask, var,              \
                                                      static_cast<int>(delta), width);                                 \
    }                                                                                                                  \
    inline T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize)                                 \
    {                                                                                                                  \
        return ::zozerar::hostrt_detail::warp_shuffle(::zozerar::hostrt_detail::warp_op::butterfly, mask, var,         \
                                                      laneMask, width);                                                \
    }

REZIRAVE2_HOST_SHUFFLES(int)
REZIRAVE2_HOST_SHUFFLES(unsigned int)
REZIRAVE2_HOST_SHUFFLES(long)
REZIRAVE2_HOST_SHUFFLES(unsigned long)
REZIRAVE2_HOST_SHUFFLES(long long)
REZIRAVE2_HOST_SHUFFLES(unsigned long long)
REZIRAVE2_HOST_SHUFFLES(float)
REZIRAVE2_HOST_SHUFFLES(double)
#undef REZIRAVE2_HOST_SHUFFLES
