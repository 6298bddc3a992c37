// The runtime's own launch call, cudaLaunchKernel (its C++ form, arguments
// passed as an array of pointers), and stream-ordered allocation with
// cudaMallocAsync and cudaFreeAsync, as CUDA code uses them.
#include "simulator_gaps.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

__global__ void fill_kf(int* out, int value, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = value;
}

// cudaLaunchKernel as each backend takes it here: the host runtime in its C++
// form, given the kernel itself; nvcc in its C form, given the kernel's
// address, since CUDA 11's compiler does not deduce the C++ form's const T*
// from a kernel.
template <typename... Params>
cudaError_t launch_kernel(void (*kernel)(Params...), dim3 blocks, dim3 threads, void** args, std::size_t shared_bytes,
                          cudaStream_t stream)
{
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
    return cudaLaunchKernel(kernel, blocks, threads, args, shared_bytes, stream);
#else
    return cudaLaunchKernel(reinterpret_cast<const void*>(kernel), blocks, threads, args, shared_bytes, stream);
#endif
}

// Each configuration is launched through cudaLaunchKernel: a valid one runs
// and returns cudaSuccess, a refused one returns CUDA's code, leaves it as
// the last error and runs nothing.
TEST(LaunchKernel, RunsWhatItIsGivenAndReturnsWhatItRefuses)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("aborts a direct cudaLaunchKernel (\"empty launch stack\"): it takes only the calls "
                             "that <<<...>>> compiles to");
    LeakCheck leaks;
    const struct Case {
        const char* name;
        dim3 blocks, threads;
        std::size_t shared_bytes;
        cudaError_t expected;
    } cases[] = {
        {"two blocks of 64", dim3(2), dim3(64), 0, cudaSuccess},
        {"with dynamic shared memory", dim3(1), dim3(128), 1024, cudaSuccess},
        {"no blocks", dim3(0), dim3(64), 0, cudaErrorInvalidConfiguration},
        {"1025 threads", dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
        {"more dynamic shared memory than 48 KiB without the opt-in", dim3(1), dim3(32), 49153, cudaErrorInvalidValue},
    };
    const int n = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (on_gpusim && c.shared_bytes > 48 * 1024) {
            // tests/gpusim/README.md: the simulator runs such a launch.
            std::printf("left out on the simulated GPU, which runs launches past 48 KiB: %s\n", c.name);
            continue;
        }
        DeviceBuffer<int> out(std::vector<int>(n, -1));
        int* p = out.get();
        int value = 7, count = n;
        void* args[] = {&p, &value, &count};
        // The arguments are read when the launch is issued: changing them
        // afterwards changes nothing.
        const cudaError_t got = launch_kernel(fill_kf, c.blocks, c.threads, args, c.shared_bytes, nullptr);
        value = 9;
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int> back = out.to_host();
        const int want = c.expected == cudaSuccess ? 7 : -1;
        const unsigned covered = c.expected == cudaSuccess ? c.blocks.x * c.threads.x : 0;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(back[static_cast<std::size_t>(i)], static_cast<unsigned>(i) < covered ? want : -1) << i;
    }
}

#if defined(REZIRAVE2_TEST_GPUSIM)
TEST(StreamOrderedMemory, IsAllocatedUsedAndFreedInStreamOrder)
{
    GTEST_SKIP() << "the simulator's runtime has no cudaMallocAsync or cudaFreeAsync";
}
#else
TEST(StreamOrderedMemory, IsAllocatedUsedAndFreedInStreamOrder)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    const int n = 1000;
    int* d = nullptr;
    ASSERT_EQ(cudaMallocAsync(&d, n * sizeof(int), stream), cudaSuccess);
    ASSERT_NE(d, nullptr);
    zozerar::launch_on<fill_kf>(stream, dim3((n + 255) / 256), dim3(256), d, 3, n);
    std::vector<int> back(n, 0);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(d, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[static_cast<std::size_t>(i)], 3) << i;
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}
#endif

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
// On the host backend a destroyed stream is refused with its code and nothing
// is launched, allocated or freed; a GPU's behaviour with one is undefined.
TEST(LaunchKernel, AndStreamOrderedMemoryRefuseADestroyedStream)
{
    LeakCheck leaks;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    DeviceBuffer<int> out(std::vector<int>(4, -1));
    int* p = out.get();
    int value = 7, count = 4;
    void* args[] = {&p, &value, &count};
    EXPECT_EQ(cudaLaunchKernel(fill_kf, dim3(1), dim3(4), args, 0, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(out.to_host(), std::vector<int>(4, -1));
    int* d = nullptr;
    EXPECT_EQ(cudaMallocAsync(&d, 64, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(cudaFreeAsync(p, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaLaunchKernel(fill_kf, dim3(1), dim3(4), nullptr, 0, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(out.to_host(), std::vector<int>(4, -1));
}
#endif

}  // namespace
