#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zozerar {

namespace {

// The most threads per block a reduction launches. The kernels declare it as
// their launch bound, which lets the GPU compiler give each thread the
// registers to hold a whole batch of loads (up to 65,536 / 512 = 128).
constexpr int kReductionMaxThreads = 512;

dbuff_launch_size reduction_launch(int n, int threshold, int divisor)
{
    if (n <= threshold) return {1, 1};
    int t = static_cast<int>(std::sqrt(static_cast<float>(n / divisor)));
    if (t > kReductionMaxThreads) t = kReductionMaxThreads;
    if (t < 1) t = 1;
    return {divisor, t};
}

// Prints `what` with the text of `err` when err is an error; true if it was.
bool report(const char* what, cudaError_t err)
{
    if (err == cudaSuccess) return false;
    std::printf("%s error: %s\n", what, cudaGetErrorString(err));
    return true;
}

// Synchronises after a launch and reports (and clears) any pending error.
bool report_pending(const char* what)
{
    cudaDeviceSynchronize();
    return report(what, cudaGetLastError());
}

// Allocates n elements of T on the current GPU. On failure reports the
// allocation's error, clears it and returns null.
template <typename T>
T* device_scratch(const char* what, long long n)
{
    T* p = nullptr;
    const cudaError_t err = cudaMalloc(reinterpret_cast<void**>(&p), static_cast<std::size_t>(n) * sizeof(T));
    if (err != cudaSuccess) {
        cudaGetLastError();
        report(what, err);
        return nullptr;
    }
    return p;
}

// Copies n results back. A failure is reported unless `already_reported`: on
// a GPU a kernel fault is sticky, so the copy after a reported launch error
// fails with the same error, which is not printed twice.
template <typename T>
bool copy_back(const char* what, T* host, const T* device, long long n, bool already_reported)
{
    const cudaError_t err = cudaMemcpy(host, device, static_cast<std::size_t>(n) * sizeof(T), cudaMemcpyDeviceToHost);
    if (err == cudaSuccess) return true;
    cudaGetLastError();
    if (!already_reported) report(what, err);
    return false;
}

// Index of the calling GPU thread in the grid, and the grid's thread count.
__device__ inline long long global_thread() { return static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; }
__device__ inline long long grid_threads() { return static_cast<long long>(blockDim.x) * gridDim.x; }

}  // namespace

// ---- host twins of the grid-stride kernels ----------------------------------
// A grid-stride kernel's thread g works on elements g, g + S, g + 2S, ... with
// S the grid's thread count. Its twin computes the same per-thread results
// row by row (elements [rS, rS + S) form row r), each thread's column still in
// increasing order, so every per-thread value is bit-identical to the kernel's
// while the buffer is read front to back. Threads that differ only in their y
// or z index compute and write the same values, so only the x extent matters.
namespace twin_detail {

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
    REZIRAVE2_HOST_PARALLEL_FOR
    for (long long p = 0; p < parts; ++p) body(edge(p), edge(p + 1));
}

