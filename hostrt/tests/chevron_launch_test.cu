// The <<<>>> launch as the host backend's source step rewrites it,
// REZIRAVE2_CHEVRON((kernel), (config))(args): every way of naming a kernel
// and of writing the configuration, the checks a GPU makes before it runs a
// kernel, arguments evaluated once, and the kernel's own launch bounds and
// host twin where its address is known.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <vector>

namespace chevron_kernels {

// Adds v to the slot of the calling thread: hits[global thread index].
__global__ void hit_kf(int* hits, int v = 1)
{
    const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;
    const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned b = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    hits[b * per_block + t] += v;
}

}  // namespace chevron_kernels

namespace {

using chevron_kernels::hit_kf;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

// T deduced from the pointer, n defaulted: the address cannot be named.
template <typename T>
__global__ void deduced_hit_kf(T* hits, int n = 4)
{
    hit_kf(hits, n);
}

template <typename T, int N>
__global__ void template_hit_kf(T* hits)
{
    hit_kf(hits, N);
}

__global__ void no_arguments_kf() {}

// Overloads: the one whose parameters are the arguments' types is chosen.
__global__ void overloaded_hit_kf(int* hits, int v) { hit_kf(hits, v); }
[[maybe_unused]] __global__ void overloaded_hit_kf(float*, int) {}

__global__ void __launch_bounds__(64) bounded_hit_kf(int* hits, int v) { hit_kf(hits, v); }

// Every way to name a kernel and write a configuration, each giving every
// thread of `threads` in all the value `value`.
struct Form {
    const char* name;
    void (*launch)(int* hits);
    std::size_t threads;
    int value;
};

void (*const kernel_pointer)(int*, int) = hit_kf;

const Form kForms[] = {
    {"a name",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (2, 32))
         (h, 3);
     },
     64, 3},
    {"a qualified name",
     [](int* h) {
         REZIRAVE2_CHEVRON((chevron_kernels::hit_kf), (1, 8))
         (h, 2);
     },
     8, 2},
    {"a default argument",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (3, 5))
         (h);
     },
     15, 1},
    {"a template-id",
     [](int* h) {
         REZIRAVE2_CHEVRON((template_hit_kf<int, 6>), (2, 4))
         (h);
     },
     8, 6},
    {"a deduced template with its default",
     [](int* h) {
         REZIRAVE2_CHEVRON((deduced_hit_kf), (4, 16))
         (h);
     },
     64, 4},
    {"a deduced template given every argument",
     [](int* h) {
         REZIRAVE2_CHEVRON((deduced_hit_kf), (4, 16))
         (h, 9);
     },
     64, 9},
    {"an overload",
     [](int* h) {
         REZIRAVE2_CHEVRON((overloaded_hit_kf), (2, 2))
         (h, 5);
     },
     4, 5},
    {"a function-pointer variable",
     [](int* h) {
         REZIRAVE2_CHEVRON((kernel_pointer), (2, 3))
         (h, 7);
     },
     6, 7},
    {"a dereferenced function pointer",
     [](int* h) {
         REZIRAVE2_CHEVRON((*kernel_pointer), (3, 2))
         (h, 8);
     },
     6, 8},
    {"dim3 sizes",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (dim3(2, 3), dim3(4, 2, 2)))
         (h, 1);
     },
     96, 1},
    {"size_t sizes and bytes",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (std::size_t{5}, std::size_t{7}, std::size_t{64}))
         (h, 1);
     },
     35, 1},
    {"unsigned sizes, int bytes, null stream",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (2u, 3u, 16, nullptr))
         (h, 1);
     },
     6, 1},
    {"the stream as 0",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (1, 4, 0, 0))
         (h, 1);
     },
     4, 1},
    {"arguments with commas",
     [](int* h) {
         REZIRAVE2_CHEVRON((hit_kf), (std::max(1, 2), (static_cast<void>(0), 3)))
         (h, std::max<int>(2, static_cast<int>(std::tuple_size<std::tuple<int, int, int>>::value)));
     },
     6, 3},
};

