// Kernels of a library user's own, which have no host twin, on 25,000,000
// floats: the emulated grid against the plain OpenMP loop that does the same
// work, the per-thread cost of an empty launch, and the fixed cost of one.
#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace hostrt_bench;

// Keeps the buffer's values as they are. Read through opaque_scale() so that
// the plain loop cannot fold the multiplication by one away: the kernels get
// it as a run-time argument.
constexpr float kScale = 1.0f;

float opaque_scale()
{
    float a = kScale;
    benchmark::DoNotOptimize(a);
    return a;
}

// The README's example: a grid-stride loop over a fixed grid.
__global__ void scale_grid_stride_kf(float* v, int n, float a)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) v[i] *= a;
}

// One element per thread, over as many blocks as the buffer needs.
__global__ void scale_per_thread_kf(float* v, int n, float a)
{
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) v[i] *= a;
}

__global__ void empty_kf() {}
// The same with launch bounds, which each of its launches looks up.
__global__ void __launch_bounds__(1024) bounded_empty_kf() {}

// Launches `kernel` through its pointer (the kernel is called through it for
// every thread) or named at compile time (inlined into the thread loop).
enum class launched { through_pointer, inlined };
template <auto kernel, launched how, typename... Args>
void launch_as(dim3 blocks, dim3 threads, Args... args)
{
    if constexpr (how == launched::inlined)
        zozerar::launch<kernel>(blocks, threads, args...);
    else
        zozerar::launch(kernel, blocks, threads, args...);
}

void BM_plain_loop_scale(benchmark::State& state)
{
    float* p = device_floats();
    for (auto _ : state) {
        const float a = opaque_scale();
#pragma omp parallel for schedule(static)
        for (int i = 0; i < kCount; ++i) p[i] *= a;
        benchmark::ClobberMemory();
    }
    set_bytes(state);
}

template <launched how>
void BM_user_kernel_grid_stride_256x512(benchmark::State& state)
{
    float* p = device_floats();
    for (auto _ : state) launch_as<scale_grid_stride_kf, how>(dim3(256), dim3(512), p, kCount, opaque_scale());
    set_bytes(state);
}

template <launched how>
void BM_user_kernel_element_per_thread(benchmark::State& state)
{
    float* p = device_floats();
    const unsigned blocks = (kCount + 511) / 512;
    for (auto _ : state) launch_as<scale_per_thread_kf, how>(dim3(blocks), dim3(512), p, kCount, opaque_scale());
    set_bytes(state);
}

// The fixed cost of one launch of 256 blocks of 512 threads that do nothing,
// and that cost per emulated thread.
template <launched how>
void BM_empty_launch_256x512(benchmark::State& state)
{
    for (auto _ : state) launch_as<empty_kf, how>(dim3(256), dim3(512));
    state.counters["ns_per_thread"] = benchmark::Counter(static_cast<double>(state.iterations()) * 256 * 512,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How single launches of the inlined empty 256 x 512 grid spread: the
// median and the 99th percentile of their times, in microseconds, as
// counters. A launch that waits for a descheduled worker shows in the p99.
void BM_empty_launch_256x512_spread(benchmark::State& state)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        zozerar::launch<empty_kf>(dim3(256), dim3(512));
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// The fixed cost of one launch: a single thread, of a kernel without and with
// launch bounds.
template <void (*Kernel)()>
void BM_launch_1x1(benchmark::State& state)
{
    for (auto _ : state) zozerar::launch(Kernel, dim3(1), dim3(1));
}

}  // namespace

BENCHMARK(BM_plain_loop_scale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_user_kernel_grid_stride_256x512<launched::through_pointer>)
    ->Name("BM_user_kernel_grid_stride_256x512")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_user_kernel_grid_stride_256x512<launched::inlined>)
    ->Name("BM_user_kernel_grid_stride_256x512/inlined")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_user_kernel_element_per_thread<launched::through_pointer>)
    ->Name("BM_user_kernel_element_per_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_user_kernel_element_per_thread<launched::inlined>)
    ->Name("BM_user_kernel_element_per_thread/inlined")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_empty_launch_256x512<launched::through_pointer>)
    ->Name("BM_empty_launch_256x512")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_empty_launch_256x512<launched::inlined>)
    ->Name("BM_empty_launch_256x512/inlined")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_empty_launch_256x512_spread)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_launch_1x1<empty_kf>)->Name("BM_empty_launch_1x1")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_launch_1x1<bounded_empty_kf>)
    ->Name("BM_bounded_empty_launch_1x1")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
