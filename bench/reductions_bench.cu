// The buffer operations on 25,000,000 floats on the host backend, each with
// and without its host twin, beside the memory-bandwidth limits (a parallel
// read or write pass over the same buffer), a one-thread std::accumulate and,
// where its headers are present, thrust's OpenMP backend.
#include "tovcu_hostruntime.hpp"
#include "tovcuarray_dops.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <numeric>
#include <vector>

#if defined(REZIRAVE2_BENCH_WITH_THRUST)
#include "thrust_omp.hpp"
#endif

namespace {

constexpr int kCount = 25000000;

// The device buffer shared by every benchmark, filled once.
struct Buffer {
    float* data = nullptr;
    Buffer()
    {
        std::vector<float> host(kCount);
        for (int i = 0; i < kCount; ++i) host[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000) * 0.001f;
        if (cudaMalloc(&data, sizeof(float) * kCount) != cudaSuccess ||
            cudaMemcpy(data, host.data(), sizeof(float) * kCount, cudaMemcpyHostToDevice) != cudaSuccess) {
            std::fprintf(stderr, "could not set up the benchmark buffer\n");
            data = nullptr;
        }
    }
    ~Buffer() { cudaFree(data); }
};

float* buffer()
{
    static Buffer b;
    return b.data;
}

void set_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kCount * static_cast<long long>(sizeof(float)));
}

// Runs the benchmark body with host twins on (arg 1) or off (arg 0).
struct TwinsSetting {
    explicit TwinsSetting(const benchmark::State& state) { zozerar::hostrt::set_host_twins_enabled(state.range(0) != 0); }
    ~TwinsSetting() { zozerar::hostrt::set_host_twins_enabled(true); }
};

void BM_read_pass(benchmark::State& state)
{
    const float* p = buffer();
    for (auto _ : state) {
        float acc = 0;
#pragma omp parallel for simd reduction(+ : acc) schedule(static)
        for (int i = 0; i < kCount; ++i) acc += p[i];
        benchmark::DoNotOptimize(acc);
    }
    set_bytes(state);
}

void BM_std_accumulate_one_thread(benchmark::State& state)
{
    const float* p = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(std::accumulate(p, p + kCount, 0.0f));
    set_bytes(state);
}

void BM_dbuff_sum(benchmark::State& state)
{
    TwinsSetting twins(state);
    const float* p = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(zozerar::dbuff_sum(p, kCount));
    set_bytes(state);
}

void BM_dbuff_minmax(benchmark::State& state)
{
    TwinsSetting twins(state);
    const float* p = buffer();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        zozerar::dbuff_minmax(p, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}

__global__ void empty_kf() {}

// The fixed cost of one launch of 256 blocks of 512 threads that do nothing.
void BM_empty_launch_256x512(benchmark::State& state)
{
    for (auto _ : state) zozerar::launch(empty_kf, dim3(256), dim3(512));
}

#if defined(REZIRAVE2_BENCH_WITH_THRUST)
void BM_thrust_omp_reduce(benchmark::State& state)
{
    const float* p = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(thrust_omp_sum(p, kCount));
    set_bytes(state);
}

void BM_thrust_omp_minmax_element(benchmark::State& state)
{
    const float* p = buffer();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        thrust_omp_minmax(p, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}
#endif

}  // namespace

BENCHMARK(BM_read_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_std_accumulate_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_sum)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->ArgName("twin")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(REZIRAVE2_BENCH_WITH_THRUST)
BENCHMARK(BM_thrust_omp_reduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_thrust_omp_minmax_element)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_empty_launch_256x512)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
