// The worker pool that launches and host twins share: every part runs once,
// a run started from inside a run stays on its thread, and launches from
// several host threads at once share the pool without mixing their grids.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

TEST(WorkerPool, RunsEveryPartOnce)
{
    for (const long long parts : {0LL, 1LL, 2LL, 15LL, 1000LL, (1LL << 20) + 3}) {
        SCOPED_TRACE(parts);
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
        hostrt::for_each_part(parts, [&](long long p) { runs[static_cast<std::size_t>(p)].fetch_add(1); });
        long long wrong = 0;
        for (const auto& r : runs) wrong += r.load() != 1;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(WorkerPool, ARunInsideARunStaysOnItsThread)
{
    std::atomic<int> elsewhere{0}, inner{0};
    hostrt::for_each_part(64, [&](long long) {
        const std::thread::id me = std::this_thread::get_id();
        hostrt::for_each_part(8, [&](long long) {
            inner.fetch_add(1);
            if (std::this_thread::get_id() != me) elsewhere.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 64 * 8);
    EXPECT_EQ(elsewhere.load(), 0);
}

// Each launch writes its own stamp into its own buffer, through a barrier, so
// a block of one launch run with another's arguments or shape shows.
__global__ void stamp_through_barrier_kf(int* out, int stamp)
{
    __shared__ int from_thread_zero;
    if (threadIdx.x == 0) from_thread_zero = stamp;
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = from_thread_zero + static_cast<int>(blockDim.x);
}

TEST(WorkerPool, LaunchesFromSeveralHostThreadsShareIt)
{
    LeakCheck leaks;
    constexpr int kHostThreads = 8, kLaunches = 20;
    std::atomic<int> wrong{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHostThreads; ++h) {
        hosts.emplace_back([h, &wrong] {
            const unsigned blocks = 37 + 5u * static_cast<unsigned>(h), threads = 32u * (1 + h % 4);
            rezirave2_test::DeviceBuffer<int> out(std::size_t{blocks} * threads);
            for (int l = 0; l < kLaunches; ++l) {
                const int stamp = h * 1000 + l;
                zozerar::launch<stamp_through_barrier_kf>(dim3(blocks), dim3(threads), out.get(), stamp);
                if (cudaDeviceSynchronize() != cudaSuccess) wrong.fetch_add(1);
                for (const int v : out.to_host()) wrong.fetch_add(v != stamp + static_cast<int>(threads));
            }
        });
    }
    for (auto& t : hosts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
