// cooperative_groups::thread_block_tile<Size>: a block, or a larger tile,
// cut into tiles of Size consecutive ranks (1, 2, 4, 8, 16 or 32), each
// within one warp; their shuffles and votes are the warp's, on the tile's
// lanes.
//
// As on a GPU, a tile's collectives must be reached by every thread of the
// tile, and a block whose thread count is not a multiple of Size leaves the
// last tile short, which CUDA leaves undefined. Here a collective that part
// of a tile never reaches fails the launch (cudaErrorLaunchFailure) instead
// of hanging; the missing threads of a short last tile are not waited for,
// and a shuffle from one of them reads 0.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_tiles.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "cg_thread_block.hpp"

namespace cooperative_groups {

template <unsigned Size, typename ParentT = void>
class thread_block_tile;

// The tile of Size threads without its parent's type, to which every tile of
// that size converts.
template <unsigned Size>
class thread_block_tile<Size, void> {
    static_assert(Size <= 32 || Size % 32 != 0,
                  "cooperative_groups: thread_block_tile of more than 32 threads (a tile over several warps, which "
                  "needs block_tile_memory) is not available on the host backend");
    static_assert(Size != 0 && Size <= 32 && (Size & (Size - 1)) == 0,
                  "cooperative_groups: a thread_block_tile has 1, 2, 4, 8, 16 or 32 threads");

public:
    static constexpr unsigned num_threads() { return Size; }
    static constexpr unsigned size() { return Size; }
    // The calling thread's rank in its tile: [0, Size).
    static unsigned thread_rank() { return ::zozerar::hostrt_detail::cg::block_rank() & (Size - 1); }
    // The tile's rank among the tiles its parent was cut into, and their count.
    unsigned meta_group_rank() const { return meta_rank_; }
    unsigned meta_group_size() const { return meta_size_; }

    // Waits until every thread of the tile arrives, as __syncwarp on its lanes.
    static void sync() { __syncwarp(lanes()); }

    // The value of `var` in the thread of rank `srcRank` (taken modulo Size).
    template <typename T>
    T shfl(const T& var, int srcRank) const
    {
        return shuffle(::zozerar::hostrt_detail::warp_op::index, var, srcRank);
    }
    // The value of rank thread_rank() - delta; a thread with no such rank
    // gets its own.
    template <typename T>
    T shfl_up(const T& var, unsigned delta) const
    {
        return shuffle(::zozerar::hostrt_detail::warp_op::up, var, static_cast<int>(delta));
    }
    // The value of rank thread_rank() + delta; a thread with no such rank
    // gets its own.
    template <typename T>
    T shfl_down(const T& var, unsigned delta) const
    {
        return shuffle(::zozerar::hostrt_detail::warp_op::down, var, static_cast<int>(delta));
    }
    // The value of rank thread_rank() ^ laneMask. A mask of Size or more
    // names a thread outside the tile, which CUDA leaves undefined.
    template <typename T>
    T shfl_xor(const T& var, unsigned laneMask) const
    {
        return shuffle(::zozerar::hostrt_detail::warp_op::butterfly, var, static_cast<int>(laneMask));
    }

    // Bit r is set when the thread of rank r has a non-zero predicate.
    static unsigned ballot(int predicate) { return __ballot_sync(lanes(), predicate) >> first_lane(); }
    static int any(int predicate) { return __any_sync(lanes(), predicate); }
    static int all(int predicate) { return __all_sync(lanes(), predicate); }

    template <typename T>
    unsigned match_any(T) const
    {
        static_assert(::zozerar::hostrt_detail::cg::refused<T>,
                      "cooperative_groups: thread_block_tile::match_any is not available on the host backend "
                      "(its warp operations have no match); compare values with shfl or ballot instead");
        return 0;
    }
    template <typename T>
    unsigned match_all(T, int&) const
    {
        static_assert(::zozerar::hostrt_detail::cg::refused<T>,
                      "cooperative_groups: thread_block_tile::match_all is not available on the host backend "
                      "(its warp operations have no match); compare values with all(shfl(v, 0) == v) instead");
        return 0;
    }

protected:
    thread_block_tile(unsigned meta_rank, unsigned meta_size) : meta_rank_(meta_rank), meta_size_(meta_size) {}

    // The tile's lanes in its warp: Size of them, aligned on Size.
    static unsigned first_lane() { return ::zozerar::hostrt_detail::cg::lane_id() & ~(Size - 1); }
    static unsigned lanes() { return ::zozerar::hostrt_detail::cg::lane_run(first_lane(), Size); }

private:
    template <typename T>
    static T shuffle(::zozerar::hostrt_detail::warp_op op, const T& var, int param)
    {
        return ::zozerar::hostrt_detail::cg::shuffle(op, lanes(), var, param, static_cast<int>(Size));
    }

    template <unsigned, typename>
    friend class thread_block_tile;
    friend class thread_group;
    friend thread_block_tile<1, void> this_thread();

    unsigned meta_rank_;
    unsigned meta_size_;
};

// A tile that knows its parent's type; it converts to the tile without it.
template <unsigned Size, typename ParentT>
class thread_block_tile : public thread_block_tile<Size, void> {
    template <unsigned N, typename P>
    friend thread_block_tile<N, P> tiled_partition(const P& parent);

    thread_block_tile(unsigned meta_rank, unsigned meta_size) : thread_block_tile<Size, void>(meta_rank, meta_size) {}
};

namespace detail {
template <typename T>
struct is_tile : std::false_type {
};
template <unsigned Size, typename ParentT>
struct is_tile<thread_block_tile<Size, ParentT>> : std::true_type {
};
}  // namespace detail

// The tile of the block that holds the calling thread: ranks
// [k * Size, (k + 1) * Size) form tile k.
template <unsigned Size, typename ParentT>
thread_block_tile<Size, ParentT> tiled_partition(const ParentT& parent)
{
    if constexpr (std::is_same_v<ParentT, thread_block>) {
        const unsigned n = parent.size();
        return thread_block_tile<Size, ParentT>(parent.thread_rank() / Size, (n + Size - 1) / Size);
    } else if constexpr (detail::is_tile<ParentT>::value) {
        static_assert(ParentT::size() >= Size,
                      "cooperative_groups: tiled_partition<Size> of a tile needs Size no larger than the tile");
        return thread_block_tile<Size, ParentT>(parent.thread_rank() / Size, ParentT::size() / Size);
    } else {
        static_assert(::zozerar::hostrt_detail::cg::refused<ParentT>,
                      "cooperative_groups: tiled_partition<Size> cuts a thread_block or a thread_block_tile");
        return thread_block_tile<Size, ParentT>(0, 0);
    }
}

// The calling thread alone, as a tile of one.
inline thread_block_tile<1, void> this_thread()
{
    return thread_block_tile<1, void>(::zozerar::hostrt_detail::cg::block_rank(),
                                      ::zozerar::hostrt_detail::cg::block_size());
}

}  // namespace cooperative_groups
