// The lane arithmetic that cooperative groups are built on: a thread's rank
// in its block and lane in its warp, ranks among the lanes of a mask, and a
// shuffle of any trivially copyable value.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_lanes.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "block.hpp"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace zozerar {
namespace hostrt_detail {
namespace cg {

// Always false, but only once a template is instantiated: a refused
// feature's static_assert fires where a program uses it, not where the
// header declares it.
template <typename...>
inline constexpr bool refused = false;

constexpr unsigned full_warp = 0xffffffffu;

// The calling thread's rank in its block (x fastest, then y, then z) and
// the block's thread count.
inline unsigned block_rank() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }
inline unsigned block_size() { return blockDim.x * blockDim.y * blockDim.z; }

// The calling thread's lane: warps are consecutive runs of 32 block ranks.
inline unsigned lane_id() { return block_rank() % 32u; }

inline unsigned lane_count(unsigned mask) { return static_cast<unsigned>(__builtin_popcount(mask)); }

// The lanes of `mask` below `lane`: the rank of `lane` among them.
inline unsigned rank_among(unsigned mask, unsigned lane) { return lane_count(mask & ((1u << lane) - 1u)); }

// The lane of rank `rank` among the lanes of `mask`, or 32 when the mask
// has no more than `rank` lanes.
inline unsigned lane_of_rank(unsigned mask, unsigned rank)
{
    for (unsigned rest = mask; rest != 0; rest &= rest - 1, --rank)
        if (rank == 0) return static_cast<unsigned>(__builtin_ctz(rest));
    return 32;
}

// The bits of `lanes` that lie in `mask`, packed by rank: bit r of the
// result is the bit of the lane of rank r.
inline unsigned pack_by_rank(unsigned mask, unsigned lanes)
{
    unsigned packed = 0, r = 0;
    for (unsigned rest = mask; rest != 0; rest &= rest - 1, ++r)
        if ((lanes & rest & (~rest + 1u)) != 0) packed |= 1u << r;
    return packed;
}

// `n` consecutive lanes from `first` (n + first <= 32).
inline unsigned lane_run(unsigned first, unsigned n) { return (n >= 32 ? full_warp : (1u << n) - 1u) << first; }

// A shuffle of any trivially copyable value: the runtime's own for its
// 32- and 64-bit arithmetic types, else the bytes in 64-bit words, one
// warp operation each (the same result as a GPU's 32-bit words, in half the
// operations here).
template <typename T>
T shuffle(warp_op op, unsigned mask, const T& var, int param, int width)
{
    static_assert(std::is_trivially_copyable_v<T>,
                  "cooperative_groups: a value shuffled within a group must be trivially copyable");
    if constexpr (std::is_arithmetic_v<T> && (sizeof(T) == 4 || sizeof(T) == 8)) {
        return warp_shuffle(op, mask, var, param, width);
    } else {
        constexpr std::size_t words = (sizeof(T) + 7) / 8;
        unsigned long long bits[words] = {};
        std::memcpy(bits, &var, sizeof(T));
        for (std::size_t w = 0; w < words; ++w) bits[w] = warp_collective(op, mask, bits[w], param, width, 0);
        T out = var;
        std::memcpy(&out, bits, sizeof(T));
        return out;
    }
}

// A dynamic tile size that is not a power of two from 1 to 32 traps on a
// GPU; here the launch fails the same way (cudaErrorLaunchFailure), after a
// line that says why.
inline void check_tile_size(unsigned n)
{
    if (n != 0 && n <= 32 && (n & (n - 1)) == 0) return;
    std::fprintf(stderr,
                 "hostrt: cooperative_groups::tiled_partition(parent, %u): the tile size must be a power of two "
                 "from 1 to 32\n",
                 n);
    __builtin_trap();
}

}  // namespace cg
}  // namespace hostrt_detail
}  // namespace zozerar