template <typename T>
void dbuff_sum_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* partial)
{
    // How many rows ahead the twin asks for its next columns: each core's
    // columns of one row are only a short run, too short for the hardware to
    // see the stream, so the rows to come are prefetched explicitly.
    constexpr long long kPrefetchRows = 4;
    const long long stride = grid_stride(blocks, threads);
    over_ranges(stride, [=](long long lo, long long hi) {
        std::unique_ptr<T[]> acc(new T[static_cast<std::size_t>(hi - lo)]());
        T* a = acc.get();
        const long long line = 64 / static_cast<long long>(sizeof(T));
        for (long long row = 0; row < n; row += stride) {
            const T* in = buffer + row + lo;
            const long long width = std::min(hi, n - row) - lo;
            const long long ahead = row + kPrefetchRows * stride;
            if (ahead < n) {
                const long long ahead_width = std::min(hi, n - ahead) - lo;
                for (long long i = 0; i < ahead_width; i += line) __builtin_prefetch(in + kPrefetchRows * stride + i);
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

    REZIRAVE2_HOST_PARALLEL_FOR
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

}  // namespace twin_detail

dbuff_launch_size dbuff_sum_launch(int n) { return reduction_launch(n, 100, 10); }
dbuff_launch_size dbuff_minmax_launch(int n) { return reduction_launch(n, 25, 25); }

// Elements a reduction thread loads ahead of the work on them. A grid-stride
// loop whose iterations depend on each other leaves a thread about one load
// in flight per unrolled iteration; the reductions' launch sizes are fixed
// and small, so each thread has to keep many loads in flight on its own.
constexpr int kReductionBatch = 16;

// Calls visit(buffer[j]) for j = first, first + stride, ... while j < n, in
// increasing j. The elements are loaded kReductionBatch at a time into
// registers before the first of them is visited, so the loads of a batch are
// independent of each other and of the visits; the visits keep their order.
// The last, partial batch loads only the elements below n.
template <typename T, typename Visit>
__device__ inline void visit_strided(const T* buffer, long long n, long long first, long long stride,
                                     Visit& visit)
{
    constexpr int batch = kReductionBatch;
    long long j = first;
    for (; j + (batch - 1) * stride < n; j += batch * stride) {
        const T* p = buffer + j;
        T v[batch];
#pragma unroll
        for (int k = 0; k < batch; ++k) v[k] = p[k * stride];
#pragma unroll
        for (int k = 0; k < batch; ++k) visit(v[k]);
    }
    if (j < n) {
        T v[batch];
#pragma unroll
        for (int k = 0; k < batch; ++k) v[k] = j + k * stride < n ? buffer[j + k * stride] : T(0);
#pragma unroll
        for (int k = 0; k < batch; ++k)
            if (j + k * stride < n) visit(v[k]);
    }
}

template <typename T>
__global__ void __launch_bounds__(kReductionMaxThreads) dbuff_sum_kf(const T* buffer, int n, T* partial)
{
    const long long g = global_thread();
    T acc = T(0);
    auto add = [&acc](T v) { acc += v; };
    visit_strided(buffer, n, g, grid_threads(), add);
    partial[g] = acc;
}

// The running maximum and minimum are locals, so they stay in registers and
// are stored once; the comparisons are those of comparing each later element
// with maxima[g] and minima[g] in turn. The buffer is read through plain
// pointers: the simulated GPU the tests run on finds no kernel whose PTX uses
// the non-coherent loads that restrict-qualified pointers produce.
template <typename T>
__global__ void __launch_bounds__(kReductionMaxThreads) dbuff_minmax_kf(const T* buffer, int n, T* maxima, T* minima)
{
    const long long g = global_thread();
    if (g >= n) return;
    const long long stride = grid_threads();
    T hi = buffer[g];
    T lo = hi;
    auto compare = [&hi, &lo](T v) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    };
    visit_strided(buffer, n, g + stride, stride, compare);
    maxima[g] = hi;
    minima[g] = lo;
}

template <typename T>
T dbuff_sum(const T* buffer, int n)
{
    static const char* const what = "tovcu::dbuff_sum";
    if (buffer == nullptr || n <= 0) return T(0);
    const dbuff_launch_size ls = dbuff_sum_launch(n);
    const long long count = static_cast<long long>(ls.blocks) * ls.threads;
    std::unique_ptr<T[]> host(new T[count]);
    T* partial = device_scratch<T>(what, count);
    if (partial == nullptr) return T(0);

    launch(dbuff_sum_kf<T>, dim3(ls.blocks), dim3(ls.threads), buffer, n, partial);
    const bool failed = report_pending(what);
    const bool copied = copy_back(what, host.get(), partial, count, failed);
    cudaFree(partial);
    if (failed || !copied) return T(0);

    T acc = T(0);
    for (long long i = 0; i < count; ++i) acc += host[i];
    return acc;
}

template <typename T>
void dbuff_minmax(const T* buffer, int n, T* min, T* max)
{
    static const char* const what = "tovcu::dbuff_minmax";
    auto store = [&](T lo, T hi) {
        if (max != nullptr) *max = hi;
        if (min != nullptr) *min = lo;
    };
    if (buffer == nullptr || n <= 0) return store(T(0), T(0));
    const dbuff_launch_size ls = dbuff_minmax_launch(n);
    const long long count = static_cast<long long>(ls.blocks) * ls.threads;
    std::unique_ptr<T[]> host_max(new T[count]);
    std::unique_ptr<T[]> host_min(new T[count]);
    T* dev_max = device_scratch<T>(what, count);
    T* dev_min = dev_max != nullptr ? device_scratch<T>(what, count) : nullptr;
    if (dev_min == nullptr) {
        cudaFree(dev_max);
        return store(T(0), T(0));
    }

    launch(dbuff_minmax_kf<T>, dim3(ls.blocks), dim3(ls.threads), buffer, n, dev_max, dev_min);
    const bool failed = report_pending(what);
    const bool copied = copy_back(what, host_max.get(), dev_max, count, failed) &&
                        copy_back(what, host_min.get(), dev_min, count, failed);
    cudaFree(dev_max);
    cudaFree(dev_min);
    if (failed || !copied) return store(T(0), T(0));

    T hi = host_max[0];
    T lo = host_min[0];
    for (long long i = 1; i < count; ++i) {
        if (host_max[i] > hi) hi = host_max[i];
        if (host_min[i] < lo) lo = host_min[i];
    }
    store(lo, hi);
}

#define REZIRAVE2_INSTANTIATE_REDUCTIONS(T)                                   \
    template T dbuff_sum<T>(const T*, int);                                   \
    template void dbuff_minmax<T>(const T*, int, T*, T*);                     \
    template __global__ void dbuff_sum_kf<T>(const T*, int, T*);              \
    template __global__ void dbuff_minmax_kf<T>(const T*, int, T*, T*);

REZIRAVE2_INSTANTIATE_REDUCTIONS(float)
REZIRAVE2_INSTANTIATE_REDUCTIONS(double)

#undef REZIRAVE2_INSTANTIATE_REDUCTIONS

REZIRAVE2_HOST_TWIN(dbuff_sum_kf<float>, twin_detail::dbuff_sum_twin<float>);
REZIRAVE2_HOST_TWIN(dbuff_sum_kf<double>, twin_detail::dbuff_sum_twin<double>);
REZIRAVE2_HOST_TWIN(dbuff_minmax_kf<float>, twin_detail::dbuff_minmax_twin<float>);
REZIRAVE2_HOST_TWIN(dbuff_minmax_kf<double>, twin_detail::dbuff_minmax_twin<double>);

// ---- fill ------------------------------------------------------------------

template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int n, T value)
{
    const long long stride = grid_threads();
    for (long long j = global_thread(); j < n; j += stride) buffer[j] = value;
}

template <typename T>
void dbuff_setall(T* buffer, int n, T value, int blocks, int threads)
{
    if (buffer == nullptr || n <= 0) return;
    // The sizes go to the launch as given: a negative one becomes a huge
    // unsigned size, which the launch rejects like any other bad size.
    launch(dbuff_setall_kf<T>, dim3(static_cast<unsigned>(blocks)), dim3(static_cast<unsigned>(threads)), buffer, n,
           value);
    report_pending("tovcu::dbuff_setall");
}

#define REZIRAVE2_INSTANTIATE_FILL(T)                                         \
    template void dbuff_setall<T>(T*, int, T, int, int);                      \
    template __global__ void dbuff_setall_kf<T>(T*, int, T);

REZIRAVE2_INSTANTIATE_FILL(float)
REZIRAVE2_INSTANTIATE_FILL(double)
REZIRAVE2_INSTANTIATE_FILL(int)

#undef REZIRAVE2_INSTANTIATE_FILL

namespace twin_detail {

// Whatever the grid, every element below n receives the value once.
template <typename T>
void dbuff_setall_twin(dim3, dim3, T* buffer, int n, T value)
{
    over_ranges(n, [=](long long lo, long long hi) { std::fill(buffer + lo, buffer + hi, value); });
}

}  // namespace twin_detail

REZIRAVE2_HOST_TWIN(dbuff_setall_kf<float>, twin_detail::dbuff_setall_twin<float>);
REZIRAVE2_HOST_TWIN(dbuff_setall_kf<double>, twin_detail::dbuff_setall_twin<double>);
REZIRAVE2_HOST_TWIN(dbuff_setall_kf<int>, twin_detail::dbuff_setall_twin<int>);

// ---- n-dimensional array file ----------------------------------------------

namespace {

static_assert(sizeof(int) == 4, "the record's counts and extents are 32-bit integers");

// Product of the extents; 0 once any extent is <= 0, 1 for no dimensions.
// A product too large for 64 bits saturates: it can match no cuarray length.
std::int64_t shape_size(const cuarray<int>& shape)
{
    std::int64_t size = 1;
    for (int i = 0; i < shape.length; ++i) {
        const int extent = shape.data[i];
        if (extent <= 0) {
            size = 0;
        } else if (size > std::numeric_limits<std::int64_t>::max() / extent) {
            size = std::numeric_limits<std::int64_t>::max();
        } else {
            size *= extent;
        }
    }
    return size;
}

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* values)
{
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return -1;
    }
    if (shape == nullptr || values == nullptr) {
        std::printf("fwrite_ndarray: %s=NULL\n", shape == nullptr ? "shape" : "values");
        return -2;
    }
    const int dims = shape->length;
    if (dims > 0 && shape->data == nullptr) {
        std::printf("fwrite_ndarray: shape->data=NULL\n");
        return -2;
    }
    const std::int64_t size = shape_size(*shape);
    const std::int64_t count = values->length;
    if (count != size) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(count),
                    static_cast<long>(size));
        return -3;
    }
    const bool with_elements = dims > 0 && size != 0;
    if (with_elements && values->data == nullptr) {
        std::printf("fwrite_ndarray: values->data=NULL\n");
        return -2;
    }

    // Every write is checked: a full disk must not pass for a written record.
    long long accepted = 0;
    const long long total = 4 + (dims > 0 ? 4LL * dims : 0) + (with_elements ? count * static_cast<long long>(sizeof(T)) : 0);
    auto put = [&](const void* p, std::size_t item, std::size_t n) {
        const std::size_t done = std::fwrite(p, item, n, fp);
        accepted += static_cast<long long>(done * item);
        return done == n;
    };
    const bool complete = put(&dims, sizeof dims, 1) &&
                          (dims <= 0 || put(shape->data, sizeof(int), static_cast<std::size_t>(dims))) &&
                          (!with_elements || put(values->data, sizeof(T), static_cast<std::size_t>(count)));
    if (!complete) {
        std::printf("fwrite_ndarray: short write, %lld of %lld bytes written\n", accepted, total);
        return -4;
    }
    return 0;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

