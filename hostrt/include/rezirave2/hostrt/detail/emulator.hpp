// The host backend's emulated GPU: how zozerar::launch runs the threads of a
// grid on the CPU cores when a kernel has no host twin. Included by
// detail/launch.hpp, whose contract it implements.
//
// The blocks of a grid are cut into parts that the worker pool of
// detail/parallel.hpp hands out. A worker runs its blocks one at a time, each block's threads in launch order
// (x fastest) with its own copies of the built-in indices, on a stack of the
// emulator's; a thread that reaches a barrier or a warp operation hands the
// rest of its block to the scheduler of detail/block.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/emulator.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "parallel.hpp"

#include <atomic>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

// One launch as its workers share it.
struct grid_run {
    grid_run(dim3 grid_blocks, dim3 block_threads, std::size_t dynamic_shared_bytes);  // takes the thread order
    dim3 blocks, threads;
    std::size_t shared_bytes;
    std::size_t stack_bytes;  // each emulated thread's (cudaLimitStackSize), taken with the order
    int order;                // a zozerar::hostrt::thread_order
    unsigned long long seed;
    std::atomic<int> fault{0};  // the cudaError_t of a kernel fault, once one happened
};

// Set when a thread of the calling worker's current block has waited: the
// scheduler then runs the rest of the block.
extern __thread bool block_diverted;
// The bounds of the launch-order loop: the block's shape, or 0 once diverted.
extern __thread uint3 block_loop_bounds;

// What the inline loop below reads of a worker's scheduler.
struct block_flags {
    bool in_order = true;  // threads start in launch order (else the scheduler runs each block)
    // Counts the worker's visits to the runtime (a thread starting, resuming
    // or exiting); the watchdog reads it from its own thread.
    unsigned long long heartbeat = 0;
    void beat() { __atomic_store_n(&heartbeat, heartbeat + 1, __ATOMIC_RELAXED); }
    // The watchdog looks only for a change, so a count of the caller's own
    // that the runtime's beats meanwhile overtook still shows progress.
    void beat_to(unsigned long long count) { __atomic_store_n(&heartbeat, count, __ATOMIC_RELAXED); }
};

// Makes the calling worker ready to run blocks of `run`; `thread` runs the
// kernel once as the current emulated thread. Null, with the launch failed
// as out of resources, when there is no memory for it.
block_flags* enter_worker(grid_run& run, void (*thread)(const void*), const void* kernel_call);
block_flags& current_worker();
// Runs blocks(self, lo, hi) on one of the worker's own stacks; returns when
// it has, or when a kernel fault abandoned it.
void run_on_worker_stack(block_flags& w, void (*blocks)(const void*, long long, long long), const void* self,
                         long long lo, long long hi);
// Called by a worker that will run no more blocks of the launch: hands back
// the stacks its blocks took beyond its own.
void leave_launch(block_flags& w);
// Sets the built-in indices for block `b`; false once the launch has faulted.
bool begin_block(block_flags& w, long long b);
// Runs the rest of a diverted block, or (out of launch order) all of it.
void finish_block(block_flags& w);
void run_block_scheduled(block_flags& w);

// A kernel named at compile time: its calls in the thread loop are direct,
// so the compiler can inline the kernel there.
template <auto kernel>
struct static_kernel {
    template <typename... Args>
    void operator()(const Args&... args) const
    {
        kernel(args...);
    }
};

// The kernel call of one launch, as the worker's copy of its arguments holds it.
template <typename Kernel, typename Params, std::size_t... I>
struct kernel_call {
    Kernel kernel;
    Params params;
    void operator()() const { kernel(std::get<I>(params)...); }
    static void run_thread(const void* self) { (*static_cast<const kernel_call*>(self))(); }

    // The worker's blocks [lo, hi): each thread in launch order, calling the
    // kernel directly, until one of them waits.
    static void run_blocks(const void* self, long long lo, long long hi)
    {
        const kernel_call& call = *static_cast<const kernel_call*>(self);
        block_flags& w = current_worker();
        for (long long b = lo; b < hi; ++b) {
            if (!begin_block(w, b)) return;
            if (!w.in_order) {
                run_block_scheduled(w);
                continue;
            }
            run_block_in_order(call, w);
            if (block_diverted) finish_block(w);
        }
    }

