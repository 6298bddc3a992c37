// Host twins of the tovcuarray_dops kernels: reductions, fill, random fills.
//
// A grid-stride kernel's thread g works on elements g, g + S, g + 2S, ... with
// S the grid's thread count. Its twin computes the same per-thread results
// row by row (elements [rS, rS + S) form row r), each thread's column still in
// increasing order, so every per-thread value is bit-identical to the kernel's
// while the buffer is read front to back. Threads that differ only in their y
// or z index compute and write the same values, so only the x extent matters.
#include "host_twins.hpp"

#include "random_streams.hpp"
#include "seed_ranges.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace zozerar {
namespace twin_detail {

namespace {

long long grid_stride(dim3 blocks, dim3 threads) { return static_cast<long long>(blocks.x) * threads.x; }

// The number of threads the host runtime's worker pool spreads work over.
long long host_workers() { return hostrt::worker_count(); }

// Calls body(lo, hi) for contiguous ranges covering [0, count) (thread
// indices or elements), one range per host worker, in parallel: the fewer the
// workers, the longer each one's runs. Inner range ends fall on multiples of
// 16 elements, so ranges share no cache line.
template <typename Body>
void over_ranges(long long count, Body body)
{
    if (count <= 0) return;
    const long long parts = std::max(1LL, std::min(host_workers(), count / 16));
    auto edge = [=](long long p) { return p == parts ? count : count * p / parts / 16 * 16; };
    hostrt::for_each_part(parts, [&](long long p) { body(edge(p), edge(p + 1)); });
}

// The identities of the running maximum and minimum.
template <typename T>
T lowest_of()
{
    return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::lowest();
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

// Folds the elements in[c0, c1) into the running maxima and minima of their columns.
template <typename T>
void compare_run(const T* in, long long c0, long long c1, T* mx, T* mn)
{
    for (long long i = c0; i < c1; ++i) {
        mx[i] = in[i] > mx[i] ? in[i] : mx[i];
        mn[i] = in[i] < mn[i] ? in[i] : mn[i];
    }
}

// A thread's minimum and maximum do not depend on how its elements are
// grouped: with ordered comparisons it keeps the first of its elements that no
// later one exceeds (ties included), a NaN sticking only where it is the
// thread's first element. So the rows are split into one band of whole rows
// per host worker, each band a contiguous stretch of the buffer read as a
// plain stream: the first band starts from the thread's first element as the
// kernel does, every later band from -inf / +inf (which no element loses to
// and no NaN replaces). When all bands are done the workers combine them in
// row order with the same comparisons, each over its own range of columns. The
// result has the kernel's bits.
template <typename T>
void dbuff_minmax_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* maxima, T* minima)
{
    constexpr long long kRowsPerTile = 8;
    constexpr long long kColumnsPerTile = 4096 / static_cast<long long>(sizeof(T));
    if (n <= 0) return;
    const long long stride = grid_stride(blocks, threads);
    const long long rows = (n + stride - 1) / stride;
    const long long columns = std::min<long long>(stride, n);  // threads that own an element
    const long long bands = std::max(1LL, std::min<long long>(rows, host_workers()));
    std::unique_ptr<T[]> scratch(new T[static_cast<std::size_t>(2 * (bands - 1) * columns)]);
    auto first_row = [=](long long band) { return rows * band / bands; };
    auto band_max = [&](long long band) { return band == 0 ? maxima : scratch.get() + (2 * band - 2) * columns; };
    auto band_min = [&](long long band) { return band == 0 ? minima : scratch.get() + (2 * band - 1) * columns; };

    hostrt::for_each_part(bands, [&](long long band) {
        T* mx = band_max(band);
        T* mn = band_min(band);
        long long row = first_row(band);
        if (band == 0) {
            std::copy(buffer, buffer + columns, mx);
            std::copy(buffer, buffer + columns, mn);
            ++row;
        } else {
            std::fill(mx, mx + columns, lowest_of<T>());
            std::fill(mn, mn + columns, highest_of<T>());
        }
        // A few rows at a time, tile by tile, so that the running values
        // of a tile stay in the first-level cache for all of those rows.
        const long long end = first_row(band + 1);
        for (; row < end; row += kRowsPerTile) {
            const long long last = std::min(end, row + kRowsPerTile);
            for (long long c0 = 0; c0 < columns; c0 += kColumnsPerTile) {
                const long long c1 = std::min(columns, c0 + kColumnsPerTile);
                for (long long r = row; r < last; ++r)
                    compare_run(buffer + r * stride, c0, std::min<long long>(c1, n - r * stride), mx, mn);
            }
        }
    });
    if (bands == 1) return;
    // Then the bands in row order, over column ranges that fall on multiples
    // of 16 elements, so that no two share a cache line.
    const long long ranges = std::max(1LL, std::min(host_workers(), columns / 16));
    hostrt::for_each_part(ranges, [&](long long part) {
        const long long lo = columns * part / ranges / 16 * 16;
        const long long hi = part + 1 == ranges ? columns : columns * (part + 1) / ranges / 16 * 16;
        for (long long band = 1; band < bands; ++band) {
            const T* bx = band_max(band);
            const T* bn = band_min(band);
            for (long long g = lo; g < hi; ++g) {
                maxima[g] = bx[g] > maxima[g] ? bx[g] : maxima[g];
                minima[g] = bn[g] < minima[g] ? bn[g] : minima[g];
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
// in its kernel. Each worker derives the starting states of its own threads
// as one range of the seed table, stepping from entry to entry where the
// kernel's threads each jump to theirs.

namespace {

template <typename State, typename Gen>
void fill_streams_twin(dim3 blocks, dim3 threads, float* buffer, int n, State seed, Gen gen)
{
    const long long stride = grid_stride(blocks, threads);
    const long long columns = std::min<long long>(stride, n);  // threads that own an element
    const State first = seed_detail::first_entry(seed);
    over_ranges(columns, [=](long long lo, long long hi) {
        std::unique_ptr<State[]> states(new State[static_cast<std::size_t>(hi - lo)]);
        State* w = states.get();
        dops_detail::derive_seed_range(first, static_cast<int>(lo), static_cast<int>(hi), w);
        for (long long row = 0; row < n; row += stride) {
            float* out = buffer + row + lo;
            const long long width = std::min(hi, n - row) - lo;
            for (long long i = 0; i < width; ++i) out[i] = gen(&w[i]);
        }
    });
}

}  // namespace

void dbuff_rand_dpr32_twin(dim3 blocks, dim3 threads, float* buffer, int n, int seed)
{
    fill_streams_twin(blocks, threads, buffer, n, seed, dops_detail::uniform_dpr32{});
}
void dbuff_rand_dpr32n_twin(dim3 blocks, dim3 threads, float* buffer, int n, int seed)
{
    fill_streams_twin(blocks, threads, buffer, n, seed, dops_detail::normal_dpr32{});
}
void dbuff_rand_dpr64_twin(dim3 blocks, dim3 threads, float* buffer, int n, long seed)
{
    fill_streams_twin(blocks, threads, buffer, n, seed, dops_detail::uniform_dpr64{});
}

}  // namespace twin_detail
}  // namespace zozerar
