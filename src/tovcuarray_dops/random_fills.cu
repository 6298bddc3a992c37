// The random fills: dbuff_rand_dpr32, dbuff_rand_dpr32n, dbuff_rand_dpr64,
// their kernels, the seed tables they derive on the host's cores, and the
// self-test that writes their values to a file. The host twins of the
// kernels are in host/tovcuarray_dops_twins.cpp.
#include "tovcuarray_dops.hpp"

#include "host_twins.hpp"
#include "status.hpp"
#include "tovcu_random.hpp"
#include "buffer_support.hpp"
#include "random_streams.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zozerar {

using dops_detail::device_scratch;
using dops_detail::global_thread;
using dops_detail::grid_threads;
using dops_detail::normal_dpr32;
using dops_detail::uniform_dpr32;
using dops_detail::uniform_dpr64;

namespace {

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
    const bool too_long =
        blocks > 0 && threads > 0 && static_cast<long long>(blocks) * threads > std::numeric_limits<int>::max();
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

// The host side of every fill: derive the per-thread states, upload them,
// advance the caller's seed, launch, report, release. True when the kernel
// ran and no error was reported, so the buffer holds the fill's values.
template <typename State>
bool random_fill(const char* what, void (*kernel)(float*, int, State*), float* buffer, int n, State* seed, int blocks,
                 int threads)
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
    if (!status::ok_or_report(what, copied)) {
        // The kernel would read undefined states: fill nothing, keep the seed.
        cudaFree(table);
        return false;
    }
    if (seed != nullptr) *seed = s;

    launch(kernel, dim3(static_cast<unsigned>(blocks)), dim3(static_cast<unsigned>(threads)), buffer, n, table);
    const bool completed = status::launch_completed(what);
    cudaFree(table);
    return completed;
}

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

int dbuff_rand_seed_table(int seed, int count, int* table) { return derive_seed_table(seed, count, table); }
long dbuff_rand_seed_table(long seed, int count, long* table) { return derive_seed_table(seed, count, table); }

int dbuff_rand_seed_entry(int seed, int k) { return seed_entry_from_first(first_seed_entry(seed), k); }
long dbuff_rand_seed_entry(long seed, int k) { return seed_entry_from_first(first_seed_entry(seed), k); }

__global__ void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds)
{
    fill_streams(buffer, n, seeds, uniform_dpr32{});
}
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds)
{
    fill_streams(buffer, n, seeds, normal_dpr32{});
}
__global__ void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds)
{
    fill_streams(buffer, n, seeds, uniform_dpr64{});
}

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
    if (!status::ok_or_report("test_dbuff_rand_dpr32", allocated)) return;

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
        if (!status::ok_or_report("test_dbuff_rand_dpr32", copied)) continue;
        fwrite_ndarray(file.get(), &shape, &values);
    }
    cudaFree(buffer);
}

}  // namespace zozerar
