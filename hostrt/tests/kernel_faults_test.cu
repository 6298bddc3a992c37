// Faults inside a kernel on the host runtime: each becomes its launch's sticky
// error with one line on stderr, the grid stops, and the process lives on;
// after cudaDeviceReset the device runs kernels again on the same workers.
// Faults in host code end the process as they always did.
#undef NDEBUG  // the kernels' and the host's asserts are under test
#include <cassert>

#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sanitizers.hpp"  // the runtime's own: REZIRAVE2_ASAN, REZIRAVE2_TSAN

// The kernels below fault in the processor on purpose. Under
// UndefinedBehaviorSanitizer its checks would report the null store and the
// division themselves and end the process (as a user of that build asks);
// these opt out so that the processor's fault is what gets tested.
#define HARDWARE_FAULT __attribute__((no_sanitize("null", "integer-divide-by-zero")))

// Outside the anonymous namespace: the assert message names the kernel, and
// GCC and Clang spell an anonymous namespace differently.
namespace kernel_faults_test {

// The one thread of the grid that faults, in every kernel here.
constexpr unsigned kFaultBlock = 1, kFaultThread = 5;
const dim3 kGrid(3), kBlock(8);

__device__ bool faulting_thread() { return blockIdx.x == kFaultBlock && threadIdx.x == kFaultThread; }

__global__ void HARDWARE_FAULT store_kf(int* p)
{
    if (faulting_thread()) *p = 1;
}

__device__ __attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth == 0) return pad[0];
    return recurse(depth - 1) + pad[0];
}

__global__ void recursion_kf(int* out, int depth)
{
    if (faulting_thread()) *out = recurse(depth);
}

// A frame larger than the whole stack: with stack clash protection its pages
// are probed from the top, so the first probe past the stack is on the guard page.
__device__ __attribute__((noinline)) int big_frame()
{
    volatile char big[640 * 1024];
    big[0] = 1;
    return big[0];
}

__global__ void big_frame_kf(int* out)
{
    if (faulting_thread()) *out = big_frame();
}

__global__ void assert_kf(int bad)
{
    const int me = static_cast<int>(blockIdx.x * 100 + threadIdx.x);
    assert(me != bad);
}
constexpr unsigned kAssertLine = __LINE__ - 2;

__global__ void throw_runtime_error_kf()
{
    if (faulting_thread()) throw std::runtime_error("the kernel's own words");
}

__global__ void throw_int_kf()
{
    if (faulting_thread()) throw 42;
}

__global__ void HARDWARE_FAULT divide_kf(int* out, int divisor)
{
    if (faulting_thread()) *out = 100 / divisor;
}

__global__ void trap_kf()
{
    if (faulting_thread()) __builtin_trap();
}

#if defined(__x86_64__)
__global__ void illegal_instruction_kf()
{
    if (faulting_thread()) asm volatile(".byte 0x0f, 0xb9, 0xc0");  // ud1 %eax, %eax: undefined, not the trap
}
#endif

// Waits for a flag that no thread sets, reading it through a volatile
// pointer: a spin the runtime cannot see.
__global__ void volatile_spin_kf(int* flag)
{
    if (faulting_thread())
        while (*static_cast<volatile int*>(flag) == 0) {
        }
}

// Counts how often each thread ran: the device works after the reset.
__global__ void count_kf(int* hits) { hits[blockIdx.x * blockDim.x + threadIdx.x] += 1; }

}  // namespace kernel_faults_test

namespace {

using namespace kernel_faults_test;
namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

std::string where() { return "hostrt: kernel fault in block (1,0,0), thread (5,0,0): "; }

#if defined(__x86_64__)
// An address with nothing mapped at it, ever: on x86-64 Linux the last page
// below 2^47 lies past the end of a process's address space (a hole once
// unmapped could be taken by any mapping made since, a worker's stack say).
int* unmapped_address() { return reinterpret_cast<int*>(std::uintptr_t{0x7ffffffff000}); }
#endif

int* freed_device_block()
{
    int* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    return p;
}

// A device int that the kernel may write; left to the reset to free.
int* device_int()
{
    int* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, sizeof(int)), cudaSuccess);
    return p;
}

