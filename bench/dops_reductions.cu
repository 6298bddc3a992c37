// dbuff_sum, dbuff_minmax and dbuff_setall on 25,000,000 floats on the host
// backend, each with and without its host twin, beside the memory-bandwidth
// limits (a parallel read or write pass over the same buffer), a one-thread
// std::accumulate, and thrust's OpenMP backend where its headers are present.
#include "bench_buffers.hpp"
#include "tovcuarray_dops.hpp"

#include <numeric>

#if defined(REZIRAVE2_BENCH_WITH_THRUST)
#include "thrust_omp.hpp"
#endif

namespace {

using namespace dops_bench;

void BM_read_pass(benchmark::State& state)
{
    const float* p = input();
    for (auto _ : state) {
        float acc = 0;
#pragma omp parallel for simd reduction(+ : acc) schedule(static)
        for (int i = 0; i < kCount; ++i) acc += p[i];
        benchmark::DoNotOptimize(acc);
    }
    set_bytes(state);
}

void BM_write_pass(benchmark::State& state)
{
    float* p = output();
    for (auto _ : state) {
#pragma omp parallel for simd schedule(static)
        for (int i = 0; i < kCount; ++i) p[i] = 1.5f;
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

void BM_std_accumulate_one_thread(benchmark::State& state)
{
    const float* p = input();
    for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(p, p + kCount, 0.0f));
    set_bytes(state);
}

void BM_dbuff_sum(benchmark::State& state)
{
    TwinsSetting twins(state);
    const float* p = input();
    for (auto _ : state) benchmark::DoNotOptimize(zozerar::dbuff_sum(p, kCount));
    set_bytes(state);
}

void BM_dbuff_minmax(benchmark::State& state)
{
    TwinsSetting twins(state);
    const float* p = input();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        zozerar::dbuff_minmax(p, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}

void BM_dbuff_setall(benchmark::State& state)
{
    TwinsSetting twins(state);
    float* p = output();
    for (auto _ : state) {
        zozerar::dbuff_setall(p, kCount, 1.5f, zozerar::tovcu_defnblocks, zozerar::tovcu_defnthreads);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

#if defined(REZIRAVE2_BENCH_WITH_THRUST)
void BM_thrust_omp_reduce(benchmark::State& state)
{
    const float* p = input();
    for (auto _ : state) benchmark::DoNotOptimize(thrust_omp_sum(p, kCount));
    set_bytes(state);
}

void BM_thrust_omp_minmax_element(benchmark::State& state)
{
    const float* p = input();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        thrust_omp_minmax(p, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}

void BM_thrust_omp_fill(benchmark::State& state)
{
    float* p = output();
    for (auto _ : state) {
        thrust_omp_fill(p, kCount, 1.5f);
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}
#endif

}  // namespace

BENCHMARK(BM_read_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_std_accumulate_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_sum)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_setall)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(REZIRAVE2_BENCH_WITH_THRUST)
BENCHMARK(BM_thrust_omp_reduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_thrust_omp_minmax_element)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_thrust_omp_fill)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
