// cooperative_groups::grid_group and the groups and copies that need a
// cooperative launch or asynchronous copy hardware. The host runtime has no
// cooperative launch (cudaLaunchCooperativeKernel), so a grid can never
// wait for itself: grid_group::sync(), multi_grid_group, memcpy_async and
// wait stop the build with a message naming them. this_grid()'s ranks and
// counts need no launch of that kind and are given.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_grid.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups.hpp> instead"
// clang-format on
#endif

#include "cg_lanes.hpp"

namespace cooperative_groups {

class grid_group {
public:
    // Whether the grid was launched cooperatively: never, here, as on a GPU
    // for an ordinary launch.
    static bool is_valid() { return false; }

    template <typename Refused = void>
    static void sync()
    {
        static_assert(::zozerar::hostrt_detail::cg::refused<Refused>,
                      "cooperative_groups: grid_group::sync() needs a cooperative launch "
                      "(cudaLaunchCooperativeKernel), which the host backend does not offer; end the kernel and "
                      "launch another instead");
    }

    // The calling thread's rank in the grid, blocks in the order of their
    // blockIdx (x fastest), and the grid's thread count.
    static unsigned long long thread_rank() { return block_rank() * block_threads() + block_threads_rank(); }
    static unsigned long long size() { return num_blocks() * block_threads(); }
    static unsigned long long num_threads() { return size(); }
    static unsigned long long block_rank()
    {
        return blockIdx.x + static_cast<unsigned long long>(gridDim.x) * (blockIdx.y + 1ull * gridDim.y * blockIdx.z);
    }
    static unsigned long long num_blocks() { return 1ull * gridDim.x * gridDim.y * gridDim.z; }
    static dim3 block_index() { return dim3(blockIdx); }
    static dim3 dim_blocks() { return dim3(gridDim); }

private:
    friend grid_group this_grid();
    grid_group() = default;

    static unsigned long long block_threads() { return ::zozerar::hostrt_detail::cg::block_size(); }
    static unsigned long long block_threads_rank() { return ::zozerar::hostrt_detail::cg::block_rank(); }
};

inline grid_group this_grid() { return grid_group(); }

// Its members are never reached: this_multi_grid() stops the build first.
class multi_grid_group {
    multi_grid_group() = delete;
};

template <typename Refused = void>
multi_grid_group this_multi_grid()
{
    static_assert(::zozerar::hostrt_detail::cg::refused<Refused>,
                  "cooperative_groups: this_multi_grid() needs a multi-device cooperative launch, which the host "
                  "backend does not offer");
    __builtin_unreachable();
}

template <typename... Args>
void memcpy_async(Args&&...)
{
    static_assert(::zozerar::hostrt_detail::cg::refused<Args...>,
                  "cooperative_groups: memcpy_async is not available on the host backend; copy with the group's "
                  "threads and sync() instead");
}

template <typename GroupT>
void wait(const GroupT&)
{
    static_assert(::zozerar::hostrt_detail::cg::refused<GroupT>,
                  "cooperative_groups: wait (for memcpy_async) is not available on the host backend");
}

template <unsigned N, typename GroupT>
void wait_prior(const GroupT&)
{
    static_assert(::zozerar::hostrt_detail::cg::refused<GroupT>,
                  "cooperative_groups: wait_prior (for memcpy_async) is not available on the host backend");
}

}  // namespace cooperative_groups
