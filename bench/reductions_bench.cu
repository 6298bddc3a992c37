// dbuff_sum and dbuff_minmax on 25,000,000 floats on the host backend, beside
// the memory-bandwidth limit (a parallel read pass) and a one-thread
// std::accumulate over the same buffer.
#include "tovcuarray_dops.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <numeric>
#include <vector>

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

const float* buffer()
{
    static Buffer b;
    return b.data;
}

void set_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kCount * static_cast<long long>(sizeof(float)));
}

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
    const float* p = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(zozerar::dbuff_sum(p, kCount));
    set_bytes(state);
}

void BM_dbuff_minmax(benchmark::State& state)
{
    const float* p = buffer();
    float lo = 0, hi = 0;
    for (auto _ : state) {
        zozerar::dbuff_minmax(p, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    set_bytes(state);
}

}  // namespace

BENCHMARK(BM_read_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_std_accumulate_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
