// The host stand-in's launches: every thread once, refused configurations,
// injected refusals, and kernel faults that stay until a reset.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

// Counts how often each emulated thread ran and checks its indices, and that
// its by-value argument is its own: every thread changes it after reading it.
__global__ void count_threads_kf(int* hits, int* bad, int stamp)
{
    if (stamp != 7) *bad = 1;
    stamp += 1 + static_cast<int>(threadIdx.x);
    if (stamp == 7) *bad = 1;
    const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
    const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    if (threadIdx.x >= blockDim.x || threadIdx.y >= blockDim.y || threadIdx.z >= blockDim.z) *bad = 1;
    hits[b * per_block + t] += 1;  // each slot is written by one thread only
}

// Every form of launch, with the kernel as a pointer and named at compile time.
struct LaunchForm {
    const char* name;
    void (*launch)(dim3 blocks, dim3 threads, int* hits, int* bad, int stamp);
};
const LaunchForm kLaunchForms[] = {
    {"launch(kernel, ...)",
     [](dim3 b, dim3 t, int* h, int* bad, int s) { zozerar::launch(count_threads_kf, b, t, h, bad, s); }},
    {"launch<kernel>(...)",
     [](dim3 b, dim3 t, int* h, int* bad, int s) { zozerar::launch<count_threads_kf>(b, t, h, bad, s); }},
    {"launch_on<kernel>(0, ...)",
     [](dim3 b, dim3 t, int* h, int* bad, int s) { zozerar::launch_on<count_threads_kf>(nullptr, b, t, h, bad, s); }},
    {"launch_shared<kernel>(64, 0, ...)", [](dim3 b, dim3 t, int* h, int* bad, int s) {
         zozerar::launch_shared<count_threads_kf>(64, nullptr, b, t, h, bad, s);
     }}};

TEST(HostLaunch, RunsEveryThreadExactlyOnce)
{
    LeakCheck leaks;
    for (const LaunchForm& form : kLaunchForms) {
        SCOPED_TRACE(form.name);
        const dim3 shapes[][2] = {{dim3(1), dim3(1)},
                                  {dim3(7), dim3(33)},
                                  {dim3(256), dim3(512)},
                                  {dim3(3, 2, 2), dim3(4, 5, 6)},
                                  {dim3(1), dim3(1024)}};
        for (const auto& s : shapes) {
            const std::size_t total = std::size_t{s[0].x} * s[0].y * s[0].z * s[1].x * s[1].y * s[1].z;
            rezirave2_test::DeviceBuffer<int> hits(total);
            rezirave2_test::DeviceBuffer<int> bad(1);
            form.launch(s[0], s[1], hits.get(), bad.get(), 7);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(hits.to_host(), std::vector<int>(total, 1));
            EXPECT_EQ(bad.to_host()[0], 0);
        }
    }
}

TEST(HostLaunch, InvalidConfigurationsDoNotRun)
{
    LeakCheck leaks;
    struct Case {
        dim3 blocks, threads;
    } cases[] = {{dim3(0), dim3(32)},
                 {dim3(4), dim3(0)},
                 {dim3(1), dim3(1025)},
                 {dim3(1), dim3(32, 33)},
                 {dim3(1), dim3(1, 1, 65)},
                 {dim3(1, 65536), dim3(1)},
                 {dim3(1, 1, 65536), dim3(1)},
                 {dim3(0x80000000u), dim3(1)},
                 // Legal sizes, but 2^64 and 2^63 threads in all: more than the stand-in can count.
                 {dim3(1u << 30, 1u << 14, 1u << 10), dim3(1024)},
                 {dim3(1u << 30, 1u << 13, 1u << 10), dim3(1024)}};
    for (const LaunchForm& form : kLaunchForms)
        for (const Case& c : cases) {
            SCOPED_TRACE(form.name);
            rezirave2_test::DeviceBuffer<int> hits(2048);
            rezirave2_test::DeviceBuffer<int> bad(1);
            form.launch(c.blocks, c.threads, hits.get(), bad.get(), 7);
            EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
            EXPECT_EQ(hits.to_host(), std::vector<int>(2048, 0)) << "the kernel ran";
        }
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
}

// A refusal at launch time is reported by the launch and cleared by reading it.
TEST(HostLaunch, InjectedLaunchRefusalSkipsTheKernelAndIsNotSticky)
{
    LeakCheck leaks;
    for (const cudaError_t code :
         {cudaErrorInvalidConfiguration, cudaErrorLaunchOutOfResources, cudaErrorInvalidValue}) {
        SCOPED_TRACE(code);
        rezirave2_test::DeviceBuffer<int> hits(8);
        rezirave2_test::DeviceBuffer<int> bad(1);
        hostrt::fail_launch(1, code);
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), hits.get(), bad.get(), 7);
        EXPECT_EQ(cudaPeekAtLastError(), code);
        EXPECT_EQ(cudaGetLastError(), code);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(hits.to_host(), std::vector<int>(8, 0));
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), hits.get(), bad.get(), 7);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hits.to_host(), std::vector<int>(8, 1)) << "the next launch runs";
    }
}

