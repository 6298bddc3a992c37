// Cooperative groups on the host runtime, namespace cooperative_groups, as
// CUDA programs use them (namespace cg = cooperative_groups;). Included as
// <cooperative_groups.h> on the host backend.
//
//   thread_block       this_thread_block(): sync, thread_rank, size,
//                      num_threads, group_index, thread_index, dim_threads
//   thread_block_tile  tiled_partition<N>(block or larger tile), N = 1 to 32:
//                      sync, ranks, meta groups, shfl, shfl_up, shfl_down,
//                      shfl_xor of any trivially copyable type, ballot, any, all
//   coalesced_group    coalesced_threads(): the lanes at __activemask, ranked
//                      in lane order; sync, shfl, shfl_up, shfl_down, votes
//   thread_group       any of these; the dynamic tiled_partition(parent, n)
//   grid_group         this_grid(): ranks and counts, is_valid() false
//   cg::sync, cg::thread_rank, cg::group_size
//
// Built on the runtime's barriers and warp operations, so a collective that
// not every thread of its group reaches fails the launch rather than hangs.
// Not available, and a compile-time error that names them: grid_group::sync,
// multi_grid_group, memcpy_async and wait (no cooperative launch, no
// asynchronous copies), match_any and match_all (no match among the warp
// operations), tiles of more than 32 threads. Reductions and scans are in
// <cooperative_groups/reduce.h> and <cooperative_groups/scan.h>.
#pragma once

#include "cuda_runtime.hpp"

#define REZIRAVE2_HOSTRT_INSIDE 1
#include "detail/cg_thread_group.hpp"
#include "detail/cg_grid.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
