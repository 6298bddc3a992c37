// Faults of block-level kernels that the host backend shows: a missing
// barrier (the kernel's results change with the order of its threads), a
// launch asking for more dynamic shared memory than a block has, a block whose
// threads wait for each other, and a spin-wait that never ends.
#include "test_support.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = rezirave2_test::hostrt;

constexpr int kReverseBlock = 128;

// Reverses each block's slice of `in` through shared memory. The block first
// clears the array (and waits), so that a read of a slot not yet written
// gives 0 rather than stale memory. Without the barrier between the stores
// and the loads, a thread may read its mirror slot before the mirror thread
// has stored it.
template <bool Barrier>
__global__ void reverse_block_kf(const int* in, int* out)
{
    __shared__ int s[kReverseBlock];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * kReverseBlock + t;
    s[t] = 0;
    __syncthreads();
    s[t] = in[i];
    if constexpr (Barrier) __syncthreads();
    out[i] = s[kReverseBlock - 1 - t];
}

std::vector<int> run_reversal(void (*kernel)(const int*, int*), const std::vector<int>& values,
                              hostrt::thread_order order, unsigned long long seed = 0)
{
    hostrt::set_thread_order(order, seed);
    DeviceBuffer<int> in(values);
    DeviceBuffer<int> out(values.size());
    zozerar::launch(kernel, dim3(static_cast<unsigned>(values.size() / kReverseBlock)), dim3(kReverseBlock),
                    static_cast<const int*>(in.get()), out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return out.to_host();
}

TEST(ThreadOrderChecks, AMissingBarrierMakesTheResultDependOnTheOrder)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const int n = 4 * kReverseBlock;
    std::vector<int> values, reversed;
    for (int i = 0; i < n; ++i) values.push_back(i + 1);  // no 0, which would hide an unwritten slot
    for (int i = 0; i < n; ++i)
        reversed.push_back(
            values[static_cast<std::size_t>(i - i % kReverseBlock + kReverseBlock - 1 - i % kReverseBlock)]);
    const struct {
        const char* name;
        void (*kernel)(const int*, int*);
        bool depends_on_order;
    } cases[] = {
        {"without the barrier", reverse_block_kf<false>, true},
        {"with the barrier", reverse_block_kf<true>, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> forward = run_reversal(c.kernel, values, hostrt::thread_order::forward);
        const std::vector<int> reverse = run_reversal(c.kernel, values, hostrt::thread_order::reverse);
        const std::vector<int> shuffled = run_reversal(c.kernel, values, hostrt::thread_order::shuffled, 2024);
        if (c.depends_on_order) {
            EXPECT_NE(forward, reverse);
            EXPECT_NE(forward, shuffled);
        } else {
            EXPECT_EQ(forward, reversed);
            EXPECT_EQ(reverse, reversed);
            EXPECT_EQ(shuffled, reversed);
        }
    }
}

// Stores into the last byte of the block's dynamic shared memory and reads
// it back, so that a launch that ran shows in ran[blockIdx.x].
__global__ void last_shared_byte_kf(std::size_t bytes, int* ran)
{
    REZIRAVE2_DYNAMIC_SHARED(unsigned char, storage);
    if (threadIdx.x == 0) storage[bytes - 1] = 7;
    __syncthreads();
    if (threadIdx.x == blockDim.x - 1) ran[blockIdx.x] = storage[bytes - 1];
}

TEST(DynamicSharedMemory, MoreThanABlockHasIsRefusedAtLaunch)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const struct {
        std::size_t bytes;
        cudaError_t launch;
        int ran;
    } cases[] = {
        {48 * 1024, cudaSuccess, 7},
        {48 * 1024 + 1, cudaErrorInvalidValue, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
        DeviceBuffer<int> ran(2);
        zozerar::launch_shared(c.bytes, nullptr, last_shared_byte_kf, dim3(2), dim3(64), c.bytes, ran.get());
        EXPECT_EQ(cudaGetLastError(), c.launch);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a refused launch is not a sticky error";
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(ran.to_host(), std::vector<int>(2, c.ran));
    }
}

// Thread 63 waits at the barrier, which the rest of its warp never reaches:
// they wait at __syncwarp for thread 63. Nothing can go on, and on a GPU the
// block would hang.
__global__ void crossed_waits_kf(int* out)
{
    const int t = static_cast<int>(threadIdx.x);
    if (t == 63)
        __syncthreads();
    else if (t >= 32)
        __syncwarp();
    else
        __syncthreads();
    out[t] = t;
}

// Thread 0 waits for a flag that no thread sets, polling with an atomic.
__global__ void endless_spin_kf(int* flag, int* out)
{
    if (threadIdx.x == 0)
        while (atomicAdd(flag, 0) == 0) {
        }
    out[threadIdx.x] = 1;
}

TEST(BlockFaults, ABlockThatCannotGoOnIsAStickyFaultUntilTheDeviceIsReset)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const struct {
        const char* name;
        void (*kernel)(int*, int*);
        cudaError_t fault;
        const char* message;
    } cases[] = {
        {"a barrier and a warp operation that wait for each other", nullptr, cudaErrorLaunchFailure,
         "hostrt: kernel fault in block (0,0,0): no thread can go on; 33 thread(s) wait at __syncthreads (the first "
         "thread (0,0,0)), 0 have exited; warp 1: lanes 0x7fffffff wait at a warp operation for lanes 0x80000000"},
        {"a spin on a flag that nothing sets", endless_spin_kf, cudaErrorLaunchTimeout,
         "hostrt: kernel fault in block (0,0,0): 1 thread(s), the first thread (0,0,0), have spun for 50 ms with no "
         "thread of the block making progress (cudaErrorLaunchTimeout)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostrt::set_spin_timeout(std::chrono::milliseconds(50));
        {
            DeviceBuffer<int> flag(1);
            DeviceBuffer<int> out(64);
            testing::internal::CaptureStderr();
            if (c.kernel != nullptr)
                zozerar::launch(c.kernel, dim3(1), dim3(64), flag.get(), out.get());
            else
                zozerar::launch(crossed_waits_kf, dim3(1), dim3(64), out.get());
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the launch itself is valid";
            EXPECT_EQ(cudaDeviceSynchronize(), c.fault);
            EXPECT_EQ(cudaGetLastError(), c.fault);
            EXPECT_EQ(cudaDeviceSynchronize(), c.fault) << "the fault stays until a reset";
        }  // freeing the buffers fails on the poisoned device; the reset releases them
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> values(kReverseBlock);
        for (int i = 0; i < kReverseBlock; ++i) values[static_cast<std::size_t>(i)] = i;
        const std::vector<int> expected(values.rbegin(), values.rend());
        EXPECT_EQ(run_reversal(reverse_block_kf<true>, values, hostrt::thread_order::forward), expected)
            << "the device runs kernels again after the reset";
    }
}

#if !defined(__CUDACC__)
// Host code only: a GPU kernel cannot call the host's launch. Each thread
// tries to launch a child grid and records what its launch returned.
__global__ void child_kf(int* ran) { *ran = 1; }

__global__ void launching_parent_kf(int* ran, int* codes)
{
    zozerar::launch(child_kf, dim3(1), dim3(1), ran);
    codes[threadIdx.x] = cudaGetLastError();
}

TEST(NestedLaunch, FromInsideAKernelIsRefusedAndTheParentRuns)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<int> ran(1);
    DeviceBuffer<int> codes(32);
    zozerar::launch(launching_parent_kf, dim3(1), dim3(32), ran.get(), codes.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ran.to_host()[0], 0) << "the child grid must not run";
    EXPECT_EQ(codes.to_host(), std::vector<int>(32, cudaErrorNotSupported));
}
#endif

}  // namespace
