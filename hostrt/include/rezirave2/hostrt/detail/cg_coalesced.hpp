// cooperative_groups::coalesced_group: the lanes of a warp that run together
// at coalesced_threads() (__activemask), ranked in lane order, and the
// tiles a dynamic tiled_partition cuts from them.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_coalesced.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "cg_lanes.hpp"

namespace cooperative_groups {

class coalesced_group {
public:
    unsigned num_threads() const { return ::zozerar::hostrt_detail::cg::lane_count(mask_); }
    unsigned size() const { return num_threads(); }
    // The calling thread's rank among the group's lanes, in lane order.
    unsigned thread_rank() const
    {
        return ::zozerar::hostrt_detail::cg::rank_among(mask_, ::zozerar::hostrt_detail::cg::lane_id());
    }
    // 0 and 1 for coalesced_threads(); a tile's rank and count for the tiles
    // of tiled_partition.
    unsigned meta_group_rank() const { return meta_rank_; }
    unsigned meta_group_size() const { return meta_size_; }

    // Waits until every lane of the group arrives, as __syncwarp on them.
    void sync() const { __syncwarp(mask_); }

    // The value of `var` in the thread of rank `srcRank`. A rank of size()
    // or more is undefined in CUDA; here a whole warp takes it modulo 32, as
    // its shuffle does, and a smaller group gives the caller its own value.
    template <typename T>
    T shfl(const T& var, unsigned srcRank) const
    {
        if (mask_ == ::zozerar::hostrt_detail::cg::full_warp) return shuffle_from(var, srcRank % 32u);
        const unsigned lane = ::zozerar::hostrt_detail::cg::lane_of_rank(mask_, srcRank);
        return shuffle_from(var, lane < 32 ? lane : ::zozerar::hostrt_detail::cg::lane_id());
    }
    // The value of rank thread_rank() - delta; a thread with no such rank
    // gets its own.
    template <typename T>
    T shfl_up(const T& var, unsigned delta) const
    {
        const unsigned rank = thread_rank();
        return shuffle_from(var, rank >= delta ? ::zozerar::hostrt_detail::cg::lane_of_rank(mask_, rank - delta)
                                               : ::zozerar::hostrt_detail::cg::lane_id());
    }
    // The value of rank thread_rank() + delta; a thread with no such rank
    // gets its own.
    template <typename T>
    T shfl_down(const T& var, unsigned delta) const
    {
        const unsigned lane = ::zozerar::hostrt_detail::cg::lane_of_rank(mask_, thread_rank() + delta);
        return shuffle_from(var, lane < 32 ? lane : ::zozerar::hostrt_detail::cg::lane_id());
    }

    // Bit r is set when the thread of rank r has a non-zero predicate.
    unsigned ballot(int predicate) const
    {
        return ::zozerar::hostrt_detail::cg::pack_by_rank(mask_, __ballot_sync(mask_, predicate));
    }
    int any(int predicate) const { return __any_sync(mask_, predicate); }
    int all(int predicate) const { return __all_sync(mask_, predicate); }

    template <typename T>
    unsigned match_any(T) const
    {
        static_assert(::zozerar::hostrt_detail::cg::refused<T>,
                      "cooperative_groups: coalesced_group::match_any is not available on the host backend (its "
                      "warp operations have no match); compare values with shfl or ballot instead");
        return 0;
    }
    template <typename T>
    unsigned match_all(T, int&) const
    {
        static_assert(::zozerar::hostrt_detail::cg::refused<T>,
                      "cooperative_groups: coalesced_group::match_all is not available on the host backend (its "
                      "warp operations have no match); compare values with all(shfl(v, 0) == v) instead");
        return 0;
    }

private:
    friend coalesced_group coalesced_threads();
    friend coalesced_group tiled_partition(const coalesced_group& parent, unsigned tilesz);
    friend class thread_group;

    explicit coalesced_group(unsigned mask, unsigned meta_rank = 0, unsigned meta_size = 1)
        : mask_(mask), meta_rank_(meta_rank), meta_size_(meta_size)
    {
    }

    template <typename T>
    T shuffle_from(const T& var, unsigned lane) const
    {
        return ::zozerar::hostrt_detail::cg::shuffle(::zozerar::hostrt_detail::warp_op::index, mask_, var,
                                                     static_cast<int>(lane), 32);
    }

    unsigned mask_;
    unsigned meta_rank_;
    unsigned meta_size_;
};

// The lanes of the caller's warp that run with it here.
inline coalesced_group coalesced_threads() { return coalesced_group(__activemask()); }

namespace detail {
// The lanes of `mask` whose ranks lie in [first, first + n).
inline unsigned lanes_of_ranks(unsigned mask, unsigned first, unsigned n)
{
    unsigned lanes = 0, r = 0;
    for (unsigned rest = mask; rest != 0; rest &= rest - 1, ++r)
        if (r >= first && r < first + n) lanes |= rest & (~rest + 1u);
    return lanes;
}
}  // namespace detail

// The caller's tile of the group: ranks [k * tilesz, (k + 1) * tilesz) form
// tile k, the last one short when size() is not a multiple of tilesz. A
// group of tilesz threads or fewer is its own tile. A tilesz that is not a
// power of two from 1 to 32 faults the launch.
inline coalesced_group tiled_partition(const coalesced_group& parent, unsigned tilesz)
{
    ::zozerar::hostrt_detail::cg::check_tile_size(tilesz);
    const unsigned n = parent.size();
    if (n <= tilesz) return parent;
    const unsigned k = parent.thread_rank() / tilesz;
    return coalesced_group(detail::lanes_of_ranks(parent.mask_, k * tilesz, tilesz), k, (n + tilesz - 1) / tilesz);
}

}  // namespace cooperative_groups
