// Host twins of the tovcuarray_dops kernels: reductions, fill, random fills.
//
// A grid-stride kernel's thread g works on elements g, g + S, g + 2S, ... with
// S the grid's thread count. Its twin computes the same per-thread results
// row by row (elements [rS, rS + S) form row r), each thread's column still in
// increasing order, so every per-thread value is bit-identical to the kernel's
// while the buffer is read front to back. Threads that differ only in their y
// or z index compute and write the same values, so only the x extent matters.
#include "host/tovcuarray_dops_twins.hpp"

#include "tovcuarray_dops/random_streams.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

namespace zozerar {
namespace twin_detail {

namespace {

long long grid_stride(dim3 blocks, dim3 threads) { return static_cast<long long>(blocks.x) * threads.x; }

// Calls body(lo, hi) for contiguous ranges covering [0, count) (thread
// indices or elements), one range per host core, in parallel. Inner range
// ends fall on multiples of 16 elements, so ranges share no cache line.
template <typename Body>
void over_ranges(long long count, Body body)
{
    if (count <= 0) return;
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    const long long parts = std::max(1LL, std::min(cores, count / 16));
    auto edge = [=](long long p) { return p == parts ? count : count * p / parts / 16 * 16; };
#pragma omp parallel for schedule(static)
    for (long long p = 0; p < parts; ++p) body(edge(p), edge(p + 1));
}

// The identities of the running maximum and minimum.
template <typename T>
T lowest_of()
{
    return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
}
template <typename T>
T highest_of()
{
    return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
}

}  // namespace

// ---- reductions -------------------------------------------------------------

template <typename T>
void dbuff_sum_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* partial)
{
    // How many rows ahead the twin asks for its next columns: each core's
    // columns of one row are only a short run, too short for the hardware to
    // see the stream, so the rows to come are prefetched explicitly.
    constexpr long long prefetch_rows = 4;
    const long long stride = grid_stride(blocks, threads);
    over_ranges(stride, [=](long long lo, long long hi) {
        std::unique_ptr<T[]> acc(new T[static_cast<std::size_t>(hi - lo)]());
        T* a = acc.get();
        const long long line = 64 / static_cast<long long>(sizeof(T));
        for (long long row = 0; row < n; row += stride) {
            const T* in = buffer + row + lo;
            const long long width = std::min(hi, n - row) - lo;
            const long long ahead = row + prefetch_rows * stride;
            if (ahead < n) {
                const long long ahead_width = std::min(hi, n - ahead) - lo;
                for (long long i = 0; i < ahead_width; i += line) __builtin_prefetch(in + prefetch_rows * stride + i);
            }
            for (long long i = 0; i < width; ++i) a[i] += in[i];
        }
        std::copy(a, a + (hi - lo), partial + lo);
    });
}

// A thread's minimum and maximum do not depend on how its elements are
// grouped: with ordered comparisons it keeps the first of its elements that no
// later one exceeds (ties included), a NaN sticking only where it is the
// thread's first element. So the rows are split into bands: the first band
// starts from the thread's first element as the kernel does, every later band
// from -inf / +inf (which no element loses to and no NaN replaces), and the
// bands are combined in row order with the same comparisons. The result has
// the kernel's bits. Bands are also split into column groups wide enough to
// stream, so the host threads get band x group tasks and the scratch for the
// bands after the first stays small.
template <typename T>
void dbuff_minmax_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* maxima, T* minima)
{
    if (n <= 0) return;
    const long long stride = grid_stride(blocks, threads);
    const long long rows = (n + stride - 1) / stride;
    const long long columns = std::min<long long>(stride, n);  // threads that own an element
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    // At most one task per core: bands first, then as many groups as fit.
    const long long wide = std::max(1LL, std::min(cores, columns / 2048));
    const long long bands = std::max(1LL, std::min(rows, cores / wide));
    const long long groups = std::max(1LL, std::min(cores / bands, columns / 16));
    std::unique_ptr<T[]> scratch(new T[static_cast<std::size_t>(2 * (bands - 1) * columns)]);
    auto first_row = [=](long long band) { return rows * band / bands; };
    auto band_max = [&](long long band) { return band == 0 ? maxima : scratch.get() + (2 * band - 2) * columns; };
    auto band_min = [&](long long band) { return band == 0 ? minima : scratch.get() + (2 * band - 1) * columns; };

#pragma omp parallel for schedule(static)
    for (long long task = 0; task < bands * groups; ++task) {
        const long long band = task / groups, group = task % groups;
        const long long c0 = columns * group / groups, c1 = columns * (group + 1) / groups;
        const long long start = first_row(band) * stride;
        const long long end = std::min<long long>(first_row(band + 1) * stride, n);
        T* mx = band_max(band);
        T* mn = band_min(band);
        long long row = start;
        if (band == 0) {
            const long long first_end = std::min(c1, end);  // a short only row owns fewer columns
            if (first_end <= c0) continue;
            std::copy(buffer + c0, buffer + first_end, mx + c0);
            std::copy(buffer + c0, buffer + first_end, mn + c0);
            row += stride;
        } else {
            std::fill(mx + c0, mx + c1, lowest_of<T>());
            std::fill(mn + c0, mn + c1, highest_of<T>());
        }
        for (; row < end; row += stride) {
            const T* in = buffer + row;
            const long long width = std::min(c1, end - row);
            for (long long i = c0; i < width; ++i) {
                const T v = in[i];
                mx[i] = v > mx[i] ? v : mx[i];
                mn[i] = v < mn[i] ? v : mn[i];
            }
        }
    }

    if (bands == 1) return;
    over_ranges(columns, [&](long long lo, long long hi) {
        for (long long band = 1; band < bands; ++band) {
            const T* bx = band_max(band);
            const T* bn = band_min(band);
            for (long long g = lo; g < hi; ++g) {
                if (bx[g] > maxima[g]) maxima[g] = bx[g];
                if (bn[g] < minima[g]) minima[g] = bn[g];
            }
        }
    });
}

