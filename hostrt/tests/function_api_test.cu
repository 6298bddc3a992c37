// The host runtime's calls on kernels: attributes and their checks, the
// dynamic shared memory a launch may then have, per device and until a
// reset, and occupancy's exact figures.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <vector>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

__global__ void last_byte_kf(unsigned bytes, int* ran)
{
    REZIRAVE2_DYNAMIC_SHARED(unsigned char, storage);
    storage[bytes - 1] = 5;
    ran[0] = storage[bytes - 1];
}

__global__ void __launch_bounds__(128) bounded_kf(int* out) { out[threadIdx.x] = 1; }

// 1 when a launch of `bytes` of dynamic shared memory ran, 0 when it was
// refused with cudaErrorInvalidValue; -1 for anything else.
int launch_ran(unsigned bytes)
{
    DeviceBuffer<int> ran(1);
    zozerar::launch_shared(bytes, nullptr, last_byte_kf, dim3(1), dim3(1), bytes, ran.get());
    const cudaError_t e = cudaGetLastError();
    const int value = ran.to_host()[0];
    if (e == cudaSuccess && value == 5) return 1;
    if (e == cudaErrorInvalidValue && value == 0) return 0;
    return -1;
}

TEST(HostFunctionAttributes, DefaultsAndLaunchBound)
{
    LeakCheck leaks;
    const struct {
        const char* name;
        const void* kernel;
        int max_threads;
    } cases[] = {{"plain", reinterpret_cast<const void*>(last_byte_kf), 1024},
                 {"bounded", reinterpret_cast<const void*>(bounded_kf), 128}};
    for (const auto& c : cases) {
        cudaFuncAttributes a{};
        a.numRegs = 99;
        ASSERT_EQ(cudaFuncGetAttributes(&a, c.kernel), cudaSuccess) << c.name;
        EXPECT_EQ(a.maxThreadsPerBlock, c.max_threads) << c.name;
        EXPECT_EQ(a.maxDynamicSharedSizeBytes, 48 * 1024) << c.name;
        EXPECT_EQ(a.preferredShmemCarveout, -1) << c.name;
        EXPECT_EQ(a.ptxVersion, 75) << c.name;
        EXPECT_EQ(a.binaryVersion, 75) << c.name;
        EXPECT_EQ(a.numRegs, 0) << c.name;
        EXPECT_EQ(a.sharedSizeBytes + a.localSizeBytes + a.constSizeBytes, 0u) << c.name;
    }
}

TEST(HostFunctionAttributes, SettingsAreCheckedAndRefusalsChangeNothing)
{
    LeakCheck leaks;
    const struct {
        cudaFuncAttribute attr;
        int value;
        cudaError_t code;
    } cases[] = {
        {cudaFuncAttributeMaxDynamicSharedMemorySize, 0, cudaSuccess},
        {cudaFuncAttributeMaxDynamicSharedMemorySize, 65536, cudaSuccess},
        {cudaFuncAttributeMaxDynamicSharedMemorySize, 65537, cudaErrorInvalidValue},
        {cudaFuncAttributeMaxDynamicSharedMemorySize, -1, cudaErrorInvalidValue},
        {cudaFuncAttributePreferredSharedMemoryCarveout, cudaSharedmemCarveoutMaxL1, cudaSuccess},
        {cudaFuncAttributePreferredSharedMemoryCarveout, cudaSharedmemCarveoutMaxShared, cudaSuccess},
        {cudaFuncAttributePreferredSharedMemoryCarveout, 101, cudaErrorInvalidValue},
        {cudaFuncAttributePreferredSharedMemoryCarveout, -2, cudaErrorInvalidValue},
        {cudaFuncAttributeRequiredClusterWidth, 2, cudaErrorInvalidValue},
        {cudaFuncAttributeMax, 0, cudaErrorInvalidValue},
    };
    int shared = 48 * 1024, carveout = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << c.attr << " = " << c.value);
        EXPECT_EQ(cudaFuncSetAttribute(last_byte_kf, c.attr, c.value), c.code);
        EXPECT_EQ(cudaGetLastError(), c.code);
        if (c.code == cudaSuccess && c.attr == cudaFuncAttributeMaxDynamicSharedMemorySize) shared = c.value;
        if (c.code == cudaSuccess && c.attr == cudaFuncAttributePreferredSharedMemoryCarveout) carveout = c.value;
        cudaFuncAttributes a{};
        ASSERT_EQ(cudaFuncGetAttributes(&a, last_byte_kf), cudaSuccess);
        EXPECT_EQ(a.maxDynamicSharedSizeBytes, shared);
        EXPECT_EQ(a.preferredShmemCarveout, carveout);
    }
    cudaFuncAttributes a{};
    const void* none = nullptr;
    EXPECT_EQ(cudaFuncGetAttributes(&a, none), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncGetAttributes(nullptr, last_byte_kf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetAttribute(none, cudaFuncAttributeMaxDynamicSharedMemorySize, 0),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncSetCacheConfig(last_byte_kf, cudaFuncCachePreferL1), cudaSuccess);
    EXPECT_EQ(cudaFuncSetCacheConfig(last_byte_kf, static_cast<cudaFuncCache>(9)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(last_byte_kf, cudaSharedMemBankSizeFourByte), cudaSuccess);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(none, cudaSharedMemBankSizeFourByte), cudaErrorInvalidDeviceFunction);
    cudaGetLastError();
}

