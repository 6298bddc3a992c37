// Device properties, attributes, kernel attributes and occupancy as CUDA code
// reads them: the attributes give the properties' figures, a kernel's
// attribute opens the opt-in shared memory to its launches, and occupancy
// stays within the multiprocessor's limits.
#include "test_support.hpp"

#include <cstddef>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

cudaDeviceProp properties_of_device_0()
{
    cudaDeviceProp p{};
    EXPECT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    return p;
}

TEST(DeviceQueries, AttributesGiveThePropertiesFigures)
{
    REZIRAVE2_REQUIRE_GPU();
    const cudaDeviceProp p = properties_of_device_0();
    const struct {
        const char* name;
        cudaDeviceAttr attr;
        long long property;
    } cases[] = {
        {"maxThreadsPerBlock", cudaDevAttrMaxThreadsPerBlock, p.maxThreadsPerBlock},
        {"maxThreadsDim[0]", cudaDevAttrMaxBlockDimX, p.maxThreadsDim[0]},
        {"maxThreadsDim[1]", cudaDevAttrMaxBlockDimY, p.maxThreadsDim[1]},
        {"maxThreadsDim[2]", cudaDevAttrMaxBlockDimZ, p.maxThreadsDim[2]},
        {"maxGridSize[0]", cudaDevAttrMaxGridDimX, p.maxGridSize[0]},
        {"maxGridSize[1]", cudaDevAttrMaxGridDimY, p.maxGridSize[1]},
        {"maxGridSize[2]", cudaDevAttrMaxGridDimZ, p.maxGridSize[2]},
        {"sharedMemPerBlock", cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(p.sharedMemPerBlock)},
        {"totalConstMem", cudaDevAttrTotalConstantMemory, static_cast<long long>(p.totalConstMem)},
        {"warpSize", cudaDevAttrWarpSize, p.warpSize},
        {"regsPerBlock", cudaDevAttrMaxRegistersPerBlock, p.regsPerBlock},
        {"multiProcessorCount", cudaDevAttrMultiProcessorCount, p.multiProcessorCount},
        {"major", cudaDevAttrComputeCapabilityMajor, p.major},
        {"minor", cudaDevAttrComputeCapabilityMinor, p.minor},
        {"maxThreadsPerMultiProcessor", cudaDevAttrMaxThreadsPerMultiProcessor, p.maxThreadsPerMultiProcessor},
        {"sharedMemPerMultiprocessor", cudaDevAttrMaxSharedMemoryPerMultiprocessor,
         static_cast<long long>(p.sharedMemPerMultiprocessor)},
        {"regsPerMultiprocessor", cudaDevAttrMaxRegistersPerMultiprocessor, p.regsPerMultiprocessor},
        {"sharedMemPerBlockOptin", cudaDevAttrMaxSharedMemoryPerBlockOptin,
         static_cast<long long>(p.sharedMemPerBlockOptin)},
        {"maxBlocksPerMultiProcessor", cudaDevAttrMaxBlocksPerMultiprocessor, p.maxBlocksPerMultiProcessor},
        {"unifiedAddressing", cudaDevAttrUnifiedAddressing, p.unifiedAddressing},
        {"managedMemory", cudaDevAttrManagedMemory, p.managedMemory},
        {"concurrentKernels", cudaDevAttrConcurrentKernels, p.concurrentKernels},
        {"canMapHostMemory", cudaDevAttrCanMapHostMemory, p.canMapHostMemory},
    };
    for (const auto& c : cases) {
        int value = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&value, c.attr, 0), cudaSuccess) << c.name;
        EXPECT_EQ(value, c.property) << c.name;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The names of the codes a program meets most, from every range of values.
