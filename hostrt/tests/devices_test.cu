// The host stand-in's devices and errors: per-thread state, counts and the
// runtime's texts.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

TEST(HostErrors, LastErrorAndCurrentDeviceArePerThread)
{
    LeakCheck leaks;
    hostrt::set_device_count(3);
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
    cudaError_t seen_error = cudaErrorLaunchFailure;
    int seen_device = -1;
    std::thread other([&] {
        seen_error = cudaGetLastError();
        cudaGetDevice(&seen_device);
    });
    other.join();
    EXPECT_EQ(seen_error, cudaSuccess);
    EXPECT_EQ(seen_device, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    int device = -1;
    cudaGetDevice(&device);
    EXPECT_EQ(device, 2);
}

TEST(HostDevices, CountAndAllocationsPerDevice)
{
    LeakCheck leaks;
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    hostrt::set_device_count(2);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 10), cudaSuccess);
    EXPECT_EQ(hostrt::device_of(p), 1);
    EXPECT_EQ(hostrt::live_allocations_on(1), 1u);
    EXPECT_EQ(hostrt::live_allocations_on(0), 0u);
    cudaFree(p);
    hostrt::set_device_count(0);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_EQ(count, 0);
    cudaGetLastError();
}

TEST(HostErrors, TextsAreTheRuntimes)
{
    const std::pair<cudaError_t, const char*> texts[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorInvalidDevice, "invalid device ordinal"},
        {cudaErrorNoDevice, "no CUDA-capable device is detected"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {cudaErrorIllegalAddress, "an illegal memory access was encountered"},
        {cudaErrorLaunchOutOfResources, "too many resources requested for launch"},
        {cudaErrorAssert, "device-side assert triggered"},
        {cudaErrorMisalignedAddress, "misaligned address"},
    };
    for (const auto& t : texts) EXPECT_STREQ(cudaGetErrorString(t.first), t.second);
}

}  // namespace
