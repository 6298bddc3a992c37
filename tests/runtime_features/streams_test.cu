// Streams, events and pinned host memory: a round trip through a stream,
// timing with events, and the errors of handles that are not (or no longer) live.
#include "support/accepted_copies.hpp"
#include "support/refused_copies.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = rezirave2_test::hostrt;

__global__ void scale_kf(float* data, int n, float factor)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) data[i] *= factor;
}

TEST(Streams, RoundTripThroughPinnedMemory)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 1000;
    float* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, n * sizeof(float)), cudaSuccess);
    for (int i = 0; i < n; ++i) pinned[i] = static_cast<float>(i);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);

    EXPECT_EQ(cudaMemsetAsync(d, 0, n * sizeof(float), stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(d, pinned, n * sizeof(float), cudaMemcpyHostToDevice, stream), cudaSuccess);
    zozerar::launch_on(stream, scale_kf, dim3((n + 127) / 128), dim3(128), d, n, 2.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(pinned, d, n * sizeof(float), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += pinned[i] == 2.0f * static_cast<float>(i) ? 0 : 1;
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(Streams, TheDefaultStreamNeedsNoHandle)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(64, 3.0f));
    zozerar::launch_on(nullptr, scale_kf, dim3(1), dim3(64), d.get(), 64, -1.0f);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(d.to_host(), std::vector<float>(64, -3.0f));
}

// A set on a stream is ordered with the stream's other work.
TEST(Streams, MemsetAsyncIsOrderedWithTheStream)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<int> d(std::vector<int>(100, 7));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    const std::vector<int> ones(50, 1);
    EXPECT_EQ(cudaMemsetAsync(d.get(), 0, 100 * sizeof(int), stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(d.get(), ones.data(), 50 * sizeof(int), cudaMemcpyHostToDevice, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    std::vector<int> expected(100, 0);
    std::fill(expected.begin(), expected.begin() + 50, 1);
    EXPECT_EQ(d.to_host(), expected);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

cudaError_t copy_on_the_default_stream(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    return cudaMemcpyAsync(dst, src, count, kind);
}

// The async copies take every kind cudaMemcpy takes, on a GPU as here.
TEST(Streams, AsyncCopiesOfEveryKindMoveTheirBytes)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    rezirave2_test::expect_accepted_copies_move_their_bytes({"cudaMemcpyAsync", copy_on_the_default_stream});
}

// The async copies check what cudaMemcpy and cudaMemset check.
TEST(Streams, AsyncCopiesAreCheckedAndCopyNothingOnError)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    rezirave2_test::expect_refused_copies_copy_nothing({"cudaMemcpyAsync", copy_on_the_default_stream});
    DeviceBuffer<char> d(std::vector<char>(16, 'd'));
    std::vector<char> host(32, 'h');
    EXPECT_EQ(cudaMemsetAsync(d.get() + 8, 0, 9), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(host.data(), 0, 4), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(host, std::vector<char>(32, 'h'));
    EXPECT_EQ(d.to_host(), std::vector<char>(16, 'd'));
    hostrt::fail_memcpy(1);
    EXPECT_EQ(cudaMemcpyAsync(host.data(), d.get(), 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
        << "the injected copy fault counts async copies";
    cudaGetLastError();
}

// Handles that were never made, or were destroyed, are refused everywhere and
// nothing is done; a destroyed handle is never handed out again.
TEST(Streams, UnknownAndDestroyedHandlesAreInvalidResourceHandles)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    cudaStream_t destroyed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
    cudaStream_t fresh = nullptr;
    ASSERT_EQ(cudaStreamCreate(&fresh), cudaSuccess);
    EXPECT_NE(fresh, destroyed);
    int not_a_stream = 0;
    DeviceBuffer<float> d(std::vector<float>(8, 1.0f));
    std::vector<float> host(8, 5.0f);
    for (cudaStream_t bad : {destroyed, reinterpret_cast<cudaStream_t>(&not_a_stream)}) {
        EXPECT_EQ(cudaStreamSynchronize(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamDestroy(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaMemcpyAsync(d.get(), host.data(), 32, cudaMemcpyHostToDevice, bad),
                  cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaMemsetAsync(d.get(), 0, 32, bad), cudaErrorInvalidResourceHandle);
        zozerar::launch_on(bad, scale_kf, dim3(1), dim3(8), d.get(), 8, 4.0f);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    }
    EXPECT_EQ(d.to_host(), std::vector<float>(8, 1.0f)) << "work on a bad stream was done";
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle) << "the default stream";
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidResourceHandle), "invalid resource handle");
    cudaGetLastError();
    EXPECT_EQ(cudaStreamDestroy(fresh), cudaSuccess);
}

TEST(Events, ElapsedTimeOnTheDefaultStreamIsNotNegative)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    cudaEvent_t start = nullptr, stop = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    DeviceBuffer<float> d(std::vector<float>(4096, 1.0f));
    EXPECT_EQ(cudaEventRecord(start), cudaSuccess);
    zozerar::launch(scale_kf, dim3(16), dim3(256), d.get(), 4096, 3.0f);
    EXPECT_EQ(cudaEventRecord(stop), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(d.to_host(), std::vector<float>(4096, 3.0f));
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
}

TEST(Events, ElapsedTimeOnAStreamIsNotNegative)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    cudaEvent_t start = nullptr, stop = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    DeviceBuffer<float> d(std::vector<float>(4096, 1.0f));
    EXPECT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    zozerar::launch_on(stream, scale_kf, dim3(16), dim3(256), d.get(), 4096, 3.0f);
    EXPECT_EQ(cudaEventRecord(stop, stream), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(d.to_host(), std::vector<float>(4096, 3.0f));
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
}

// An event that was never recorded has no time; waiting for it succeeds.
TEST(Events, UnrecordedUnknownAndDestroyedEventsAreErrors)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    cudaEvent_t recorded = nullptr, unrecorded = nullptr, destroyed = nullptr;
    ASSERT_EQ(cudaEventCreate(&recorded), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&unrecorded), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&destroyed), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(recorded), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(destroyed), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(unrecorded), cudaSuccess);
    float ms = 42.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, recorded, unrecorded), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(&ms, unrecorded, recorded), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, recorded, recorded), cudaErrorInvalidValue);
    EXPECT_EQ(ms, 42.0f) << "a failed query wrote a time";
    for (cudaEvent_t bad : {destroyed, static_cast<cudaEvent_t>(nullptr)}) {
        EXPECT_EQ(cudaEventRecord(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventSynchronize(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventElapsedTime(&ms, recorded, bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaEventDestroy(bad), cudaErrorInvalidResourceHandle);
    }
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(recorded, gone), cudaErrorInvalidResourceHandle) << "destroyed stream";
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(recorded), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(unrecorded), cudaSuccess);
}

