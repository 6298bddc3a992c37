// The random fills of 25,000,000 floats with 256 x 512 threads on the host
// backend, each with and without its host twin, beside the same generator
// written as a plain parallel loop over the GPU threads' streams (the same
// values, the same seed derivation) and a one-thread std::minstd_rand fill;
// the fills of one element per GPU thread, where the threads' starting states
// are most of the work; and the seed table alone, int and long, derived as a
// table or entry by entry with the jump.
#include "bench_buffers.hpp"
#include "tovcu_random.hpp"
#include "tovcuarray_dops.hpp"

#include <random>
#include <vector>

namespace {

using namespace dops_bench;

constexpr int kBlocks = 256;
constexpr int kThreads = 512;
constexpr int kStreams = kBlocks * kThreads;

float* buffer() { return output(); }

void set_items(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kCount);
}

template <typename State, void (*Fill)(float*, int, State*, int, int)>
void library_fill(benchmark::State& state, int count = kCount)
{
    TwinsSetting twins(state);
    float* p = buffer();
    State seed = 15;
    for (auto _ : state) {
        Fill(p, count, &seed, kBlocks, kThreads);
        benchmark::DoNotOptimize(p[count - 1]);
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * count);
}

void BM_dbuff_rand_dpr32(benchmark::State& state) { library_fill<int, zozerar::dbuff_rand_dpr32>(state); }
void BM_dbuff_rand_dpr32n(benchmark::State& state) { library_fill<int, zozerar::dbuff_rand_dpr32n>(state); }
void BM_dbuff_rand_dpr64(benchmark::State& state) { library_fill<long, zozerar::dbuff_rand_dpr64>(state); }

// One element per GPU thread: each thread's starting state costs as much as
// its share of the fill.
void BM_dbuff_rand_dpr32_one_per_thread(benchmark::State& state)
{
    library_fill<int, zozerar::dbuff_rand_dpr32>(state, kStreams);
}
void BM_dbuff_rand_dpr64_one_per_thread(benchmark::State& state)
{
    library_fill<long, zozerar::dbuff_rand_dpr64>(state, kStreams);
}

// The fill's work written directly: the per-stream states derived on one
// thread, then one parallel loop over the streams, each writing its
// grid-stride share.
template <float (*Value)(int*)>
void plain_loop(benchmark::State& state)
{
    float* p = buffer();
    std::vector<int> table(kStreams);
    int seed = 15;
    for (auto _ : state) {
        int s = seed;
        for (int j = 0; j < kStreams; ++j) {
            s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(j) + 1u);
            zozerar::dpr32_nextseed(&s);
            table[static_cast<std::size_t>(j)] = s;
        }
        seed = s;
#pragma omp parallel for schedule(static)
        for (int g = 0; g < kStreams; ++g) {
            int w = table[static_cast<std::size_t>(g)];
            for (long long j = g; j < kCount; j += kStreams) p[j] = Value(&w);
        }
        benchmark::DoNotOptimize(p[kCount - 1]);
    }
    set_items(state);
}

void BM_plain_loop_dpr32_randf(benchmark::State& state) { plain_loop<zozerar::dpr32_randf>(state); }
void BM_plain_loop_dpr32_randnf(benchmark::State& state) { plain_loop<zozerar::dpr32_randnf>(state); }

// The fills' host-side seed table alone, for the 256 x 512 threads of the
// fills above: one state per GPU thread, int (the 32-bit fills) and long (the
// 64-bit fill). Each iteration continues from the previous one's last state,
// as consecutive fills do.
template <typename State>
void seed_table(benchmark::State& state)
{
    std::vector<State> table(kStreams);
    State seed = 15;
    for (auto _ : state) {
        seed = zozerar::dbuff_rand_seed_table(seed, kStreams, table.data());
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kStreams);
}

void BM_seed_table_int(benchmark::State& state) { seed_table<int>(state); }
void BM_seed_table_long(benchmark::State& state) { seed_table<long>(state); }

// The same entries, each by its own jump from the seed (as a GPU thread finds
// its starting state), over the OpenMP pool.
template <typename State>
void seed_entries_by_jump(benchmark::State& state)
{
    std::vector<State> table(kStreams);
    State seed = 15;
    for (auto _ : state) {
        State* t = table.data();
#pragma omp parallel for schedule(static)
        for (int g = 0; g < kStreams; ++g) t[g] = zozerar::dbuff_rand_seed_entry(seed, g);
        seed = t[kStreams - 1];
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kStreams);
}

void BM_seed_entries_by_jump_int(benchmark::State& state) { seed_entries_by_jump<int>(state); }
void BM_seed_entries_by_jump_long(benchmark::State& state) { seed_entries_by_jump<long>(state); }

void BM_std_minstd_rand_one_thread(benchmark::State& state)
{
    float* p = buffer();
    std::minstd_rand gen(15);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (auto _ : state) {
        for (int j = 0; j < kCount; ++j) p[j] = uniform(gen);
        benchmark::DoNotOptimize(p[kCount - 1]);
    }
    set_items(state);
}

}  // namespace

BENCHMARK(BM_dbuff_rand_dpr32)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32n)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr64)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32_one_per_thread)
    ->ArgName("twin")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr64_one_per_thread)
    ->ArgName("twin")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_plain_loop_dpr32_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_loop_dpr32_randnf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_seed_table_int)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_seed_table_long)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_seed_entries_by_jump_int)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_seed_entries_by_jump_long)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_std_minstd_rand_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
