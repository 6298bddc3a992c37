// What the host runtime's benchmarks share: one device buffer of kCount
// floats and the bytes a row processed.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace hostrt_bench {

constexpr int kCount = 25000000;

// kCount zeroed floats of device memory, allocated on first use and kept for
// the process.
inline float* device_floats()
{
    static float* const data = [] {
        float* p = nullptr;
        if (cudaMalloc(&p, sizeof(float) * kCount) != cudaSuccess ||
            cudaMemset(p, 0, sizeof(float) * kCount) != cudaSuccess) {
            std::fprintf(stderr, "could not allocate a benchmark buffer\n");
            std::exit(1);
        }
        return p;
    }();
    return data;
}

inline void set_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kCount *
                            static_cast<long long>(sizeof(float)));
}

}  // namespace hostrt_bench