// ---- random fills ------------------------------------------------------------

namespace {

// The generator of each fill, as one call on a private state.
struct uniform_dpr32 {
    __host__ __device__ float operator()(int* state) const { return dpr32_randf(state); }
};
struct normal_dpr32 {
    __host__ __device__ float operator()(int* state) const { return dpr32_randnf(state); }
};
struct uniform_dpr64 {
    __host__ __device__ float operator()(long* state) const { return dpr64_randf(state); }
};

__host__ __device__ inline void next_state(int* s) { dpr32_nextseed(s); }
__host__ __device__ inline void next_state(long* s) { dpr64_nextseed(s); }

// Thread g's share of a fill: its stream from seeds[g] over elements g, g + S, ...
template <typename State, typename Gen>
__device__ void fill_streams(float* buffer, int n, const State* seeds, Gen gen)
{
    const long long g = global_thread();
    const long long stride = grid_threads();
    State w = seeds[g];
    for (long long j = g; j < n; j += stride) buffer[j] = gen(&w);
}

// Number of GPU threads, hence of table entries, of a blocks x threads launch.
// The product is taken in 32 bits with wrap-around; a negative one is refused
// like a negative array length. Two positive sizes whose product leaves the
// int range would wrap to a table shorter than the grid, whose surplus threads
// would read past its end: they are refused the same way.
int seed_table_length(int blocks, int threads)
{
    const int count = static_cast<int>(static_cast<unsigned>(blocks) * static_cast<unsigned>(threads));
    const bool too_long = blocks > 0 && threads > 0 &&
                          static_cast<long long>(blocks) * threads > std::numeric_limits<int>::max();
    if (count < 0 || too_long) throw std::bad_array_new_length();
    return count;
}

template <typename State>
State add_wrapping(State s, int k)
{
    using U = std::make_unsigned_t<State>;
    return static_cast<State>(static_cast<U>(s) + static_cast<U>(k));
}

// Entry 0 of a seed table is one generator step of (seed + 1). From there on
// every state is a residue modulo the generator's modulus m, and entry j is
// (a * (entry j-1 + j + 1) + 1) mod m exactly: the 32-bit step wraps at 2^32,
// a multiple of m = 2^29, and the 64-bit step never wraps, since the sum stays
// below 2^33 and its product with a below 2^54. The recurrence is affine in
// (entry, index), so entry k is a closed-form jump from entry 0.
template <typename State>
struct seed_recurrence;
template <>
struct seed_recurrence<int> {
    static constexpr std::uint64_t a = static_cast<std::uint64_t>(dpr32_mult);
    static constexpr std::uint64_t m = static_cast<std::uint64_t>(dpr32_mod);
};
template <>
struct seed_recurrence<long> {
    static constexpr std::uint64_t a = static_cast<std::uint64_t>(random_dpr64_mult);
    static constexpr std::uint64_t m = static_cast<std::uint64_t>(random_dpr64_mod);
};

// The map (t, i) -> ((A t + B i + C) mod m, i + n): n steps of the recurrence
// from entry t at index i. All coefficients are residues below m < 2^32, so
// every product fits in 64 bits.
struct seed_jump {
    std::uint64_t A, B, C, n;
};

// `first`, then `second`.
template <std::uint64_t m>
seed_jump then(const seed_jump& first, const seed_jump& second)
{
    const std::uint64_t A = second.A * first.A % m;
    const std::uint64_t B = (second.A * first.B % m + second.B) % m;
    const std::uint64_t C = ((second.A * first.C % m + second.B * (first.n % m) % m) % m + second.C) % m;
    return {A, B, C, first.n + second.n};
}

// Entry k of the table whose entry 0 is `first`, by squaring the one-step map:
// about 2 log2(k) compositions instead of k steps.
template <typename State>
State seed_entry_from_first(State first, long long k)
{
    constexpr std::uint64_t a = seed_recurrence<State>::a;
    constexpr std::uint64_t m = seed_recurrence<State>::m;
    seed_jump total{1, 0, 0, 0};
    seed_jump power{a, a, (2 * a + 1) % m, 1};  // entry i+1 = a entry i + a i + 2a + 1
    for (auto left = static_cast<std::uint64_t>(k); left != 0; left >>= 1) {
        if ((left & 1) != 0) total = then<m>(total, power);
        if (left > 1) power = then<m>(power, power);
    }
    return static_cast<State>((total.A * static_cast<std::uint64_t>(first) + total.C) % m);
}

template <typename State>
State first_seed_entry(State seed)
{
    State s = add_wrapping(seed, 1);
    next_state(&s);
    return s;
}

// Entries lo to hi - 1 of the table whose entry 0 is `first`, by the same
// steps as a serial derivation. The range is cut into kSeedLanes runs, each
// started by a jump and advanced in lockstep with the others: one run's steps
// form a chain of dependent multiplications and divisions, so independent
// runs keep the core's arithmetic units busy.
constexpr int kSeedLanes = 8;

template <typename State>
void derive_seed_range(State first, int lo, int hi, State* table)
{
    const int run = (hi - lo) / kSeedLanes;
    State s[kSeedLanes];
    int start[kSeedLanes];
    for (int l = 0; l < kSeedLanes; ++l) {
        start[l] = lo + l * run;
        s[l] = start[l] == 0 ? first : seed_entry_from_first(first, start[l]);
        if (run > 0) table[start[l]] = s[l];
    }
    for (int i = 1; i < run; ++i) {
        for (int l = 0; l < kSeedLanes; ++l) {
            const int j = start[l] + i;
            s[l] = add_wrapping(s[l], j + 1);
            next_state(&s[l]);
            table[j] = s[l];
        }
    }
    // The last entries, fewer than kSeedLanes, after the last run.
    int j = lo + kSeedLanes * run;
    State t = j == 0 ? first : run > 0 ? s[kSeedLanes - 1] : seed_entry_from_first(first, j);
    if (run == 0 && j < hi) table[j++] = t;
    for (; j < hi; ++j) {
        t = add_wrapping(t, j + 1);
        next_state(&t);
        table[j] = t;
    }
}

// Entries per host thread at least: below that, waking a thread of the
// OpenMP pool costs more than it saves, so small tables stay on the calling
// thread (in lanes). A 256 x 512 table goes to 8 threads at most: the region
// ends when its slowest thread does, and on a busy machine each further thread
// adds a chance of one that the scheduler has put aside for a time slice.
constexpr int kSeedEntriesPerThread = 16384;

// The table in contiguous ranges, one per host thread of the OpenMP pool, each
// started by a jump; every range is the same whichever thread derives it, so
// the table does not depend on the number of threads. The pool's threads are
// the OpenMP runtime's and outlive the call, so a 256 x 512 table costs no
// thread start. Called from inside a parallel region (nested parallelism off)
// the loop runs on the calling thread alone, with the same result.
template <typename State>
State derive_seed_table(State seed, int count, State* table)
{
    if (count <= 0) return seed;
    const State first = first_seed_entry(seed);
    int pool = 1;
#ifdef _OPENMP
    pool = omp_get_max_threads();
#endif
    const int parts = std::max(1, std::min(pool, count / kSeedEntriesPerThread));
    auto edge = [=](int p) { return static_cast<int>(static_cast<long long>(count) * p / parts); };
    if (parts == 1) {
        derive_seed_range(first, 0, count, table);
    } else {
#pragma omp parallel for num_threads(parts) schedule(static, 1)
        for (int p = 0; p < parts; ++p) derive_seed_range(first, edge(p), edge(p + 1), table);
    }
    return table[count - 1];
}

}  // namespace