// Checks that every runtime call that needs the device fails with `code` and
// changes nothing. `block` is a live allocation of 8 ints on the device.
void expect_poisoned(cudaError_t code, int* block)
{
    EXPECT_EQ(cudaGetLastError(), code);
    EXPECT_EQ(cudaGetLastError(), code) << "reading a sticky error does not clear it";
    EXPECT_EQ(cudaPeekAtLastError(), code);
    EXPECT_EQ(cudaDeviceSynchronize(), code);
    void* p = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(cudaMalloc(&p, 8), code);
    EXPECT_EQ(p, nullptr);
    int host[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(cudaMemcpy(host, block, sizeof host, cudaMemcpyDeviceToHost), code);
    EXPECT_EQ(host[0], 5) << "a failed copy wrote";
    EXPECT_EQ(cudaMemcpy(block, host, sizeof host, cudaMemcpyHostToDevice), code);
    EXPECT_EQ(cudaMemset(block, 0, sizeof host), code);
    EXPECT_EQ(cudaFree(block), code);
    EXPECT_EQ(hostrt::device_of(block), 0) << "a failed free released the block";
    int* bad = nullptr;
    zozerar::launch(count_threads_kf, dim3(1), dim3(8), block, bad, 7);
    EXPECT_EQ(cudaPeekAtLastError(), code);
    int device = -1;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
}

// A fault inside a kernel is reported at the next synchronising call, then by
// every call on that device until cudaDeviceReset, which frees the device's
// memory and makes it usable again.
TEST(HostLaunch, KernelFaultIsStickyUntilDeviceReset)
{
    LeakCheck leaks;
    const cudaError_t sticky[] = {cudaErrorIllegalAddress,      cudaErrorLaunchTimeout,      cudaErrorAssert,
                                  cudaErrorHardwareStackError,  cudaErrorIllegalInstruction, cudaErrorMisalignedAddress,
                                  cudaErrorInvalidAddressSpace, cudaErrorInvalidPc,          cudaErrorLaunchFailure};
    for (const cudaError_t code : sticky) {
        SCOPED_TRACE(code);
        int* hits = nullptr;
        int* bad = nullptr;
        ASSERT_EQ(cudaMalloc(&hits, 8 * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&bad, sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMemset(hits, 0, 8 * sizeof(int)), cudaSuccess);
        hostrt::fail_launch(1, code);
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), hits, bad, 7);
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the launch itself succeeds";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), code);
        expect_poisoned(code, hits);
        EXPECT_EQ(hostrt::live_allocations(), 2u);
        // Device memory is host memory here: look without a runtime call.
        EXPECT_EQ(std::vector<int>(hits, hits + 8), std::vector<int>(8, 0)) << "a kernel ran";

        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(hostrt::live_allocations(), 0u) << "a reset frees the device's memory";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        rezirave2_test::DeviceBuffer<int> again(8);
        rezirave2_test::DeviceBuffer<int> flag(1);
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), again.get(), flag.get(), 7);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(again.to_host(), std::vector<int>(8, 1)) << "the device works after the reset";
    }
}

// Until a synchronising call, the faulted kernel counts as still running:
// queued work does not run, allocation works, and no error shows.
TEST(HostLaunch, KernelFaultSurfacesAtTheNextSynchronisingCall)
{
    struct Case {
        const char* name;
        cudaError_t (*sync)(int* block);
    } cases[] = {
        {"cudaDeviceSynchronize", [](int*) { return cudaDeviceSynchronize(); }},
        {"cudaMemcpy to the host",
         [](int* block) {
             int host[8] = {};
             return cudaMemcpy(host, block, sizeof host, cudaMemcpyDeviceToHost);
         }},
        {"cudaMemcpy to the device",
         [](int* block) {
             const int host[8] = {};
             return cudaMemcpy(block, host, sizeof host, cudaMemcpyHostToDevice);
         }},
        {"cudaFree", [](int* block) { return cudaFree(block); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheck leaks;
        int* hits = nullptr;
        int* bad = nullptr;
        ASSERT_EQ(cudaMalloc(&hits, 8 * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&bad, sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMemset(hits, 0, 8 * sizeof(int)), cudaSuccess);
        hostrt::fail_launch(1, cudaErrorIllegalAddress);
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), hits, bad, 7);
        zozerar::launch(count_threads_kf, dim3(1), dim3(8), hits, bad, 7);  // queued behind the fault
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess) << "allocation does not wait for the kernel";
        EXPECT_EQ(c.sync(hits), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        EXPECT_EQ(hostrt::live_allocations(), 3u) << "a failed free released the block";
        // Device memory is host memory here: look without a runtime call.
        EXPECT_EQ(std::vector<int>(hits, hits + 8), std::vector<int>(8, 0)) << "a kernel ran";
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(hostrt::live_allocations(), 0u);
    }
}

// The poisoned state belongs to the device, shared by every host thread using
// it; another device is unaffected, and a reset of one leaves the other alone.
TEST(HostLaunch, KernelFaultPoisonsOnlyItsDevice)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    int* on0 = nullptr;
    int* on1 = nullptr;
    ASSERT_EQ(cudaMalloc(&on0, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&on1, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    hostrt::fail_launch(1);
    int* bad = nullptr;
    zozerar::launch(count_threads_kf, dim3(1), dim3(8), on0, bad, 7);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);

    cudaError_t other_thread = cudaSuccess;
    std::thread([&] {
        void* p = nullptr;
        other_thread = cudaMalloc(&p, 8);
    }).join();
    EXPECT_EQ(other_thread, cudaErrorLaunchFailure) << "another thread on the device";

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "this thread's last error is still the fault";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "device 1 is healthy: the copy clears";
    EXPECT_EQ(cudaMemset(on1, 0, 8 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(hostrt::live_allocations_on(1), 0u);
    EXPECT_EQ(hostrt::live_allocations_on(0), 1u) << "a reset frees only the current device's memory";

    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << "resetting device 1 left device 0 poisoned";
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(hostrt::live_allocations(), 0u);
}

}  // namespace