template void dbuff_sum_twin<float>(dim3, dim3, const float*, int, float*);
template void dbuff_sum_twin<double>(dim3, dim3, const double*, int, double*);
template void dbuff_minmax_twin<float>(dim3, dim3, const float*, int, float*, float*);
template void dbuff_minmax_twin<double>(dim3, dim3, const double*, int, double*, double*);

// ---- fill ---------------------------------------------------------------------

// Whatever the grid, every element below n receives the value once.
template <typename T>
void dbuff_setall_twin(dim3, dim3, T* buffer, int n, T value)
{
    over_ranges(n, [=](long long lo, long long hi) { std::fill(buffer + lo, buffer + hi, value); });
}

template void dbuff_setall_twin<float>(dim3, dim3, float*, int, float);
template void dbuff_setall_twin<double>(dim3, dim3, double*, int, double);
template void dbuff_setall_twin<int>(dim3, dim3, int*, int, int);

// ---- random fills ---------------------------------------------------------------
// The same streams as the kernels', advanced row by row so the buffer is
// written front to back; each thread's values come out in the same order as
// in its kernel.

namespace {

template <typename State, typename Gen>
void fill_streams_twin(dim3 blocks, dim3 threads, float* buffer, int n, const State* seeds, Gen gen)
{
    const long long stride = grid_stride(blocks, threads);
    over_ranges(stride, [=](long long lo, long long hi) {
        std::unique_ptr<State[]> states(new State[static_cast<std::size_t>(hi - lo)]);
        State* w = states.get();
        std::copy(seeds + lo, seeds + hi, w);
        for (long long row = 0; row < n; row += stride) {
            float* out = buffer + row + lo;
            const long long width = std::min(hi, n - row) - lo;
            for (long long i = 0; i < width; ++i) out[i] = gen(&w[i]);
        }
    });
}

}  // namespace

void dbuff_rand_dpr32_twin(dim3 blocks, dim3 threads, float* buffer, int n, int* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, dops_detail::uniform_dpr32{});
}
void dbuff_rand_dpr32n_twin(dim3 blocks, dim3 threads, float* buffer, int n, int* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, dops_detail::normal_dpr32{});
}
void dbuff_rand_dpr64_twin(dim3 blocks, dim3 threads, float* buffer, int n, long* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, dops_detail::uniform_dpr64{});
}

}  // namespace twin_detail
}  // namespace zozerar