int dbuff_rand_seed_table(int seed, int count, int* table) { return derive_seed_table(seed, count, table); }
long dbuff_rand_seed_table(long seed, int count, long* table) { return derive_seed_table(seed, count, table); }

int dbuff_rand_seed_entry(int seed, int k) { return seed_entry_from_first(first_seed_entry(seed), k); }
long dbuff_rand_seed_entry(long seed, int k) { return seed_entry_from_first(first_seed_entry(seed), k); }

namespace {

// The host side of every fill: derive the per-thread states, upload them,
// advance the caller's seed, launch, report, release. True when the kernel
// ran and no error was reported, so the buffer holds the fill's values.
template <typename State>
bool random_fill(const char* what, void (*kernel)(float*, int, State*), float* buffer, int n, State* seed,
                 int blocks, int threads)
{
    if (buffer == nullptr || n <= 0) return true;  // nothing to fill
    const int count = seed_table_length(blocks, threads);
    std::unique_ptr<State[]> host(new (std::nothrow) State[count]);
    if (host == nullptr) {
        std::printf("%s error: %s\n", what, "out of host memory");
        return false;
    }
    // No table for an empty grid: the launch then fails as a bad size.
    State* table = nullptr;
    if (count > 0 && (table = device_scratch<State>(what, count)) == nullptr) return false;

    const State s = dbuff_rand_seed_table(seed != nullptr ? *seed : State(1), count, host.get());
    const cudaError_t copied =
        cudaMemcpy(table, host.get(), static_cast<std::size_t>(count) * sizeof(State), cudaMemcpyHostToDevice);
    if (copied != cudaSuccess) {
        // The kernel would read undefined states: fill nothing, keep the seed.
        cudaGetLastError();
        report(what, copied);
        cudaFree(table);
        return false;
    }
    if (seed != nullptr) *seed = s;

    launch(kernel, dim3(static_cast<unsigned>(blocks)), dim3(static_cast<unsigned>(threads)), buffer, n, table);
    const bool failed = report_pending(what);
    cudaFree(table);
    return !failed;
}

}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds) { fill_streams(buffer, n, seeds, uniform_dpr32{}); }
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds) { fill_streams(buffer, n, seeds, normal_dpr32{}); }
__global__ void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds) { fill_streams(buffer, n, seeds, uniform_dpr64{}); }

