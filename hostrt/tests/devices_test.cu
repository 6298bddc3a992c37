// The host stand-in's devices and errors: per-thread state, counts, the
// events of several devices and the runtime's texts.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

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

// Each device keeps its own clock: a time between events of two devices is
// refused, whichever device is current, and leaves *ms alone. Two events of
// one device give their time from any current device.
TEST(HostDevices, ElapsedTimeNeedsEventsOfOneDevice)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    cudaEvent_t on0 = nullptr, also_on0 = nullptr, on1 = nullptr;
    ASSERT_EQ(cudaEventCreate(&on0), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&also_on0), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(on0), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(also_on0), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&on1), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(on1), cudaSuccess);
    for (const int current : {0, 1}) {
        ASSERT_EQ(cudaSetDevice(current), cudaSuccess);
        for (const auto& pair : {std::make_pair(on0, on1), std::make_pair(on1, on0)}) {
            float ms = 42.0f;
            EXPECT_EQ(cudaEventElapsedTime(&ms, pair.first, pair.second), cudaErrorInvalidResourceHandle)
                << "device " << current << " current";
            EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
            EXPECT_EQ(ms, 42.0f) << "a refused query wrote a time";
        }
    }
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, on0, also_on0), cudaSuccess) << "device 1 is current";
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(cudaEventDestroy(on1), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(on0), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(also_on0), cudaSuccess);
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
