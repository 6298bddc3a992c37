// What a thread pays for waiting with its block or its warp: launches of 256
// blocks of 512 threads whose threads meet 16 barriers, or take part in 16
// shuffles, and nothing else. Each row's counter is the time per thread and
// per barrier (or shuffle), the launch's own cost (the empty-launch row)
// included but spread over the 16.
#include "bench_support.hpp"

namespace {

constexpr int kWaits = 16;
constexpr unsigned kBlocks = 256, kThreads = 512;

__global__ void barriers_kf(int* sink)
{
    int arrived = 0;
    for (int k = 0; k < kWaits; ++k) arrived += __syncthreads_count(1);
    if (threadIdx.x == 0 && arrived != kWaits * static_cast<int>(blockDim.x)) *sink = arrived;
}

__global__ void shuffles_kf(int* sink)
{
    int v = static_cast<int>(threadIdx.x);
    for (int k = 0; k < kWaits; ++k) v += __shfl_xor_sync(0xffffffffu, v, k % 32);
    if (v == -1) *sink = v;
}

void per_thread_and_wait(benchmark::State& state)
{
    state.counters["ns_per_thread_and_wait"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks * kThreads * kWaits,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <void (*Kernel)(int*)>
void BM_waits_256x512(benchmark::State& state)
{
    int* sink = nullptr;
    cudaMalloc(&sink, sizeof(int));
    for (auto _ : state) zozerar::launch(Kernel, dim3(kBlocks), dim3(kThreads), sink);
    cudaDeviceSynchronize();
    cudaFree(sink);
    per_thread_and_wait(state);
}

}  // namespace

BENCHMARK(BM_waits_256x512<barriers_kf>)->Name("BM_barriers_256x512")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_waits_256x512<shuffles_kf>)->Name("BM_shuffles_256x512")->Unit(benchmark::kMillisecond)->UseRealTime();