namespace {

// The two 32-bit fills, telling the self-test whether the buffer was filled.
bool uniform_fill(float* buffer, int n, int* seed, int blocks, int threads)
{
    return random_fill("tovcu::dbuff_rand_dpr32", dbuff_rand_dpr32_kf, buffer, n, seed, blocks, threads);
}

bool normal_fill(float* buffer, int n, int* seed, int blocks, int threads)
{
    return random_fill("tovcu::dbuff_rand_dpr32", dbuff_rand_dpr32n_kf, buffer, n, seed, blocks, threads);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int n, int* seed, int blocks, int threads)
{
    uniform_fill(buffer, n, seed, blocks, threads);
}

void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int blocks, int threads)
{
    normal_fill(buffer, n, seed, blocks, threads);
}

void dbuff_rand_dpr64(float* buffer, int n, long* seed, int blocks, int threads)
{
    random_fill("tovcu::dbuff_rand_dpr64", dbuff_rand_dpr64_kf, buffer, n, seed, blocks, threads);
}

// Host twins of the fill kernels: the same streams, advanced row by row
// (elements [rS, rS + S) form row r) so the buffer is written front to back;
// each thread's values come out in the same order as in its kernel.
namespace twin_detail {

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

void dbuff_rand_dpr32_twin(dim3 blocks, dim3 threads, float* buffer, int n, int* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, uniform_dpr32{});
}
void dbuff_rand_dpr32n_twin(dim3 blocks, dim3 threads, float* buffer, int n, int* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, normal_dpr32{});
}
void dbuff_rand_dpr64_twin(dim3 blocks, dim3 threads, float* buffer, int n, long* seeds)
{
    fill_streams_twin(blocks, threads, buffer, n, seeds, uniform_dpr64{});
}

}  // namespace twin_detail