    // The loop's bounds are read from block_loop_bounds after every thread:
    // the scheduler zeroes them when the block diverts, which ends the loop
    // with no test of its own.
    //
    // The arguments are copied into the loop's own frame, whose address only
    // the kernel's calls see, and the heartbeat is counted in a local: an
    // inlined kernel's stores can then alias neither, so the compiler keeps
    // them in registers instead of reloading them for every thread. (The
    // threads this loop calls finish on its frame, even those that wait.)
    static void run_block_in_order(const kernel_call& call, block_flags& w)
    {
        const Kernel kernel = call.kernel;
        [[maybe_unused]] const Params params = call.params;  // unused by a kernel without parameters
        unsigned long long beats = w.heartbeat;
        for (unsigned z = 0; z < block_loop_bounds.z; ++z) {
            threadIdx.z = z;
            for (unsigned y = 0; y < block_loop_bounds.y; ++y) {
                threadIdx.y = y;
                for (unsigned x = 0; x < block_loop_bounds.x; ++x) {
                    threadIdx.x = x;
                    w.beat_to(++beats);
                    kernel(std::get<I>(params)...);
                }
            }
        }
    }
};

// What every thread that takes part in a launch reads: the kernel, the
// launch's arguments, and how the grid's blocks are cut into parts.
template <typename Kernel, typename Params>
struct grid_share {
    Kernel kernel;
    const Params* params;
    grid_run* run;
    long long blocks, parts;
};

// A thread's share of a launch: its own copy of the arguments, as each
// emulated thread then gets its own copy as its parameters, and the parts of
// the grid it claims, each a contiguous range of blocks.
template <typename Call, typename Kernel, typename Params>
void take_part_in_grid(const void* self, long long part, part_source& parts)
{
    const auto& share = *static_cast<const grid_share<Kernel, Params>*>(self);
    const Call call{share.kernel, *share.params};
    block_flags* const entered = enter_worker(*share.run, &Call::run_thread, &call);
    if (entered == nullptr) {
        while (next_part(parts, part)) {
        }  // the launch has failed: the parts are taken and left undone
        return;
    }
    block_flags& w = *entered;
    do {
        const long long lo = share.blocks * part / share.parts, hi = share.blocks * (part + 1) / share.parts;
        run_on_worker_stack(w, &Call::run_blocks, &call, lo, hi);
    } while (next_part(parts, part));
    leave_launch(w);
}

// Runs every thread of the grid on the worker pool: the blocks are cut into
// a few parts per thread of the pool, handed out one at a time, so that a
// slow or late worker delays no more than the part it took. A grid of one
// block runs on the caller. Returns the kernel fault that stopped the grid,
// or success.
template <typename Kernel, typename... Params, std::size_t... I>
cudaError_t emulate_blocks(Kernel kernel, grid_run& run, const std::tuple<Params...>& params, std::index_sequence<I...>)
{
    using params_type = std::tuple<Params...>;
    using call_type = kernel_call<Kernel, params_type, I...>;
    const long long total = static_cast<long long>(run.blocks.x) * run.blocks.y * run.blocks.z;
    constexpr long long parts_per_thread = 16;
    long long parts = static_cast<long long>(parallel_threads()) * parts_per_thread;
    parts = total < parts ? total : parts;
    parts = parts < max_parallel_parts ? parts : max_parallel_parts;
    const grid_share<Kernel, params_type> share{kernel, &params, &run, total, parts};
    run_parallel(parts, &take_part_in_grid<call_type, Kernel, params_type>, &share);
    return static_cast<cudaError_t>(run.fault.load());
}

// `kernel` is the kernel's pointer, or a static_kernel that names it at
// compile time, so that the thread loop can inline it.
template <typename Kernel, typename... Params>
cudaError_t emulate_grid(Kernel kernel, dim3 blocks, dim3 threads, std::size_t shared_bytes,
                         const std::tuple<Params...>& params)
{
    grid_run run(blocks, threads, shared_bytes);
    return emulate_blocks(kernel, run, params, std::index_sequence_for<Params...>{});
}

}  // namespace hostrt_detail
}  // namespace zozerar