TEST(DeviceQueries, EveryCodeIsNamedAsItsEnumerator)
{
    const struct {
        cudaError_t code;
        const char* name;
    } cases[] = {
        {cudaSuccess, "cudaSuccess"},
        {cudaErrorInvalidValue, "cudaErrorInvalidValue"},
        {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation"},
        {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration"},
        {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer"},
        {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection"},
        {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver"},
        {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction"},
        {cudaErrorNoDevice, "cudaErrorNoDevice"},
        {cudaErrorInvalidDevice, "cudaErrorInvalidDevice"},
        {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit"},
        {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle"},
        {cudaErrorNotReady, "cudaErrorNotReady"},
        {cudaErrorIllegalAddress, "cudaErrorIllegalAddress"},
        {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources"},
        {cudaErrorLaunchTimeout, "cudaErrorLaunchTimeout"},
        {cudaErrorAssert, "cudaErrorAssert"},
        {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered"},
        {cudaErrorLaunchFailure, "cudaErrorLaunchFailure"},
        {cudaErrorCooperativeLaunchTooLarge, "cudaErrorCooperativeLaunchTooLarge"},
        {cudaErrorNotSupported, "cudaErrorNotSupported"},
        {cudaErrorStreamCaptureUnsupported, "cudaErrorStreamCaptureUnsupported"},
        {cudaErrorUnknown, "cudaErrorUnknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
}

// Stores into the first and the last byte of the block's dynamic shared
// memory and reads them back, so that a launch that ran shows in ran[].
__global__ void shared_ends_kf(unsigned bytes, int* ran)
{
    REZIRAVE2_DYNAMIC_SHARED(unsigned char, storage);
    if (threadIdx.x == 0) storage[0] = 3;
    if (threadIdx.x == 1) storage[bytes - 1] = 4;
    __syncthreads();
    if (threadIdx.x == blockDim.x - 1) ran[blockIdx.x] = storage[0] + storage[bytes - 1];
}

TEST(DeviceQueries, AKernelsAttributeOpensTheOptInSharedMemoryToItsLaunches)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const unsigned bytes = 64 * 1024;
    const auto launch = [&](DeviceBuffer<int>& ran) {
        zozerar::launch_shared(bytes, nullptr, shared_ends_kf, dim3(2), dim3(64), bytes, ran.get());
        return cudaGetLastError();
    };
    {
        DeviceBuffer<int> ran(2);
        EXPECT_EQ(launch(ran), cudaErrorInvalidValue) << "without the attribute";
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(ran.to_host(), std::vector<int>(2, 0));
    }
    cudaFuncAttributes before{};
    ASSERT_EQ(cudaFuncGetAttributes(&before, shared_ends_kf), cudaSuccess);
    EXPECT_EQ(before.maxDynamicSharedSizeBytes, 48 * 1024);
    ASSERT_EQ(cudaFuncSetAttribute(shared_ends_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, bytes), cudaSuccess);
    cudaFuncAttributes after{};
    ASSERT_EQ(cudaFuncGetAttributes(&after, shared_ends_kf), cudaSuccess);
    EXPECT_EQ(after.maxDynamicSharedSizeBytes, static_cast<int>(bytes));
    DeviceBuffer<int> ran(2);
    EXPECT_EQ(launch(ran), cudaSuccess) << "with the attribute";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran.to_host(), std::vector<int>(2, 7));
    // Back to the default, for the tests that follow in this process.
    EXPECT_EQ(cudaFuncSetAttribute(shared_ends_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 48 * 1024),
              cudaSuccess);
}

__global__ void __launch_bounds__(256) bounded_kf(int* out) { out[threadIdx.x] = 1; }

__global__ void plain_kf(int* out) { out[threadIdx.x] = 1; }

TEST(DeviceQueries, OccupancyStaysWithinTheMultiprocessorsLimits)
{
    REZIRAVE2_REQUIRE_GPU();
    const cudaDeviceProp p = properties_of_device_0();
    const struct {
        int block_size;
        std::size_t shared;
    } cases[] = {{32, 0}, {100, 0}, {256, 0}, {1024, 0}, {64, 1000}, {128, 16 * 1024}, {32, 48 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block_size << " threads, " << c.shared << " bytes");
        int blocks = -1;
        ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, plain_kf, c.block_size, c.shared),
                  cudaSuccess);
        EXPECT_GE(blocks, 1);
        EXPECT_LE(blocks, p.maxBlocksPerMultiProcessor);
        EXPECT_LE(blocks * c.block_size, p.maxThreadsPerMultiProcessor);
        EXPECT_LE(blocks * c.shared, p.sharedMemPerMultiprocessor);
    }
    int min_grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, bounded_kf), cudaSuccess);
    EXPECT_GE(block, 1);
    EXPECT_LE(block, 256) << "the kernel's launch bound";
    EXPECT_EQ(min_grid % p.multiProcessorCount, 0);
    cudaFuncAttributes attr{};
    ASSERT_EQ(cudaFuncGetAttributes(&attr, bounded_kf), cudaSuccess);
    EXPECT_EQ(attr.maxThreadsPerBlock, 256);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