TEST(ChevronLaunch, EveryFormRunsEachThreadOnceWithItsArguments)
{
    LeakCheck leaks;
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        DeviceBuffer<int> hits(128);
        form.launch(hits.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> expected(128, 0);
        std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(form.threads), form.value);
        EXPECT_EQ(hits.to_host(), expected);
    }
}

TEST(ChevronLaunch, KernelWithoutParametersRuns)
{
    LeakCheck leaks;
    REZIRAVE2_CHEVRON((no_arguments_kf), (4, 4))();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(ChevronLaunch, IsAVoidExpression)
{
    LeakCheck leaks;
    DeviceBuffer<int> hits(4);
    for (const bool first : {true, false}) {
        if (first)
            REZIRAVE2_CHEVRON((hit_kf), (1, 1))(hits.get(), 1);
        else
            REZIRAVE2_CHEVRON((hit_kf), (1, 2))(hits.get(), 10);
    }
    const int after = (REZIRAVE2_CHEVRON((hit_kf), (1, 4))(hits.get(), 100), 5);
    EXPECT_EQ(after, 5);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(hits.to_host(), (std::vector<int>{111, 110, 100, 100}));
}

// The configuration and the arguments are evaluated once, however many
// threads run, and also when the launch is refused.
TEST(ChevronLaunch, EvaluatesConfigurationAndArgumentsOnce)
{
    LeakCheck leaks;
    for (const unsigned threads : {32u, 2000u}) {
        SCOPED_TRACE(threads);
        DeviceBuffer<int> hits(128);
        int grids = 0, blocks = 0, bytes = 0, values = 0;
        REZIRAVE2_CHEVRON((hit_kf), ((++grids, 4), (++blocks, threads), (++bytes, 0)))(hits.get(), (++values, 1));
        EXPECT_EQ(cudaGetLastError(), threads <= 1024 ? cudaSuccess : cudaErrorInvalidConfiguration);
        EXPECT_EQ(grids, 1);
        EXPECT_EQ(blocks, 1);
        EXPECT_EQ(bytes, 1);
        EXPECT_EQ(values, 1);
    }
}

// Counts its conversions to int: a kernel's argument converts once, at the
// launch, as a GPU copies it into the kernel's parameters.
struct CountedValue {
    int* conversions;
    int value;
    operator int() const
    {
        ++*conversions;
        return value;
    }
};

TEST(ChevronLaunch, ConvertsArgumentsToTheKernelsParametersOnce)
{
    LeakCheck leaks;
    DeviceBuffer<int> hits(64);
    int conversions = 0;
    REZIRAVE2_CHEVRON((hit_kf), (4, 16))(hits.get(), CountedValue{&conversions, 2});
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(hits.to_host(), std::vector<int>(64, 2));
}

TEST(ChevronLaunch, Streams)
{
    LeakCheck leaks;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    DeviceBuffer<int> hits(8);
    REZIRAVE2_CHEVRON((hit_kf), (2, 4, 0, stream))(hits.get(), 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(hits.to_host(), std::vector<int>(8, 1));

    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    for (const int unknown_form : {0, 1}) {
        SCOPED_TRACE(unknown_form);
        if (unknown_form != 0)
            REZIRAVE2_CHEVRON((deduced_hit_kf), (2, 4, 0, stream))(hits.get());
        else
            REZIRAVE2_CHEVRON((hit_kf), (2, 4, 0, stream))(hits.get(), 1);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(hits.to_host(), std::vector<int>(8, 1)) << "the kernel ran on a destroyed stream";
    }
}

// What a GPU refuses before the kernel runs, for a kernel whose address is
// known and for one it is not (a deduced template with its default).
TEST(ChevronLaunch, RefusedConfigurationsDoNotRun)
{
    LeakCheck leaks;
    struct Case {
        const char* name;
        dim3 blocks, threads;
        std::size_t bytes;
        cudaError_t known, unknown;
    } cases[] = {
        {"no blocks", dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration, cudaErrorInvalidConfiguration},
        {"no threads", dim3(2), dim3(0), 0, cudaErrorInvalidConfiguration, cudaErrorInvalidConfiguration},
        {"1025 threads", dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration, cudaErrorInvalidConfiguration},
        {"65 threads in z", dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration, cudaErrorInvalidConfiguration},
        {"48 KiB of shared memory", dim3(1), dim3(4), 48 * 1024, cudaSuccess, cudaSuccess},
        {"48 KiB and a byte", dim3(1), dim3(4), 48 * 1024 + 1, cudaErrorInvalidValue, cudaSuccess},
        {"64 KiB", dim3(1), dim3(4), 64 * 1024, cudaErrorInvalidValue, cudaSuccess},
        {"64 KiB and a byte", dim3(1), dim3(4), 64 * 1024 + 1, cudaErrorInvalidValue, cudaErrorInvalidValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool known : {true, false}) {
            SCOPED_TRACE(known ? "known kernel" : "unknown kernel");
            DeviceBuffer<int> hits(8);
            if (known)
                REZIRAVE2_CHEVRON((hit_kf), (c.blocks, c.threads, c.bytes))(hits.get());
            else
                REZIRAVE2_CHEVRON((deduced_hit_kf), (c.blocks, c.threads, c.bytes))(hits.get());
            const cudaError_t expected = known ? c.known : c.unknown;
            EXPECT_EQ(cudaGetLastError(), expected);
            std::vector<int> ran(8, 0);
            if (expected == cudaSuccess) std::fill(ran.begin(), ran.begin() + 4, known ? 1 : 4);
            EXPECT_EQ(hits.to_host(), ran);
        }
    }
}

TEST(ChevronLaunch, NullKernelPointerIsAnInvalidDeviceFunction)
{
    LeakCheck leaks;
    DeviceBuffer<int> hits(1);
    void (*kernel)(int*, int) = nullptr;
    REZIRAVE2_CHEVRON((kernel), (1, 1))(hits.get(), 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidDeviceFunction), "invalid device function");
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "the refusal is not sticky";
}

TEST(ChevronLaunch, HonoursTheLaunchBoundsOfAKnownKernel)
{
    LeakCheck leaks;
    void (*const pointer)(int*, int) = bounded_hit_kf;
    for (const bool through_pointer : {false, true}) {
        SCOPED_TRACE(through_pointer ? "through a pointer" : "by name");
        DeviceBuffer<int> hits(128);
        if (through_pointer)
            REZIRAVE2_CHEVRON((pointer), (1, 65))(hits.get(), 1);
        else
            REZIRAVE2_CHEVRON((bounded_hit_kf), (1, 65))(hits.get(), 1);
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
        EXPECT_EQ(hits.to_host(), std::vector<int>(128, 0));
        if (through_pointer)
            REZIRAVE2_CHEVRON((pointer), (2, 64))(hits.get(), 1);
        else
            REZIRAVE2_CHEVRON((bounded_hit_kf), (2, 64))(hits.get(), 1);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hits.to_host(), std::vector<int>(128, 1));
    }
}

// A twin that marks the first slot only: it ran instead of the grid.
__global__ void twinned_kf(int* hits, int v = 1) { hit_kf(hits, v); }
void twinned_marker(dim3, dim3, int* hits, int v) { hits[0] = -v; }
REZIRAVE2_HOST_TWIN(twinned_kf, twinned_marker);

// The twin runs for a launch that gives every argument; one that leaves a
// default to the kernel runs the kernel, since a twin has no defaults.
TEST(ChevronLaunch, RunsTheHostTwinWhenEveryArgumentIsGiven)
{
    LeakCheck leaks;
    DeviceBuffer<int> hits(4);
    REZIRAVE2_CHEVRON((twinned_kf), (1, 4))(hits.get(), 5);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(hits.to_host(), (std::vector<int>{-5, 0, 0, 0}));
    REZIRAVE2_CHEVRON((twinned_kf), (1, 4))(hits.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(hits.to_host(), (std::vector<int>{-4, 1, 1, 1}));
}

}  // namespace
