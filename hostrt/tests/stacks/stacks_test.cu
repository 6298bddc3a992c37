// The stacks of emulated threads: blocks of 1,024 waiting threads on many
// workers and host threads at once run, or fail with
// cudaErrorLaunchOutOfResources, and never abort; the process's memory map
// stays bounded after them; an address-space limit is a clean failure too;
// the stack size is the current device's cudaLimitStackSize, and a kernel
// that overflows a small stack is a clean fault. Run with OMP_NUM_THREADS=64
// (tests/CMakeLists.txt).
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <chrono>
#include <unistd.h>
#include <vector>

#include "sanitizers.hpp"  // the runtime's own: REZIRAVE2_ASAN, REZIRAVE2_TSAN

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

constexpr unsigned kBlockThreads = 1024;

// Every thread waits at two barriers: the block needs a stack per thread.
__global__ void reverse_in_block_kf(int* out)
{
    __shared__ int s[kBlockThreads];
    const unsigned t = threadIdx.x;
    s[t] = static_cast<int>(blockIdx.x * blockDim.x + t);
    __syncthreads();
    const int mirrored = s[blockDim.x - 1 - t];
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = mirrored;
}

__global__ void no_wait_kf(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = 1; }

std::vector<int> reversed_blocks(unsigned blocks)
{
    std::vector<int> expected(std::size_t{blocks} * kBlockThreads);
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < kBlockThreads; ++t)
            expected[b * kBlockThreads + t] = static_cast<int>(b * kBlockThreads + kBlockThreads - 1 - t);
    return expected;
}

std::size_t memory_mappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

std::size_t max_map_count()
{
    std::ifstream f("/proc/sys/vm/max_map_count");
    std::size_t v = 65530;
    f >> v;
    return v;
}

// What one host thread's launch gave: its error and whether its output is right.
struct launch_result {
    cudaError_t error = cudaSuccess, synchronised = cudaSuccess;
    bool right = false;
};

// `check`: compares the output, which needs memory of the host.
launch_result launch_reversal(unsigned blocks, bool check = true)
{
    DeviceBuffer<int> out(std::size_t{blocks} * kBlockThreads);
    zozerar::launch(reverse_in_block_kf, dim3(blocks), dim3(kBlockThreads), out.get());
    launch_result r;
    r.error = cudaGetLastError();
    r.synchronised = cudaDeviceSynchronize();
    r.right = check && out.to_host() == reversed_blocks(blocks);
    return r;
}

// The calling host thread's OpenMP team, and each worker's own context,
// made by a launch that never waits: the baseline of the map.
void warm_up(unsigned blocks)
{
    DeviceBuffer<int> out(std::size_t{blocks} * kBlockThreads);
    zozerar::launch(no_wait_kf, dim3(blocks), dim3(kBlockThreads), out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// Host threads that the test steps through phases together: each runs a
// phase, then waits until the test has looked and lets them on.
class phase_gate {
public:
    explicit phase_gate(unsigned threads) : threads_(threads) {}
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        const unsigned phase = phase_;
        if (++arrived_ == threads_) changed_.notify_all();
        changed_.wait(guard, [&] { return phase_ != phase; });
    }
    void wait_for_all()
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return arrived_ == threads_; });
    }
    void let_on()
    {
        std::lock_guard<std::mutex> guard(lock_);
        arrived_ = 0;
        ++phase_;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    unsigned threads_, arrived_ = 0, phase_ = 0;
};

struct WaitingCase {
    const char* name;
    unsigned host_threads;
    std::size_t budget;  // 0: the default
    bool may_run_out;    // a launch may fail with cudaErrorLaunchOutOfResources
    unsigned blocks_per_worker;
};

void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }

class WaitingBlocks : public testing::TestWithParam<WaitingCase> {};

