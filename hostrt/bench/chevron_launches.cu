// The kernels of user_kernels.cu launched as a CUDA program writes them, with
// <<<...>>>, which the build rewrites for the host runtime: what an unchanged
// program pays against zozerar::launch<kernel>. A kernel named by itself is
// inlined into the thread loop as launch<kernel> inlines it; a template kernel
// whose arguments are deduced is launched as an unknown kernel.
#include "bench_support.hpp"

namespace {

using namespace hostrt_bench;

float opaque_one()
{
    float a = 1.0f;
    benchmark::DoNotOptimize(a);
    return a;
}

__global__ void chevron_empty_kf() {}

__global__ void chevron_scale_kf(float* v, int n, float a)
{
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) v[i] *= a;
}

template <typename T>
__global__ void chevron_scale_deduced_kf(T* v, int n, T a)
{
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) v[i] *= a;
}

void BM_chevron_empty_launch_256x512(benchmark::State& state)
{
    for (auto _ : state) chevron_empty_kf<<<256, 512>>>();
    state.counters["ns_per_thread"] = benchmark::Counter(static_cast<double>(state.iterations()) * 256 * 512,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_chevron_empty_launch_1x1(benchmark::State& state)
{
    for (auto _ : state) chevron_empty_kf<<<1, 1>>>();
}

void BM_chevron_element_per_thread(benchmark::State& state)
{
    float* p = device_floats();
    const unsigned blocks = (kCount + 511) / 512;
    for (auto _ : state) chevron_scale_kf<<<blocks, 512>>>(p, kCount, opaque_one());
    set_bytes(state);
}

void BM_chevron_element_per_thread_deduced(benchmark::State& state)
{
    float* p = device_floats();
    const unsigned blocks = (kCount + 511) / 512;
    for (auto _ : state) chevron_scale_deduced_kf<<<blocks, 512>>>(p, kCount, opaque_one());
    set_bytes(state);
}

}  // namespace

BENCHMARK(BM_chevron_empty_launch_256x512)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_chevron_empty_launch_1x1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_chevron_element_per_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_chevron_element_per_thread_deduced)->Unit(benchmark::kMillisecond)->UseRealTime();