struct FaultCase {
    const char* name;
    void (*launch)();
    cudaError_t code;
    std::string message;              // a part of what the fault prints on stderr
    const char* tsan_skip = nullptr;  // why the case cannot run under ThreadSanitizer, if it cannot
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Under ThreadSanitizer the runtime leaves these signals alone (see
// prepare_kernel_faults).
const char* const kTsanSignals = "ThreadSanitizer expects a signal's handler to return, and a kernel's fault switches "
                                 "stacks out of it: under it the host runtime installs no handler";

const std::vector<FaultCase>& fault_cases()
{
    static const std::vector<FaultCase> cases = {
        {"NullStore", [] { zozerar::launch(store_kf, kGrid, kBlock, static_cast<int*>(nullptr)); },
         cudaErrorIllegalAddress, where() + "illegal memory access (SIGSEGV) at address 0x0: cudaErrorIllegalAddress",
         kTsanSignals},
        {"FreedDevicePointerStore", [] { zozerar::launch(store_kf, kGrid, kBlock, freed_device_block()); },
         cudaErrorIllegalAddress, where() + "illegal memory access (SIGSEGV) at address 0x", kTsanSignals},
#if defined(__x86_64__)
        {"UnmappedAddressStore", [] { zozerar::launch(store_kf, kGrid, kBlock, unmapped_address()); },
         cudaErrorIllegalAddress, where() + "illegal memory access (SIGSEGV) at address 0x", kTsanSignals},
#endif
        {"StackOverflowByRecursion", [] { zozerar::launch(recursion_kf, kGrid, kBlock, device_int(), 1 << 20); },
         cudaErrorHardwareStackError, where() + "stack overflow", kTsanSignals},
        {"FrameLargerThanTheStack", [] { zozerar::launch(big_frame_kf, kGrid, kBlock, device_int()); },
         cudaErrorHardwareStackError, where() + "stack overflow", kTsanSignals},
        {"Assert",
         [] { zozerar::launch(assert_kf, kGrid, kBlock, static_cast<int>(kFaultBlock * 100 + kFaultThread)); },
         cudaErrorAssert,
         std::string(__FILE__) + ":" + std::to_string(kAssertLine) +
             ": void kernel_faults_test::assert_kf(int): block: [1,0,0], thread: [5,0,0] Assertion `me != bad` "
             "failed.\n"},
        {"ThrownStdException", [] { zozerar::launch(throw_runtime_error_kf, kGrid, kBlock); }, cudaErrorLaunchFailure,
         where() + "the kernel threw a C++ exception of type std::runtime_error: the kernel's own words: "
                   "cudaErrorLaunchFailure (719)"},
        {"ThrownInt", [] { zozerar::launch(throw_int_kf, kGrid, kBlock); }, cudaErrorLaunchFailure,
         where() + "the kernel threw a C++ exception of type int: cudaErrorLaunchFailure (719)"},
        {"IntegerDivisionByZero", [] { zozerar::launch(divide_kf, kGrid, kBlock, device_int(), 0); },
         cudaErrorLaunchFailure, where() + "integer division by zero or overflow (SIGFPE)", kTsanSignals},
        {"UnseenSpin",
         [] {
             hostrt::set_watchdog_timeout(std::chrono::milliseconds(100));
             zozerar::launch(volatile_spin_kf, kGrid, kBlock, device_int());
         },
         cudaErrorLaunchTimeout,
         where() + "ran for 100 ms without coming back to the runtime while its block has other threads",
         "the watchdog stops the thread with a signal, which ThreadSanitizer does not let switch stacks"},
        {"Trap", [] { zozerar::launch(trap_kf, kGrid, kBlock); }, cudaErrorLaunchFailure,
         where() + "trap (SIGILL on ud2, as __builtin_trap)", kTsanSignals},
#if defined(__x86_64__)
        {"IllegalInstruction", [] { zozerar::launch(illegal_instruction_kf, kGrid, kBlock); },
         cudaErrorIllegalInstruction, where() + "illegal instruction (SIGILL)", kTsanSignals},
#endif
    };
    return cases;
}

class KernelFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
#if defined(REZIRAVE2_TSAN)
        if (GetParam().tsan_skip != nullptr) GTEST_SKIP() << GetParam().tsan_skip;
#endif
    }
};

