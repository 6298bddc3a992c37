// Buffers and settings shared by the buffer-operation benchmarks.
#pragma once

#include <rezirave2/hostrt/test_controls.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace dops_bench {

constexpr int kCount = 25000000;

// A device buffer of kCount floats, allocated once; `filled` ones hold a
// fixed pattern that the reductions read.
class Buffer {
public:
    explicit Buffer(bool filled)
    {
        if (cudaMalloc(&data_, sizeof(float) * kCount) != cudaSuccess) {
            std::fprintf(stderr, "could not allocate a benchmark buffer\n");
            data_ = nullptr;
            return;
        }
        std::vector<float> host(kCount);
        if (filled)
            for (int i = 0; i < kCount; ++i) host[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000) * 0.001f;
        cudaMemcpy(data_, host.data(), sizeof(float) * kCount, cudaMemcpyHostToDevice);
    }
    ~Buffer() { cudaFree(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    float* get() const { return data_; }

private:
    float* data_ = nullptr;
};

// The buffer the reductions read.
inline const float* input()
{
    static Buffer b(true);
    return b.get();
}

// The buffer the fills write.
inline float* output()
{
    static Buffer b(false);
    return b.get();
}

inline void set_bytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kCount *
                            static_cast<long long>(sizeof(float)));
}

// Runs a benchmark body with host twins on (argument 1) or off (argument 0).
class TwinsSetting {
public:
    explicit TwinsSetting(const benchmark::State& state)
    {
        zozerar::hostrt::set_host_twins_enabled(state.range(0) != 0);
    }
    ~TwinsSetting() { zozerar::hostrt::set_host_twins_enabled(true); }
    TwinsSetting(const TwinsSetting&) = delete;
    TwinsSetting& operator=(const TwinsSetting&) = delete;
};

}  // namespace dops_bench
