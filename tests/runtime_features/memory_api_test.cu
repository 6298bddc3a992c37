// Memory as CUDA code uses it beyond cudaMalloc: __constant__ and __device__
// symbols that kernels read, host memory that kernels reach (mapped,
// registered, managed) and pitched 2-D memory.
#include "simulator_gaps.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <vector>

// At global scope: the simulated GPU's PTX loader does not find a __constant__
// or __device__ variable of an unnamed namespace (tests/gpusim/README.md).
__constant__ float coefficients[16];
__device__ int hits;

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

__global__ void weigh_kf(const float* in, float* out, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = in[i] * coefficients[i % 16];
    if (i == 0) hits += 1;
}

__global__ void twice_kf(int* data, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) data[i] *= 2;
}

// A __constant__ array that kernels read, written and read back through the
// symbol calls, and a __device__ counter reached through its address.
TEST(Symbols, KernelsReadWhatTheSymbolCallsWrote)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    std::vector<float> weights(16);
    for (int i = 0; i < 16; ++i) weights[i] = 0.5f * static_cast<float>(i);
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, weights.data(), sizeof(float) * 16), cudaSuccess);
    const float last = 100.0f;
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, &last, sizeof(float), 15 * sizeof(float)), cudaSuccess)
        << "at an offset";
    weights[15] = last;
    const int zero = 0;
    ASSERT_EQ(cudaMemcpyToSymbol(hits, &zero, sizeof(int)), cudaSuccess);

    const int n = 64;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i + 1);
    DeviceBuffer<float> d_in(in);
    DeviceBuffer<float> d_out(static_cast<std::size_t>(n));
    zozerar::launch<weigh_kf>(dim3(2), dim3(32), d_in.get(), d_out.get(), n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> out = d_out.to_host();
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], in[i] * weights[i % 16]) << i;

    std::vector<float> back(4, -1.0f);
    EXPECT_EQ(cudaMemcpyFromSymbol(back.data(), coefficients, 4 * sizeof(float), 12 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(back, std::vector<float>(weights.begin() + 12, weights.end()));
    int count = -1;
    if (on_gpusim) {
        // The simulator's runtime has no cudaMemcpyFromSymbolAsync: the call would end the process.
        EXPECT_EQ(cudaMemcpyFromSymbol(&count, hits, sizeof(int)), cudaSuccess);
    } else {
        EXPECT_EQ(cudaMemcpyFromSymbolAsync(&count, hits, sizeof(int), 0, cudaMemcpyDeviceToHost, nullptr),
                  cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    }
    EXPECT_EQ(count, 1);
}

TEST(Symbols, TheAddressOfASymbolIsDeviceMemory)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("has no cudaGetSymbolAddress or cudaGetSymbolSize");
    LeakCheck leaks;
    std::size_t size = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, coefficients), cudaSuccess);
    EXPECT_EQ(size, sizeof(float) * 16);
    void* address = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&address, hits), cudaSuccess);
    const int seven = 7;
    EXPECT_EQ(cudaMemcpy(address, &seven, sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    int back = 0;
    EXPECT_EQ(cudaMemcpyFromSymbol(&back, hits, sizeof(int)), cudaSuccess);
    EXPECT_EQ(back, 7);
}

// Host memory that kernels write through a device pointer: allocated mapped,
// or registered.
TEST(MappedMemory, KernelsWriteHostMemoryThroughItsDevicePointer)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("gives kernels no access to host memory (mapped or registered)");
    LeakCheck leaks;
    const int n = 100;
    int* mapped = nullptr;
    ASSERT_EQ(cudaHostAlloc(&mapped, n * sizeof(int), cudaHostAllocMapped), cudaSuccess);
    std::vector<int> registered(n);
    ASSERT_EQ(cudaHostRegister(registered.data(), n * sizeof(int), cudaHostRegisterMapped), cudaSuccess);
    for (int* host : {mapped, registered.data()}) {
        for (int i = 0; i < n; ++i) host[i] = i;
        int* device = nullptr;
        ASSERT_EQ(cudaHostGetDevicePointer(&device, host, 0), cudaSuccess);
        zozerar::launch<twice_kf>(dim3(1), dim3(128), device, n);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        int wrong = 0;
        for (int i = 0; i < n; ++i) wrong += host[i] == 2 * i ? 0 : 1;
        EXPECT_EQ(wrong, 0);
        // A default copy takes the memory for what it is.
        DeviceBuffer<int> d(std::vector<int>(n, 5));
        EXPECT_EQ(cudaMemcpy(host, d.get(), n * sizeof(int), cudaMemcpyDefault), cudaSuccess);
        EXPECT_EQ(std::vector<int>(host, host + n), std::vector<int>(n, 5));
    }
    unsigned int flags = 0;
    EXPECT_EQ(cudaHostGetFlags(&flags, mapped), cudaSuccess);
    EXPECT_NE(flags & cudaHostAllocMapped, 0u);
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(mapped), cudaSuccess);
}

