// Compiled by CTest, never linked: each feature of cooperative groups that
// the host backend does not offer must stop the build with its message,
// chosen by the macro defined (REZIRAVE2_USE_GRID_SYNC, ...). With none of
// them defined the kernel uses only what is offered and must compile.
#include <cooperative_groups.h>

namespace cg = cooperative_groups;

__global__ void uses_kf(int* out)
{
    const cg::thread_block block = cg::this_thread_block();
    const auto tile = cg::tiled_partition<32>(block);
    out[block.thread_rank()] = static_cast<int>(cg::this_grid().thread_rank()) + tile.shfl(1, 0);
#if defined(REZIRAVE2_USE_GRID_SYNC)
    cg::this_grid().sync();
#elif defined(REZIRAVE2_USE_SYNC_OF_GRID)
    cg::sync(cg::this_grid());
#elif defined(REZIRAVE2_USE_MULTI_GRID)
    cg::this_multi_grid();
#elif defined(REZIRAVE2_USE_MEMCPY_ASYNC)
    cg::memcpy_async(block, out, out + 32, sizeof(int));
    cg::wait(block);
#elif defined(REZIRAVE2_USE_MATCH_ANY)
    out[0] = static_cast<int>(tile.match_any(out[1]));
#elif defined(REZIRAVE2_USE_WIDE_TILE)
    out[0] = static_cast<int>(cg::tiled_partition<64>(block).thread_rank());
#endif
}