REZIRAVE2_HOST_TWIN(dbuff_rand_dpr32_kf, twin_detail::dbuff_rand_dpr32_twin);
REZIRAVE2_HOST_TWIN(dbuff_rand_dpr32n_kf, twin_detail::dbuff_rand_dpr32n_twin);
REZIRAVE2_HOST_TWIN(dbuff_rand_dpr64_kf, twin_detail::dbuff_rand_dpr64_twin);

void test_dbuff_rand_dpr32()
{
    static const char* const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    constexpr int side = 5000;
    constexpr int count = side * side;
    constexpr std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count);

    int seed = 15;
    std::printf("Tests of dbuff_rand_dpr32...\n");
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "w+"), &std::fclose);
    if (file == nullptr) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }
    cuarray<float> values;
    values.resize(count);
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
    float* buffer = nullptr;
    const cudaError_t allocated = cudaMalloc(&buffer, bytes);
    if (allocated != cudaSuccess) {
        cudaGetLastError();
        report("test_dbuff_rand_dpr32", allocated);
        return;
    }

    // Processor time in milliseconds between two clock() readings.
    auto msec = [](std::clock_t from, std::clock_t to) {
        return static_cast<double>(to - from) / CLOCKS_PER_SEC * 1000.0;
    };
    const struct {
        const char* name;
        bool (*fill)(float*, int, int*, int, int);
    } rounds[] = {{"dbuff_rand_dpr32", uniform_fill}, {"dbuff_rand_dpr32n", normal_fill}};
    for (const auto& round : rounds) {
        const std::clock_t t0 = std::clock();
        const bool filled = round.fill(buffer, count, &seed, 256, 512);
        const std::clock_t t1 = std::clock();
        // After a failed fill the buffer holds whatever was there before:
        // nothing worth copying, and no record is written for it.
        const cudaError_t copied =
            filled ? cudaMemcpy(values.data, buffer, bytes, cudaMemcpyDeviceToHost) : cudaSuccess;
        const std::clock_t t2 = std::clock();
        std::printf("%s exec time: %1.3f msec\n", round.name, msec(t0, t1));
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec(t1, t2));
        if (!filled) {
            std::printf("test_dbuff_rand_dpr32 error: %s failed, no record written\n", round.name);
            continue;
        }
        if (copied != cudaSuccess) {
            cudaGetLastError();
            report("test_dbuff_rand_dpr32", copied);
            continue;
        }
        fwrite_ndarray(file.get(), &shape, &values);
    }
    cudaFree(buffer);
}

}  // namespace zozerar