// Each fault, in each order of a block's threads (in launch order the thread
// runs inside the launch-order loop; out of it, on the block scheduler), twice
// on the same workers: the second time their contexts have been restarted and
// their signal stacks are still set.
TEST_P(KernelFault, IsStickyUntilResetAndTheDeviceWorksAfter)
{
    const FaultCase& c = GetParam();
    const struct {
        hostrt::thread_order order;
        unsigned long long seed;
    } orders[] = {
        {hostrt::thread_order::forward, 0}, {hostrt::thread_order::reverse, 0}, {hostrt::thread_order::shuffled, 7}};
    for (const auto& o : orders) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(o.order) << ", round " << round);
            LeakCheck leaks;
            hostrt::set_thread_order(o.order, o.seed);
            testing::internal::CaptureStderr();
            c.launch();
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch itself succeeds";
            const cudaError_t code = cudaDeviceSynchronize();
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(code, c.code) << cudaGetErrorString(code);
            EXPECT_NE(printed.find(c.message), std::string::npos) << "stderr was: " << printed;
            EXPECT_EQ(cudaGetLastError(), c.code) << "the error is sticky";
            EXPECT_EQ(cudaDeviceSynchronize(), c.code);

            EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
            rezirave2_test::DeviceBuffer<int> hits(kGrid.x * kBlock.x);
            zozerar::launch(count_kf, kGrid, kBlock, hits.get());
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(hits.to_host(), std::vector<int>(kGrid.x * kBlock.x, 1)) << "the device works after the reset";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachKind, KernelFault, testing::ValuesIn(fault_cases()),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The 640 KiB frame stops on its own stack's guard page: a thread waiting at
// the barrier keeps every byte of its frame.
__global__ void big_frame_beside_a_waiting_thread_kf(int* out, volatile unsigned char** waiting_frame)
{
    if (threadIdx.x == 1) {
        volatile unsigned char mine[4096];
        for (unsigned i = 0; i < sizeof mine; ++i) mine[i] = static_cast<unsigned char>(i * 7 + 1);
        *waiting_frame = mine;
        __syncthreads();
        *out = mine[100];
    } else {
        __syncthreads();
        *out = big_frame();
    }
}