TEST(ManagedMemory, HostAndKernelsShareOneAddress)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("has no cudaMallocManaged");
    LeakCheck leaks;
    const int n = 300;
    int* shared = nullptr;
    ASSERT_EQ(cudaMallocManaged(&shared, n * sizeof(int)), cudaSuccess);
    for (int i = 0; i < n; ++i) shared[i] = i;
    zozerar::launch<twice_kf>(dim3(3), dim3(128), shared, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += shared[i] == 2 * i ? 0 : 1;
    EXPECT_EQ(wrong, 0);
    cudaPointerAttributes attributes{};
    EXPECT_EQ(cudaPointerGetAttributes(&attributes, shared + 5), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeManaged);
    EXPECT_EQ(cudaFree(shared), cudaSuccess);
}

// A pitched image copied in and out with host rows of another pitch: every
// row lands at its pitch and the bytes between rows are left alone.
TEST(PitchedMemory, RowsLandAtTheirPitch)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("stops the process on a 2-D copy whose two pitches differ");
    LeakCheck leaks;
    const std::size_t width = 10, height = 5, host_pitch = 16;
    char* image = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&image, &pitch, width, height), cudaSuccess);
    ASSERT_GE(pitch, width);
    std::vector<char> in(host_pitch * height);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i);
    EXPECT_EQ(cudaMemcpy2D(image, pitch, in.data(), host_pitch, width, height, cudaMemcpyHostToDevice), cudaSuccess);
    std::vector<char> out(host_pitch * height, 'x');
    EXPECT_EQ(cudaMemcpy2DAsync(out.data(), host_pitch, image, pitch, width, height, cudaMemcpyDeviceToHost, nullptr),
              cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t col = 0; col < host_pitch; ++col) {
            const char expected = col < width ? in[row * host_pitch + col] : 'x';
            EXPECT_EQ(out[row * host_pitch + col], expected) << row << ", " << col;
        }
    }
    EXPECT_EQ(cudaFree(image), cudaSuccess);
}

TEST(PitchedMemory, ASetReachesEachRowsWidthOnly)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("has no cudaMemset2D");
    LeakCheck leaks;
    const std::size_t width = 6, height = 4;
    char* image = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&image, &pitch, width, height), cudaSuccess);
    EXPECT_EQ(cudaMemset(image, 'a', pitch * height), cudaSuccess);
    EXPECT_EQ(cudaMemset2D(image, pitch, 'b', width - 2, height), cudaSuccess);
    EXPECT_EQ(cudaMemset2DAsync(image + width - 2, pitch, 'c', 1, height - 1), cudaSuccess);
    std::vector<char> out(pitch * height);
    EXPECT_EQ(cudaMemcpy(out.data(), image, out.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t col = 0; col < pitch; ++col) {
            char expected = col < width - 2 ? 'b' : 'a';
            if (col == width - 2 && row < height - 1) expected = 'c';
            EXPECT_EQ(out[row * pitch + col], expected) << row << ", " << col;
        }
    }
    EXPECT_EQ(cudaFree(image), cudaSuccess);
}

}  // namespace
