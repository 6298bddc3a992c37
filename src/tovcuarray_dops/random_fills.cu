// The random fills: dbuff_rand_dpr32, dbuff_rand_dpr32n, dbuff_rand_dpr64,
// their kernels, whose threads each derive their own starting state, the
// seed tables the host derives on its cores, and the self-test that writes
// the fills' values to a file. The host twins of the kernels are in
// host_twins.cpp.
#include "tovcuarray_dops.hpp"

#include "host_twins.hpp"
#include "status.hpp"
#include "tovcu_random.hpp"
#include "buffer_support.hpp"
#include "random_streams.hpp"
#include "seed_ranges.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#if defined(_OPENMP) && !defined(REZIRAVE2_BACKEND_HOST)
#include <omp.h>
#endif

namespace zozerar {

using dops_detail::derive_seed_range;
using dops_detail::global_thread;
using dops_detail::grid_threads;
using dops_detail::normal_dpr32;
using dops_detail::uniform_dpr32;
using dops_detail::uniform_dpr64;

namespace {

// Thread g's share of a fill: its stream from the starting state w, over
// elements g, g + S, ...
template <typename State, typename Gen>
__device__ void fill_stream(float* buffer, int n, long long g, State w, Gen gen)
{
    const long long stride = grid_threads();
    for (long long j = g; j < n; j += stride) buffer[j] = gen(&w);
}

// Thread g starts from entry g of the seed table, which it derives itself; a
// thread without an element derives nothing.
template <typename State, typename Gen>
__device__ void fill_streams(float* buffer, int n, State seed, Gen gen)
{
    const long long g = global_thread();
    if (g >= n) return;
    fill_stream(buffer, n, g, dbuff_rand_seed_entry(seed, static_cast<int>(g)), gen);
}

// The same share from a table of starting states, one per thread of the grid.
template <typename State, typename Gen>
__device__ void fill_streams_from_table(float* buffer, int n, const State* seeds, Gen gen)
{
    const long long g = global_thread();
    fill_stream(buffer, n, g, seeds[g], gen);
}

// Number of GPU threads, hence of seed table entries, of a blocks x threads
// launch. The product is taken in 32 bits with wrap-around; a negative one is
// refused like a negative array length. Two positive sizes whose product
// leaves the int range would have threads beyond the table's int range:
// they are refused the same way.
int seed_table_length(int blocks, int threads)
{
    const int count = static_cast<int>(static_cast<unsigned>(blocks) * static_cast<unsigned>(threads));
    const bool too_long =
        blocks > 0 && threads > 0 && static_cast<long long>(blocks) * threads > std::numeric_limits<int>::max();
    if (count < 0 || too_long) throw std::bad_array_new_length();
    return count;
}

// Entries per host thread at least: below that, waking a thread of the
// OpenMP pool costs more than it saves, so small tables stay on the calling
// thread (in lanes). A 256 x 512 table goes to 8 threads at most: the region
// ends when its slowest thread does, and on a busy machine each further thread
// adds a chance of one that the scheduler has put aside for a time slice.
constexpr int kSeedEntriesPerThread = 16384;

// The threads of the host's pool (the host runtime's workers, or OpenMP's
// beside a GPU), which outlive the call, so a table costs no thread start.
int host_pool_threads()
{
#if defined(REZIRAVE2_BACKEND_HOST)
    return hostrt::worker_count();
#elif defined(_OPENMP)
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// Calls part(p) for every p in [0, parts) on the host pool's threads.
template <typename Part>
void on_host_pool(int parts, Part part)
{
#if defined(REZIRAVE2_BACKEND_HOST)
    hostrt::for_each_part(parts, part);
#else
#pragma omp parallel for num_threads(parts) schedule(static, 1)
    for (int p = 0; p < parts; ++p) part(p);
#endif
}

// The table in contiguous ranges, one per thread of the host's pool, each
// started by a jump; every range is the same whichever thread derives it, so
// the table does not depend on the number of threads. Called from a thread
// that is itself in the pool's work, the ranges run on it alone, with the
// same result.
template <typename State>
State derive_seed_table(State seed, int count, State* table)
{
    if (count <= 0) return seed;
    const State first = seed_detail::first_entry(seed);
    const int parts = std::max(1, std::min(host_pool_threads(), count / kSeedEntriesPerThread));
    auto edge = [=](int p) { return static_cast<int>(static_cast<long long>(count) * p / parts); };
    if (parts == 1) {
        derive_seed_range(first, 0, count, table);
    } else {
        on_host_pool(parts, [&](int p) { derive_seed_range(first, edge(p), edge(p + 1), table + edge(p)); });
    }
    return table[count - 1];
}

// The host side of every fill: wait for the device, advance the caller's
// seed, launch, report. True when the kernel ran and no error was reported,
// so the buffer holds the fill's values.
// `kernel` is a fill kernel void(float*, int, State), named at compile time.
template <auto kernel, typename State>
bool random_fill(const char* what, float* buffer, int n, State* seed, int blocks, int threads)
{
    if (buffer == nullptr || n <= 0) return true;  // nothing to fill
    const int count = seed_table_length(blocks, threads);
    const State start = seed != nullptr ? *seed : State(1);
    // A device that cannot run the kernel (there is none, or a fault of
    // earlier work has stopped it) is reported before the seed moves.
    if (!status::ok_or_report(what, cudaDeviceSynchronize())) return false;
    // An empty grid has no table, and its launch fails as a bad size.
    if (seed != nullptr && count > 0) *seed = dbuff_rand_seed_entry(start, count - 1);

    launch<kernel>(dim3(static_cast<unsigned>(blocks)), dim3(static_cast<unsigned>(threads)), buffer, n, start);
    return status::launch_completed(what);
}

// The two 32-bit fills, telling the self-test whether the buffer was filled.
bool uniform_fill(float* buffer, int n, int* seed, int blocks, int threads)
{
    return random_fill<dbuff_rand_dpr32_seed_kf>("tovcu::dbuff_rand_dpr32", buffer, n, seed, blocks, threads);
}

bool normal_fill(float* buffer, int n, int* seed, int blocks, int threads)
{
    return random_fill<dbuff_rand_dpr32n_seed_kf>("tovcu::dbuff_rand_dpr32", buffer, n, seed, blocks, threads);
}

}  // namespace

int dbuff_rand_seed_table(int seed, int count, int* table) { return derive_seed_table(seed, count, table); }
long dbuff_rand_seed_table(long seed, int count, long* table) { return derive_seed_table(seed, count, table); }

// Register budget: at most 64 registers a thread, so that blocks of 1,024
// threads (which callers may ask for) launch; the kernels store one value per
// element and need no more resident blocks than that.
__global__ void __launch_bounds__(1024) dbuff_rand_dpr32_seed_kf(float* buffer, int n, int seed)
{
    fill_streams(buffer, n, seed, uniform_dpr32{});
}
__global__ void __launch_bounds__(1024) dbuff_rand_dpr32n_seed_kf(float* buffer, int n, int seed)
{
    fill_streams(buffer, n, seed, normal_dpr32{});
}
__global__ void __launch_bounds__(1024) dbuff_rand_dpr64_seed_kf(float* buffer, int n, long seed)
{
    fill_streams(buffer, n, seed, uniform_dpr64{});
}

__global__ void __launch_bounds__(1024) dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds)
{
    fill_streams_from_table(buffer, n, seeds, uniform_dpr32{});
}
__global__ void __launch_bounds__(1024) dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds)
{
    fill_streams_from_table(buffer, n, seeds, normal_dpr32{});
}
__global__ void __launch_bounds__(1024) dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds)
{
    fill_streams_from_table(buffer, n, seeds, uniform_dpr64{});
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
    random_fill<dbuff_rand_dpr64_seed_kf>("tovcu::dbuff_rand_dpr64", buffer, n, seed, blocks, threads);
}

// Host twins of the fill kernels: the same streams, advanced row by row

REZIRAVE2_HOST_TWIN(dbuff_rand_dpr32_seed_kf, twin_detail::dbuff_rand_dpr32_twin);
REZIRAVE2_HOST_TWIN(dbuff_rand_dpr32n_seed_kf, twin_detail::dbuff_rand_dpr32n_twin);
REZIRAVE2_HOST_TWIN(dbuff_rand_dpr64_seed_kf, twin_detail::dbuff_rand_dpr64_twin);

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
