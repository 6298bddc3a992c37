// What a cudaMalloc and cudaFree pair costs, by size: each device allocation
// is a mapping of its own, whose addresses cudaFree keeps reserved for a
// while, then unmaps. The pair also writes the block's first byte, as a
// user's first store would, so that the cost of the first touch of a page is
// counted with it.
#include "bench_support.hpp"

namespace {

void BM_malloc_free(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = nullptr;
        if (cudaMalloc(&p, bytes) != cudaSuccess) {
            state.SkipWithError("cudaMalloc failed");
            break;
        }
        *static_cast<volatile char*>(p) = 1;
        benchmark::DoNotOptimize(p);
        cudaFree(p);
    }
}

BENCHMARK(BM_malloc_free)->Arg(256)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kNanosecond);

}  // namespace