// Pinned blocks are counted, freed once, and a fault in a kernel that
// reaches every call also reaches these; a reset frees the device's handles.
TEST(PinnedMemory, FreesAreCheckedAndResetReleasesTheDevicesHandles)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const std::size_t before = hostrt::live_pinned_allocations();
    void* p = nullptr;
    ASSERT_EQ(cudaMallocHost(&p, 100), cudaSuccess);
    EXPECT_EQ(hostrt::live_pinned_allocations(), before + 1);
    int on_stack = 0;
    EXPECT_EQ(cudaFreeHost(&on_stack), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(static_cast<char*>(p) + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(p), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(p), cudaErrorInvalidValue) << "double free";
    EXPECT_EQ(cudaMallocHost(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
    cudaGetLastError();

    // A faulted kernel: every call answers with its code, until the reset,
    // which also frees what the device held.
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaMallocHost(&p, 100), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    DeviceBuffer<float> d(std::vector<float>(8, 1.0f));
    hostrt::fail_launch(1, cudaErrorIllegalAddress);
    zozerar::launch_on(stream, scale_kf, dim3(1), dim3(8), d.get(), 8, 2.0f);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaEventRecord(event, stream), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaFreeHost(p), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(hostrt::live_pinned_allocations(), before);
    EXPECT_EQ(hostrt::live_streams(), 0u);
    EXPECT_EQ(hostrt::live_events(), 0u);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle) << "a reset destroys streams";
    cudaGetLastError();
}

}  // namespace
