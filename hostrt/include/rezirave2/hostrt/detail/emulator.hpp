// The host backend's emulated GPU: how zozerar::launch runs the threads of a
// grid on the CPU cores when a kernel has no host twin. Included by
// detail/launch.hpp, whose contract it implements.
//
// The blocks of a grid are cut into one contiguous range per OpenMP worker. A
// worker runs its blocks one at a time, each block's threads in launch order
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

#include <atomic>
#include <cstddef>
#include <tuple>
#if defined(_OPENMP)
#include <omp.h>
#endif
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
    int order;  // a zozerar::hostrt::thread_order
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
};

// Makes the calling worker ready to run blocks of `run`; `thread` runs the
// kernel once as the current emulated thread.
block_flags& enter_worker(grid_run& run, void (*thread)(const void*), const void* kernel_call);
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
    static void run_block_in_order(const kernel_call& call, block_flags& w)
    {
        const Kernel kernel = call.kernel;
        for (unsigned z = 0; z < block_loop_bounds.z; ++z) {
            threadIdx.z = z;
            for (unsigned y = 0; y < block_loop_bounds.y; ++y) {
                threadIdx.y = y;
                for (unsigned x = 0; x < block_loop_bounds.x; ++x) {
                    threadIdx.x = x;
                    w.beat();
                    kernel(std::get<I>(call.params)...);
                }
            }
        }
    }
};

// Runs every thread of the grid: one contiguous range of blocks per worker,
// each with its own copy of the launch's arguments, as each emulated thread
// then gets its own copy as its parameters. Returns the kernel fault that
// stopped the grid, or success.
template <typename... KernelArgs, std::size_t... I>
cudaError_t emulate_blocks(void (*kernel)(KernelArgs...), grid_run& run,
                           const std::tuple<std::decay_t<KernelArgs>...>& params, std::index_sequence<I...>)
{
    using call_type = kernel_call<void (*)(KernelArgs...), std::tuple<std::decay_t<KernelArgs>...>, I...>;
    const long long total = static_cast<long long>(run.blocks.x) * run.blocks.y * run.blocks.z;
    // No more workers than blocks: the region's end waits for every worker it
    // started, and one that shares its CPU with a busy thread can take a
    // scheduler tick to get there. A grid of one block runs on the caller.
    int team = 1;
#if defined(_OPENMP)
    team = static_cast<int>(total < omp_get_max_threads() ? total : omp_get_max_threads());
#endif
#pragma omp parallel num_threads(team) if (team > 1)
    {
        long long lo = 0, hi = total;
#if defined(_OPENMP)
        const long long workers = omp_get_num_threads();
        const long long me = omp_get_thread_num();
        lo = total / workers * me + (me < total % workers ? me : total % workers);
        hi = lo + total / workers + (me < total % workers ? 1 : 0);
#endif
        if (lo < hi) {
            const call_type call{kernel, params};
            block_flags& w = enter_worker(run, &call_type::run_thread, &call);
            run_on_worker_stack(w, &call_type::run_blocks, &call, lo, hi);
            leave_launch(w);
        }
    }
    return static_cast<cudaError_t>(run.fault.load());
}

template <typename... KernelArgs>
cudaError_t emulate_grid(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads, std::size_t shared_bytes,
                         const std::tuple<std::decay_t<KernelArgs>...>& params)
{
    grid_run run(blocks, threads, shared_bytes);
    return emulate_blocks(kernel, run, params, std::index_sequence_for<KernelArgs...>{});
}

}  // namespace hostrt_detail
}  // namespace zozerar
