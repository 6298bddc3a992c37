// Plain CUDA, compiled unchanged by nvcc and, on the host backend, through
// the rewriting of rezirave2_add_sources: launches of every form (a deduced
// template with a default argument, a multi-line one, one in a macro, on a
// stream, from a header) and dynamic shared memory declared in a kernel and
// at namespace scope.
#include "scale_kernels.cuh"
#include "support/runtime_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

// Dynamic shared memory named at namespace scope, used by every kernel below
// that reads `staged`.
extern __shared__ int staged[];

namespace {

// Each block sums its blockDim.x elements in dynamic shared memory.
__global__ void block_sums_kf(const float* in, float* out)
{
    extern __shared__ __align__(16) float partial[];
    const unsigned t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

// Reverses each block's elements through the namespace-scope array.
__global__ void reverse_blocks_kf(int* v)
{
    const unsigned t = threadIdx.x, base = blockIdx.x * blockDim.x;
    staged[t] = v[base + t];
    __syncthreads();
    v[base + t] = staged[blockDim.x - 1 - t];
}

__global__ void iota_kf(int* out, int n, int first)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = first + i;
}

// A launch in a macro's body, over continued lines.
// clang-format off
#define FILL_FROM(out, n, first)                                                                                       \
    iota_kf<<<((n) + 63) / 64,                                                                                         \
              64>>>(out, n, first)
// clang-format on

// Stores the line it is on (line 61 of this file) and the file's name.
__global__ void where_kf(int* line) { *line = __LINE__; }

constexpr int kWhereLine = 61;

TEST(CudaPrograms, ATemplateKernelDeducesItsTypeAndTakesItsDefaultArgument)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> f(std::vector<float>{1.0f, 2.0f, 3.0f});
    DeviceBuffer<double> d(std::vector<double>{1.0, -4.0});
    scale_kf<<<1, 32>>>(f.get(), 3);
    scale_kf<<<dim3(1), dim3(32)>>>(d.get(), 2, 0.5);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(f.to_host(), (std::vector<float>{2.0f, 4.0f, 6.0f}));
    EXPECT_EQ(d.to_host(), (std::vector<double>{0.5, -2.0}));
}

TEST(CudaPrograms, AMultiLineLaunchAndALaunchInAMacroRun)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 200;
    DeviceBuffer<int> a(n), b(n);
    iota_kf<<<(n + 31) / 32,  // blocks
              32              // threads
              >>>(a.get(), n, 10);
    FILL_FROM(b.get(), n, -5);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected_a(n), expected_b(n);
    std::iota(expected_a.begin(), expected_a.end(), 10);
    std::iota(expected_b.begin(), expected_b.end(), -5);
    EXPECT_EQ(a.to_host(), expected_a);
    EXPECT_EQ(b.to_host(), expected_b);
}

TEST(CudaPrograms, DynamicSharedMemoryInAKernelAndAtNamespaceScope)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int blocks = 4, threads = 128;
    std::vector<float> values(blocks * threads);
    std::vector<int> ints(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) {
        values[i] = static_cast<float>(i % 7);
        ints[i] = i;
    }
    DeviceBuffer<float> in(values), sums(blocks);
    DeviceBuffer<int> v(ints);
    block_sums_kf<<<blocks, threads, threads * sizeof(float)>>>(in.get(), sums.get());
    reverse_blocks_kf<<<blocks, threads, threads * sizeof(int)>>>(v.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> got = sums.to_host();
    const std::vector<int> reversed = v.to_host();
    for (int b = 0; b < blocks; ++b) {
        float expected = 0;
        for (int t = 0; t < threads; ++t) {
            expected += values[b * threads + t];
            EXPECT_EQ(reversed[b * threads + t], b * threads + threads - 1 - t);
        }
        EXPECT_EQ(got[b], expected) << "block " << b;
    }
}

TEST(CudaPrograms, LaunchesOnAStreamFromAHeaderRunInOrder)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 300;
    DeviceBuffer<int> v(n);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    iota_kf<<<(n + 127) / 128, 128, 0, stream>>>(v.get(), n, 1);
    double_on(stream, v.get(), n);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) expected[i] = 2 * (i + 1);
    EXPECT_EQ(v.to_host(), expected);
}

TEST(CudaPrograms, LineNumbersAndTheFileNameAreTheOriginals)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<int> line(1);
    where_kf<<<1, 1>>>(line.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(line.to_host()[0], kWhereLine);
    const char* const name = "cuda_programs_test.cu";
    const std::size_t length = std::strlen(__FILE__), name_length = std::strlen(name);
    ASSERT_GE(length, name_length);
    EXPECT_STREQ(__FILE__ + length - name_length, name);
    EXPECT_EQ(std::strstr(__FILE__, "rezirave2_host"), nullptr) << __FILE__;
}

TEST(CudaPrograms, ABadConfigurationIsReportedAndTheKernelDoesNotRun)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<int> v(std::vector<int>{7});
    iota_kf<<<1, 2048>>>(v.get(), 1, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(v.to_host(), std::vector<int>{7});
}

}  // namespace
