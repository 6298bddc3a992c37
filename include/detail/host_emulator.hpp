// The host backend's emulated GPU: how zozerar::launch runs the threads of a
// grid on the CPU cores when a kernel has no host twin. Included by
// tovcu_runtime.hpp, whose contract it implements; under nvcc it is empty.
//
// A grid of blocks x threads emulated threads is cut into one contiguous range
// per OpenMP worker; each worker walks its range in launch order (x fastest,
// threads before blocks), with its own copies of the built-in indices.
#pragma once

#include "tovcu_runtime.hpp"

#if !defined(__CUDACC__) && !defined(REZIRAVE2_BACKEND_CUDA)

#include <algorithm>
#include <tuple>
#if defined(_OPENMP)
#include <omp.h>
#endif
#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

// Walks the emulated threads of a grid in launch order (x fastest, threads
// before blocks), keeping the built-in indices of the calling host thread current.
class thread_cursor {
public:
    thread_cursor(long long flat, dim3 blocks, dim3 threads) : blocks_(blocks), threads_(threads)
    {
        const long long per_block = static_cast<long long>(threads.x) * threads.y * threads.z;
        const long long b = flat / per_block;
        const long long t = flat % per_block;
        threadIdx = uint3{static_cast<unsigned>(t % threads.x), static_cast<unsigned>((t / threads.x) % threads.y),
                          static_cast<unsigned>(t / (static_cast<long long>(threads.x) * threads.y))};
        blockIdx = uint3{static_cast<unsigned>(b % blocks.x), static_cast<unsigned>((b / blocks.x) % blocks.y),
                         static_cast<unsigned>(b / (static_cast<long long>(blocks.x) * blocks.y))};
        blockDim = threads;
        gridDim = blocks;
    }

    // Runs body() for `count` consecutive emulated threads from the current one.
    template <typename Body>
    void run(long long count, Body&& body)
    {
        while (count > 0) {
            // The rest of the current row of x indices, without carries.
            const unsigned first = threadIdx.x;
            const long long row = std::min<long long>(threads_.x - first, count);
            const unsigned last = first + static_cast<unsigned>(row);
            for (unsigned x = first; x < last; ++x) {
                threadIdx.x = x;
                body();
            }
            count -= row;
            if (last == threads_.x)
                next_row();
            else
                threadIdx.x = last;
        }
    }

private:
    void next_row()
    {
        threadIdx.x = 0;
        if (++threadIdx.y < threads_.y) return;
        threadIdx.y = 0;
        if (++threadIdx.z < threads_.z) return;
        threadIdx.z = 0;
        if (++blockIdx.x < blocks_.x) return;
        blockIdx.x = 0;
        if (++blockIdx.y < blocks_.y) return;
        blockIdx.y = 0;
        ++blockIdx.z;
    }

    dim3 blocks_, threads_;
};

// Runs the emulated threads [lo, hi) of the grid on the calling worker. The
// worker copies the launch's arguments once; each thread then calls the kernel
// with them, and as the kernel's parameters are values, each thread still gets
// its own copy, which nothing it does can pass on to the next thread. The loop
// over a row of x indices only stores threadIdx.x and calls the kernel.
template <typename... KernelArgs, std::size_t... I>
void run_worker_range(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads,
                      const std::tuple<std::decay_t<KernelArgs>...>& params, long long lo, long long hi,
                      std::index_sequence<I...>)
{
    void (*const body)(KernelArgs...) = kernel;
    const std::tuple<std::decay_t<KernelArgs>...> mine(params);
    thread_cursor(lo, blocks, threads).run(hi - lo, [body, &mine] { body(std::get<I>(mine)...); });
}

// Runs the emulated threads [0, total) of the grid, split into one contiguous
// range per host worker thread.
template <typename... KernelArgs>
void emulate_grid(void (*kernel)(KernelArgs...), dim3 blocks, dim3 threads,
                  const std::tuple<std::decay_t<KernelArgs>...>& params)
{
    const long long total = static_cast<long long>(blocks.x) * blocks.y * blocks.z *
                            (static_cast<long long>(threads.x) * threads.y * threads.z);
#pragma omp parallel
    {
        long long lo = 0, hi = total;
#if defined(_OPENMP)
        const long long workers = omp_get_num_threads();
        const long long me = omp_get_thread_num();
        lo = total / workers * me + (me < total % workers ? me : total % workers);
        hi = lo + total / workers + (me < total % workers ? 1 : 0);
#endif
        if (lo < hi)
            run_worker_range(kernel, blocks, threads, params, lo, hi, std::index_sequence_for<KernelArgs...>{});
    }
}

}  // namespace hostrt_detail
}  // namespace zozerar

#endif  // host backend