TEST(KernelFaults, AFrameLargerThanTheStackLeavesTheNeighbouringStackAlone)
{
#if defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << kTsanSignals;
#endif
    LeakCheck leaks;
    volatile unsigned char** waiting_frame = nullptr;
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&waiting_frame), sizeof *waiting_frame), cudaSuccess);
    *waiting_frame = nullptr;
    testing::internal::CaptureStderr();
    zozerar::launch(big_frame_beside_a_waiting_thread_kf, dim3(1), dim3(2), device_int(), waiting_frame);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorHardwareStackError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("thread (0,0,0): stack overflow"), std::string::npos);
    // The waiting thread's frame, read where it was left: its stack is kept,
    // and nothing has run on it since.
    ASSERT_NE(*waiting_frame, nullptr);
    for (unsigned i = 0; i < 4096; ++i)
        ASSERT_EQ((*waiting_frame)[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// Once a block faults, the rest of it does not run, nor do the blocks its
// worker has not begun. Block 0 faults in its first thread; the launching
// thread takes the first part of the grid, blocks [0, blocks / parts), and
// a grid is cut into 16 parts per worker. (Other workers' parts may well run
// before the fault is seen, as other blocks run on a GPU.)
__global__ void HARDWARE_FAULT fault_in_block_zero_kf(int* hits)
{
    if (blockIdx.x == 0 && threadIdx.x == 0) *static_cast<volatile int*>(nullptr) = 1;
    hits[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST(KernelFaults, AFaultStopsTheGrid)
{
#if defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << kTsanSignals;
#endif
    LeakCheck leaks;
    const unsigned threads = 32, blocks = 256 * static_cast<unsigned>(hostrt::worker_count());
    int* hits = nullptr;
    ASSERT_EQ(cudaMalloc(&hits, sizeof(int) * blocks * threads), cudaSuccess);
    ASSERT_EQ(cudaMemset(hits, 0, sizeof(int) * blocks * threads), cudaSuccess);
    testing::internal::CaptureStderr();
    zozerar::launch(fault_in_block_zero_kf, dim3(blocks), dim3(threads), hits);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    testing::internal::GetCapturedStderr();
    // Device memory is host memory here: look without a runtime call.
    const std::size_t first_part = std::size_t{blocks} / (16 * hostrt::worker_count());
    const std::vector<int> ran(hits, hits + first_part * threads);
    EXPECT_EQ(ran, std::vector<int>(ran.size(), 0)) << "the faulting block went on, or its worker began another";
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// A fault poisons its own device only: another host thread that runs kernels
// on another device meanwhile sees none of it.
TEST(KernelFaults, AnotherThreadOnAnotherDeviceIsUnaffected)
{
#if defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << kTsanSignals;
#endif
    LeakCheck leaks;
    hostrt::set_device_count(2);
    std::atomic<bool> done{false};
    cudaError_t other = cudaSuccess;
    std::vector<int> other_hits;
    std::thread neighbour([&] {
        cudaSetDevice(1);
        rezirave2_test::DeviceBuffer<int> hits(kGrid.x * kBlock.x);
        int rounds = 0;
        while (!done.load() || rounds < 3) {
            zozerar::launch(count_kf, kGrid, kBlock, hits.get());
            ++rounds;
        }
        other = cudaDeviceSynchronize();
        other_hits = hits.to_host();
        for (int& h : other_hits) h -= rounds;
    });
    for (int i = 0; i < 5; ++i) {
        testing::internal::CaptureStderr();
        zozerar::launch(store_kf, kGrid, kBlock, static_cast<int*>(nullptr));
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    }
    done.store(true);
    neighbour.join();
    EXPECT_EQ(other, cudaSuccess);
    EXPECT_EQ(other_hits, std::vector<int>(kGrid.x * kBlock.x, 0)) << "every launch on device 1 ran every thread";
}

// A host thread that has an alternate signal stack of its own keeps it: the
// kernel's fault is handled on it.
TEST(KernelFaults, AUsersAlternateSignalStackIsKept)
{
#if defined(REZIRAVE2_TSAN)
    GTEST_SKIP() << kTsanSignals;
#endif
    LeakCheck leaks;
    std::thread([] {
        std::vector<char> mine(256 * 1024);
        stack_t set{};
        set.ss_sp = mine.data();
        set.ss_size = mine.size();
        ASSERT_EQ(sigaltstack(&set, nullptr), 0);
        testing::internal::CaptureStderr();
        zozerar::launch(store_kf, dim3(kFaultBlock + 1), dim3(kFaultThread + 1), static_cast<int*>(nullptr));
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        testing::internal::GetCapturedStderr();
        stack_t now{};
        ASSERT_EQ(sigaltstack(nullptr, &now), 0);
        EXPECT_EQ(now.ss_sp, mine.data());
        EXPECT_EQ(now.ss_size, mine.size());
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }).join();
}

// ---- host code: unchanged once a kernel has run and the handlers are in

void launch_once()
{
    rezirave2_test::DeviceBuffer<int> hits(kGrid.x * kBlock.x);
    zozerar::launch(count_kf, kGrid, kBlock, hits.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

HARDWARE_FAULT __attribute__((noinline)) void host_store(int* p) { *static_cast<volatile int*>(p) = 1; }

int* volatile host_null = nullptr;

TEST(KernelFaultsDeathTest, HostCodesFaultsEndTheProcessAsBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LeakCheck leaks;
    launch_once();
    EXPECT_DEATH(
        {
            launch_once();
            int v = 0;
            assert(v != 0);
        },
        "Assertion `v != 0' failed\\.");
#if defined(REZIRAVE2_ASAN)
    EXPECT_DEATH(
        {
            launch_once();
            host_store(host_null);
        },
        "AddressSanitizer: SEGV");
#elif defined(REZIRAVE2_TSAN)
    EXPECT_DEATH(
        {
            launch_once();
            host_store(host_null);
        },
        "");
#else
    EXPECT_EXIT(
        {
            launch_once();
            host_store(host_null);
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(
        {
            launch_once();
            raise(SIGILL);
        },
        testing::KilledBySignal(SIGILL), "");
#endif
}

}  // namespace