// The attribute opens up to 64 KiB to the kernel's launches on the device it
// was set on, until that device is reset; a smaller one closes what the
// default allowed.
TEST(HostFunctionAttributes, TheLaunchHonoursTheDynamicSharedLimitPerDevice)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    EXPECT_EQ(launch_ran(48 * 1024), 1);
    EXPECT_EQ(launch_ran(48 * 1024 + 1), 0);
    ASSERT_EQ(cudaFuncSetAttribute(last_byte_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024), cudaSuccess);
    EXPECT_EQ(launch_ran(64 * 1024), 1);
    EXPECT_EQ(launch_ran(64 * 1024 + 1), 0);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(launch_ran(48 * 1024 + 1), 0) << "on another device";
    ASSERT_EQ(cudaFuncSetAttribute(last_byte_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 1024), cudaSuccess);
    EXPECT_EQ(launch_ran(1024), 1);
    EXPECT_EQ(launch_ran(1025), 0);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(launch_ran(64 * 1024), 1);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(launch_ran(48 * 1024 + 1), 0) << "after a reset";
    EXPECT_EQ(launch_ran(48 * 1024), 1);
}

TEST(HostOccupancy, BlocksPerMultiprocessorAreTheTightestLimit)
{
    LeakCheck leaks;
    ASSERT_EQ(cudaFuncSetAttribute(last_byte_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024), cudaSuccess);
    const struct {
        int block_size;
        std::size_t shared;
        int blocks;
    } cases[] = {
        {1, 0, 16},              // blocks
        {64, 0, 16},             // blocks and threads
        {65, 0, 10},             // three warps a block: 32 / 3
        {256, 0, 4},             // threads
        {1024, 0, 1},            // threads
        {32, 1, 16},             // 256 bytes a block: 256 would fit
        {32, 4096, 16},          // 16 would fit
        {32, 4097, 15},          // 4352 bytes a block
        {32, 32 * 1024, 2},      // shared memory
        {32, 64 * 1024, 1},      // shared memory
        {32, 64 * 1024 + 1, 0},  // more than the kernel may have
    };
    for (const auto& c : cases) {
        int blocks = -1;
        EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, last_byte_kf, c.block_size, c.shared),
                  cudaSuccess);
        EXPECT_EQ(blocks, c.blocks) << c.block_size << " threads, " << c.shared << " bytes";
    }
}

TEST(HostOccupancy, BadArgumentsAreRefused)
{
    LeakCheck leaks;
    int blocks = -1;
    const struct {
        const char* name;
        cudaError_t code;
        cudaError_t expected;
    } cases[] = {
        {"block of 0", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, last_byte_kf, 0, 0),
         cudaErrorInvalidValue},
        {"block of -32", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, last_byte_kf, -32, 0),
         cudaErrorInvalidValue},
        {"block of 1025", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, last_byte_kf, 1025, 0),
         cudaErrorInvalidValue},
        {"above the launch bound", cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, bounded_kf, 129, 0),
         cudaErrorInvalidValue},
        {"null output", cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, last_byte_kf, 32, 0),
         cudaErrorInvalidValue},
        {"null kernel",
         cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, static_cast<const void*>(nullptr), 32, 0),
         cudaErrorInvalidDeviceFunction},
        {"unknown flags", cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, last_byte_kf, 32, 0, 2),
         cudaErrorInvalidValue},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
    EXPECT_EQ(blocks, -1) << "a refused call writes nothing";
    cudaGetLastError();
    int grid = 0, block = 0;
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(nullptr, &block, last_byte_kf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&grid, nullptr, last_byte_kf), cudaErrorInvalidValue);
}

TEST(HostOccupancy, PotentialBlockSizeFillsTheMultiprocessors)
{
    LeakCheck leaks;
    const int processors = hostrt::worker_count();
    const struct {
        const char* name;
        int limit;
        std::size_t shared;
        int block, blocks_per_processor;
    } cases[] = {
        {"no limit", 0, 0, 1024, 1},
        {"limit 100", 100, 0, 64, 16},
        {"16 KiB a block", 0, 16 * 1024, 1024, 1},
    };
    for (const auto& c : cases) {
        int grid = 0, block = 0;
        ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&grid, &block, last_byte_kf, c.shared, c.limit), cudaSuccess)
            << c.name;
        EXPECT_EQ(block, c.block) << c.name;
        EXPECT_EQ(grid, c.blocks_per_processor * processors) << c.name;
    }
    int grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&grid, &block, bounded_kf), cudaSuccess);
    EXPECT_EQ(block, 128);
    EXPECT_EQ(grid, 8 * processors);
    // Shared memory that grows with the block, 64 bytes a thread: one block
    // of 1024 threads or two of 512 fill a multiprocessor, and the larger wins.
    ASSERT_EQ(cudaFuncSetAttribute(last_byte_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&grid, &block, last_byte_kf,
                                                             [](int threads) { return threads * 64; }),
              cudaSuccess);
    EXPECT_EQ(block, 1024);
    EXPECT_EQ(grid, processors);
}

}  // namespace