// Blocks of 1,024 waiting threads on every worker (64 of them), from one
// host thread or eight at once: each launch runs every block, or fails with
// cudaErrorLaunchOutOfResources, which is not sticky. Afterwards the stacks
// kept for the next launch are within the budget, and the map has grown by
// at most two mappings each.
TEST_P(WaitingBlocks, RunOrFailCleanlyAndLeaveTheMapBounded)
{
    const WaitingCase& c = GetParam();
#if defined(REZIRAVE2_TSAN)
    if (c.budget == 0 && c.host_threads * kBlockThreads > 4096)
        GTEST_SKIP() << "ThreadSanitizer counts each context's fiber as a thread, and stops at 8,128";
#endif
    LeakCheck leaks;
    hostrt::set_stack_budget(c.budget);
    const unsigned workers = static_cast<unsigned>(hostrt::worker_count());
#if defined(REZIRAVE2_TSAN)
    const unsigned blocks = workers;
#else
    const unsigned blocks = c.blocks_per_worker * workers;
#endif
    // Each host thread warms up, launches, and lives on until the map has
    // been read after the launches: a thread that ends takes its team with it.
    phase_gate gate(c.host_threads);
    std::vector<launch_result> results(c.host_threads);
    std::vector<std::thread> threads;
    for (unsigned h = 0; h < c.host_threads; ++h)
        threads.emplace_back([&gate, &results, h, blocks] {
            warm_up(blocks);
            gate.arrive_and_wait();
            results[h] = launch_reversal(blocks);
            gate.arrive_and_wait();
        });
    gate.wait_for_all();
    const std::size_t before = memory_mappings();
    gate.let_on();
    gate.wait_for_all();
    const std::size_t after = memory_mappings();
    gate.let_on();
    for (auto& t : threads) t.join();

    for (unsigned h = 0; h < c.host_threads; ++h) {
        SCOPED_TRACE(testing::Message() << "host thread " << h);
        const launch_result& r = results[h];
        EXPECT_EQ(r.synchronised, cudaSuccess) << "running out of stacks is not sticky";
        if (r.error == cudaErrorLaunchOutOfResources && c.may_run_out) continue;
        EXPECT_EQ(r.error, cudaSuccess) << cudaGetErrorString(r.error);
        EXPECT_TRUE(r.right) << "a block ran wrong or not at all";
    }
    EXPECT_LE(hostrt::stacks_held(), hostrt::stack_budget());
#if !defined(REZIRAVE2_TSAN)  // where each context's fiber maps ThreadSanitizer's own state besides
    EXPECT_LE(after, before + 2 * hostrt::stacks_held()) << "mappings before: " << before;
#endif
    EXPECT_LT(after, max_map_count() / 2);
}

// The default budget holds the stacks of 16 such blocks at once; a budget
// of one and a half blocks makes the workers and host threads take turns.
INSTANTIATE_TEST_SUITE_P(
    Launches, WaitingBlocks,
    testing::Values(WaitingCase{"OneHostThread", 1, 0, false, 4}, WaitingCase{"EightHostThreads", 8, 0, false, 4},
                    WaitingCase{"EightHostThreadsTakingTurns", 8, kBlockThreads * 3 / 2, false, 1}),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// A block that needs more stacks than the whole budget fails its launch at
// its first wait, with a line on stderr; the device is not poisoned, and the
// same launch runs once the budget allows it.
TEST(StackBudget, ABlockThatNeedsMoreThanTheBudgetFailsItsLaunchOnly)
{
    LeakCheck leaks;
    hostrt::set_stack_budget(kBlockThreads - 1);
    testing::internal::CaptureStderr();
    const launch_result refused = launch_reversal(3);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.error, cudaErrorLaunchOutOfResources);
    EXPECT_EQ(refused.synchronised, cudaSuccess);
    EXPECT_NE(printed.find("cudaErrorLaunchOutOfResources"), std::string::npos) << printed;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error was the launch's, read once";

    hostrt::set_stack_budget(kBlockThreads);
    const launch_result ran = launch_reversal(3);
    EXPECT_EQ(ran.error, cudaSuccess);
    EXPECT_TRUE(ran.right);
}

// Workers keep their stacks from one launch to the next, and return them to
// the system once they have had nothing to run for a second; the launching
// thread keeps at most a block's worth. Then a launch maps them again.
TEST(StackBudget, IdleWorkersReturnTheirStacks)
{
    LeakCheck leaks;
    const unsigned blocks = 4 * static_cast<unsigned>(hostrt::worker_count());
    ASSERT_TRUE(launch_reversal(blocks).right);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hostrt::stacks_held() > kBlockThreads && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(hostrt::stacks_held(), kBlockThreads) << "the idle workers' stacks stayed mapped";
    EXPECT_TRUE(launch_reversal(blocks).right);
}

