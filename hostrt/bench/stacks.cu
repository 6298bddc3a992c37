// What blocks of 1,024 threads that all wait cost in stacks: launches of 4
// blocks per worker whose threads meet one barrier. Besides the time per
// thread, the counters are the process's memory map after the launches:
// its mappings (lines of /proc/self/maps) and its virtual size.
#include "bench_support.hpp"

#include <fstream>
#include <omp.h>
#include <string>

namespace {

constexpr unsigned kThreads = 1024;

__global__ void one_barrier_kf(int* sink)
{
    const int arrived = __syncthreads_count(1);
    if (threadIdx.x == 0 && arrived != static_cast<int>(blockDim.x)) *sink = arrived;
}

double memory_mappings()
{
    std::ifstream maps("/proc/self/maps");
    double lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

double virtual_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        if (key == "VmSize:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
    }
    return 0;
}

void BM_barrier_blocks_of_1024(benchmark::State& state)
{
    const unsigned blocks = 4 * static_cast<unsigned>(omp_get_max_threads());
    int* sink = nullptr;
    cudaMalloc(&sink, sizeof(int));
    for (auto _ : state) zozerar::launch(one_barrier_kf, dim3(blocks), dim3(kThreads), sink);
    const cudaError_t e = cudaDeviceSynchronize();
    cudaFree(sink);
    if (cudaGetLastError() != cudaSuccess || e != cudaSuccess) state.SkipWithError("a launch failed");
    state.counters["ns_per_thread"] = benchmark::Counter(static_cast<double>(state.iterations()) * blocks * kThreads,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["mappings"] = memory_mappings();
    state.counters["vm_MiB"] = virtual_mib();
}

}  // namespace

BENCHMARK(BM_barrier_blocks_of_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
