// The peer benchmark's rows for a runtime that runs kernels: each launches
// one of peer_kernels.hpp's kernels and waits for the device, checked once
// per process before it is timed. The runner that includes this header has
// included its runtime, defined PEER_SHFL_DOWN (see peer_kernels.hpp) and
//
//   PEER_LAUNCH(kernel, blocks, threads, args...)   the runtime's launch
//
// and defines the functions of peer::device below.
#pragma once

#include "peer_kernels.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace peer {
namespace device {

void* allocate(std::size_t bytes);  // exits the process when it cannot
void release(void* p);
void to_device(void* dst, const void* src, std::size_t bytes);
void to_host(void* dst, const void* src, std::size_t bytes);
void zero(void* p, std::size_t bytes);
void synchronize();
// Waits for the device, then returns the text of the last error, or an empty
// string when there was none.
std::string finish();

}  // namespace device

// count elements of T in device memory, zeroed, or holding a copy of a host
// vector; released with the array.
template <typename T>
class device_array {
public:
    explicit device_array(std::size_t count)
        : data_(static_cast<T*>(device::allocate(count * sizeof(T)))), count_(count)
    {
        device::zero(data_, count_ * sizeof(T));
    }
    explicit device_array(const std::vector<T>& host) : device_array(host.size())
    {
        device::to_device(data_, host.data(), count_ * sizeof(T));
    }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;
    ~device_array() { device::release(data_); }

    T* get() const { return data_; }
    void zero() { device::zero(data_, count_ * sizeof(T)); }
    std::vector<T> to_host() const
    {
        std::vector<T> host(count_);
        device::to_host(host.data(), data_, count_ * sizeof(T));
        return host;
    }

private:
    T* data_;
    std::size_t count_;
};

// The inputs, uploaded once per process and kept for it.
inline const float* device_inputs()
{
    static const device_array<float>* const x = new device_array<float>(input_floats());
    return x->get();
}
inline const unsigned char* device_bytes()
{
    static const device_array<unsigned char>* const bytes = new device_array<unsigned char>(input_bytes());
    return bytes->get();
}

// Runs one pass of a row and checks it, the first time the row starts in this
// process: false, with the row marked wrong, when the launch failed or its
// result is not the expected one. `verdict` is the row's own.
template <typename Pass, typename Check>
bool checked_once(benchmark::State& state, std::string*& verdict, Pass pass, Check check)
{
    if (verdict == nullptr) {
        pass();
        std::string failure = device::finish();
        verdict = new std::string(failure.empty() ? check() : "launch failed: " + failure);
    }
    if (verdict->empty()) return true;
    state.SkipWithError(verdict->c_str());
    return false;
}

inline void BM_empty(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const auto pass = [] {
        PEER_LAUNCH(empty_kf, dim3(kGridBlocks), dim3(kBlockThreads));
        device::synchronize();
    };
    if (!checked_once(state, verdict, pass, [] { return std::string(); })) return;
    for (auto _ : state) pass();
}

template <bool GridStride>
void BM_scale(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const float* x = device_inputs();
    device_array<float> y(kCount);
    const float a = opaque_scale();
    const auto pass = [&] {
        if constexpr (GridStride) {
            PEER_LAUNCH(scale_grid_stride_kf, dim3(kGridBlocks), dim3(kBlockThreads), x, y.get(), kCount, a);
        } else {
            PEER_LAUNCH(scale_per_thread_kf, dim3(kReductionBlocks), dim3(kBlockThreads), x, y.get(), kCount, a);
        }
        device::synchronize();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_scaled(y.to_host(), a); })) return;
    for (auto _ : state) pass();
}

template <bool Shuffles>
void BM_reduce(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const float* x = device_inputs();
    device_array<float> partial(kReductionBlocks);
    const auto pass = [&] {
        if constexpr (Shuffles) {
            PEER_LAUNCH(warp_reduce_kf, dim3(kReductionBlocks), dim3(kBlockThreads), x, partial.get(), kCount);
        } else {
            PEER_LAUNCH(block_reduce_kf, dim3(kReductionBlocks), dim3(kBlockThreads), x, partial.get(), kCount);
        }
        device::synchronize();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_partial_sums(partial.to_host()); })) return;
    for (auto _ : state) pass();
}

inline void BM_histogram(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const unsigned char* bytes = device_bytes();
    device_array<unsigned> bins(kBins);
    const auto pass = [&] {
        bins.zero();
        PEER_LAUNCH(histogram_kf, dim3(kGridBlocks), dim3(kBlockThreads), bytes, bins.get(), kCount);
        device::synchronize();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_histogram(bins.to_host()); })) return;
    for (auto _ : state) pass();
}

inline void BM_matrix_product(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const device_array<float> a(input_matrix(matrix_a)), b(input_matrix(matrix_b));
    device_array<float> c(static_cast<std::size_t>(kMatrix) * kMatrix);
    const auto pass = [&] {
        PEER_LAUNCH(matrix_product_kf, dim3(kMatrix / kTile, kMatrix / kTile), dim3(kTile, kTile), a.get(), b.get(),
                    c.get(), kMatrix);
        device::synchronize();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_matrix_product(c.to_host()); })) return;
    for (auto _ : state) pass();
}

// One iteration is kTicks launches of one block, each waited for.
inline void BM_launch_sync(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    device_array<unsigned> counts(kTickThreads);
    const auto pass = [&] {
        for (int k = 0; k < kTicks; ++k) {
            PEER_LAUNCH(tick_kf, dim3(1), dim3(kTickThreads), counts.get());
            device::synchronize();
        }
    };
    if (!checked_once(state, verdict, pass, [&] { return check_ticks(counts.to_host(), kTicks); })) return;
    for (auto _ : state) pass();
}

}  // namespace peer

BENCHMARK(peer::BM_empty)->Name(peer::kRowEmpty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(peer::BM_scale<false>)->Name(peer::kRowScalePerThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_scale<true>)->Name(peer::kRowScaleGridStride)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_reduce<false>)->Name(peer::kRowBlockReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_reduce<true>)->Name(peer::kRowWarpReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_histogram)->Name(peer::kRowHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_matrix_product)->Name(peer::kRowMatrixProduct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_launch_sync)->Name(peer::kRowLaunchSync)->Unit(benchmark::kMillisecond)->UseRealTime();
