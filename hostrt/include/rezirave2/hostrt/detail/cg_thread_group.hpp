// cooperative_groups::thread_group: any group of a block (the block, a tile,
// a coalesced group) behind one type, the dynamic tiled_partition(parent, n)
// that gives one, and the free functions over every group.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_thread_group.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "cg_coalesced.hpp"
#include "cg_thread_block.hpp"
#include "cg_tiles.hpp"

namespace cooperative_groups {

class thread_group {
public:
    thread_group(const thread_block&) : whole_block_(true), mask_(0) {}
    template <unsigned Size>
    thread_group(const thread_block_tile<Size, void>&)
        : whole_block_(false), mask_(thread_block_tile<Size, void>::lanes())
    {
    }
    thread_group(const coalesced_group& g) : whole_block_(false), mask_(g.mask_) {}

    unsigned long long size() const
    {
        return whole_block_ ? ::zozerar::hostrt_detail::cg::block_size()
                            : ::zozerar::hostrt_detail::cg::lane_count(mask_);
    }
    unsigned long long num_threads() const { return size(); }
    // The calling thread's rank: in the block, or among the group's lanes.
    unsigned long long thread_rank() const
    {
        return whole_block_ ? ::zozerar::hostrt_detail::cg::block_rank()
                            : ::zozerar::hostrt_detail::cg::rank_among(mask_, ::zozerar::hostrt_detail::cg::lane_id());
    }
    // __syncthreads for a block, __syncwarp on the group's lanes otherwise.
    void sync() const
    {
        if (whole_block_)
            __syncthreads();
        else
            __syncwarp(mask_);
    }

private:
    friend thread_group tiled_partition(const thread_group& parent, unsigned tilesz);

    explicit thread_group(unsigned mask) : whole_block_(false), mask_(mask) {}

    bool whole_block_;  // the block, else the lanes of mask_ in the caller's warp
    unsigned mask_;
};

// The caller's tile of `parent`: ranks [k * tilesz, (k + 1) * tilesz) form
// tile k, the last one short when the parent's size is not a multiple of
// tilesz. A tilesz that is not a power of two from 1 to 32 faults the launch.
inline thread_group tiled_partition(const thread_group& parent, unsigned tilesz)
{
    ::zozerar::hostrt_detail::cg::check_tile_size(tilesz);
    if (!parent.whole_block_) {
        const unsigned n = static_cast<unsigned>(parent.size());
        if (n <= tilesz) return parent;
        const unsigned k = static_cast<unsigned>(parent.thread_rank()) / tilesz;
        return thread_group(detail::lanes_of_ranks(parent.mask_, k * tilesz, tilesz));
    }
    // A tile of the block lies within one warp, its ranks those of its lanes.
    const unsigned rank = ::zozerar::hostrt_detail::cg::block_rank();
    const unsigned first = rank & ~(tilesz - 1);
    const unsigned n = ::zozerar::hostrt_detail::cg::block_size() - first;
    return thread_group(::zozerar::hostrt_detail::cg::lane_run(first % 32u, n < tilesz ? n : tilesz));
}
inline thread_group tiled_partition(const thread_block& parent, unsigned tilesz)
{
    return tiled_partition(thread_group(parent), tilesz);
}

// g.sync(), g.thread_rank() and g.num_threads(), for any group g.
template <typename GroupT>
void sync(const GroupT& g)
{
    g.sync();
}
template <typename GroupT>
auto thread_rank(const GroupT& g) -> decltype(g.thread_rank())
{
    return g.thread_rank();
}
template <typename GroupT>
auto group_size(const GroupT& g) -> decltype(g.num_threads())
{
    return g.num_threads();
}

}  // namespace cooperative_groups