// Under a limit on address space that leaves no room for a block's stacks,
// the launch fails with cudaErrorLaunchOutOfResources instead of aborting.
// In a child process (a death test re-runs this test alone), whose workers
// exist before the limit is set.
TEST(StackBudgetDeathTest, AnAddressSpaceLimitFailsTheLaunchCleanly)
{
#if defined(REZIRAVE2_ASAN) || defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << "a sanitizer's own allocator needs address space beyond any limit set here";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is this program run again. With one malloc arena its workers
    // share the first: each new arena reserves 64 MiB of address space, which
    // a worker taking its first block under the limit could not get.
    setenv("MALLOC_ARENA_MAX", "1", 1);
    EXPECT_EXIT(
        {
            const unsigned blocks = static_cast<unsigned>(hostrt::worker_count());
            warm_up(blocks);
            std::ifstream status("/proc/self/status");
            std::size_t vm_kib = 0;
            for (std::string key; status >> key;) {
                if (key == "VmSize:") {
                    status >> vm_kib;
                    break;
                }
            }
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = (vm_kib + 32 * 1024) * 1024;  // 32 MiB more: not 1,024 stacks
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
            const launch_result r = launch_reversal(blocks, false);
            _exit(r.error == cudaErrorLaunchOutOfResources && r.synchronised == cudaSuccess ? 0 : 1);
        },
        testing::ExitedWithCode(0), "cudaErrorLaunchOutOfResources");
}

// ---- the stack size limit

TEST(StackSizeLimit, RoundsUpRefusesTooMuchAndIsPerDevice)
{
    LeakCheck leaks;
    std::size_t bytes = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&bytes, cudaLimitStackSize), cudaSuccess);
    const std::size_t initial = bytes;
    EXPECT_EQ(initial, 64u * 1024);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const struct {
        std::size_t request;
        cudaError_t code;
        std::size_t reads;  // what cudaDeviceGetLimit reads after it
    } cases[] = {
        {256 * 1024, cudaSuccess, 256 * 1024},
        {100000, cudaSuccess, (100000 + page - 1) / page * page},
        {1, cudaSuccess, 16 * 1024},
        {0, cudaSuccess, 16 * 1024},
        {512 * 1024, cudaSuccess, 512 * 1024},
        {512 * 1024 + 1, cudaErrorInvalidValue, 512 * 1024},
        {SIZE_MAX, cudaErrorInvalidValue, 512 * 1024},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request);
        EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, k.request), k.code);
        EXPECT_EQ(cudaGetLastError(), k.code);
        ASSERT_EQ(cudaDeviceGetLimit(&bytes, cudaLimitStackSize), cudaSuccess);
        EXPECT_EQ(bytes, k.reads);
    }
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitDevRuntimeSyncDepth, 4096), cudaErrorUnsupportedLimit);
    EXPECT_EQ(cudaDeviceGetLimit(&bytes, cudaLimitDevRuntimeSyncDepth), cudaErrorUnsupportedLimit);
    EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
    cudaGetLastError();

    // Another device keeps its own; a reset restores the default.
    hostrt::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetLimit(&bytes, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(bytes, initial);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetLimit(&bytes, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(bytes, initial);
}

// A 32 KiB frame: too deep for the smallest stack, well within the default.
// Thread 1 takes it after a barrier, on a context of the block's own; the
// thread of block 0 without one, on the worker's first context.
__device__ __attribute__((noinline)) int deep_frame(int seed)
{
    volatile char frame[32 * 1024];
    frame[0] = static_cast<char>(seed);
    frame[sizeof frame - 1] = static_cast<char>(seed + 1);
    return frame[0] + frame[sizeof frame - 1];
}

__global__ void deep_frame_kf(int* out, int after_barrier)
{
    if (after_barrier != 0) __syncthreads();
    if (threadIdx.x == 1) out[blockIdx.x] = deep_frame(static_cast<int>(blockIdx.x));
}

TEST(StackSizeLimit, AKernelThatOverflowsASmallStackIsACleanFault)
{
#if defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << "under ThreadSanitizer the host runtime leaves a kernel's signals alone";
#endif
    for (int after_barrier : {0, 1}) {
        SCOPED_TRACE(after_barrier != 0 ? "after a barrier" : "in launch order");
        LeakCheck leaks;
        int* out = nullptr;  // left to the reset
        ASSERT_EQ(cudaMalloc(&out, 4 * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 16 * 1024), cudaSuccess);
        testing::internal::CaptureStderr();
        zozerar::launch(deep_frame_kf, dim3(4), dim3(32), out, after_barrier);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorHardwareStackError);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("stack overflow"), std::string::npos) << printed;

        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);  // and the default stack size again
        DeviceBuffer<int> again(4);
        zozerar::launch(deep_frame_kf, dim3(4), dim3(32), again.get(), after_barrier);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(again.to_host(), (std::vector<int>{1, 3, 5, 7}));
    }
}

}  // namespace
