// cooperative_groups::thread_block: the calling thread's block as a group.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_thread_block.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "cg_lanes.hpp"

namespace cooperative_groups {

class thread_block {
public:
    // Waits until every thread of the block that has not exited arrives, as
    // __syncthreads.
    static void sync() { __syncthreads(); }
    // The calling thread's rank, x fastest, then y, then z: [0, size()).
    static unsigned thread_rank() { return ::zozerar::hostrt_detail::cg::block_rank(); }
    static unsigned size() { return ::zozerar::hostrt_detail::cg::block_size(); }
    static unsigned num_threads() { return ::zozerar::hostrt_detail::cg::block_size(); }
    // blockIdx, threadIdx and blockDim.
    static dim3 group_index() { return dim3(blockIdx); }
    static dim3 thread_index() { return dim3(threadIdx); }
    static dim3 dim_threads() { return dim3(blockDim); }
    static dim3 group_dim() { return dim3(blockDim); }

private:
    friend thread_block this_thread_block();
    thread_block() = default;
};

inline thread_block this_thread_block() { return thread_block(); }

}  // namespace cooperative_groups
