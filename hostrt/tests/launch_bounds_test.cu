// Kernels declared with __launch_bounds__: where the bound is a decimal
// literal on a kernel that is not a template, a launch whose block has more
// threads than maxThreadsPerBlock is refused with
// cudaErrorLaunchOutOfResources, as a GPU refuses it, wherever the kernel is
// defined, and one within it runs. A bound the host cannot read (an
// expression, a constant, a template's) never refuses a launch.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/bounded_kernels.hpp"
#include "support/runtime_test_support.hpp"

#include <vector>

// An inline and a static kernel; the others are in the anonymous namespace.
inline __global__ void __launch_bounds__(128) inline_kf(int* ran) { atomicAdd(ran, 1); }
static __global__ void __launch_bounds__(128) static_kf(int* ran) { atomicAdd(ran, 1); }

namespace {

using rezirave2_test::counting_kernel;
using rezirave2_test::LeakCheck;

constexpr int kBlock = 128;
#define BOUNDED_TEST_BLOCK 128

__global__ void __launch_bounds__(128) literal_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(2 * 64) expression_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(kBlock) constant_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(BOUNDED_TEST_BLOCK) macro_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(128, 2) min_blocks_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(128, 2, 4) cluster_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(1) one_thread_kf(int* ran) { atomicAdd(ran, 1); }
__global__ void __launch_bounds__(1024, 1) full_block_kf(int* ran) { atomicAdd(ran, 1); }

template <int Block>
__global__ void __launch_bounds__(Block) block_parameter_kf(int* ran)
{
    atomicAdd(ran, 1);
}

template <typename T>
__global__ void __launch_bounds__(128) typed_kf(T* ran)
{
    atomicAdd(ran, T{1});
}

// Declared with its bound, defined without repeating it.
__global__ void __launch_bounds__(128) declared_first_kf(int* ran);
__global__ void declared_first_kf(int* ran) { atomicAdd(ran, 1); }

// The body of the bounded kernels, without a bound: it launches as any kernel.
__global__ void unbounded_kf(int* ran) { atomicAdd(ran, 1); }

struct Case {
    const char* form;
    counting_kernel kernel;
    unsigned bound;
};

const Case kBounded[] = {
    {"a literal", literal_kf, 128},
    {"a macro", macro_kf, 128},
    {"with minBlocksPerMultiprocessor", min_blocks_kf, 128},
    {"with maxBlocksPerCluster", cluster_kf, 128},
    {"the smallest bound", one_thread_kf, 1},
    {"the largest bound", full_block_kf, 1024},
    {"on the first declaration only", declared_first_kf, 128},
    {"an inline kernel", inline_kf, 128},
    {"a static kernel", static_kf, 128},
    {"a kernel of another unit", rezirave2_test::other_unit_kf, 128},
};

// Bounds of 128 that the host cannot read: these launch as if unbounded.
const Case kUnread[] = {
    {"an expression", expression_kf, 128},
    {"a named constant", constant_kf, 128},
    {"a template parameter", block_parameter_kf<128>, 128},
    {"a literal in a template", typed_kf<int>, 128},
    {"a template instantiated in two units", rezirave2_test::count_in_both_units_kf<128>, 128},
    {"the other unit's instance of it", rezirave2_test::other_unit_instance(), 128},
};

// Launches `kernel` and returns how many of its threads ran, and the error.
std::pair<int, cudaError_t> run(counting_kernel kernel, dim3 blocks, dim3 threads)
{
    rezirave2_test::DeviceBuffer<int> ran(1);
    zozerar::launch(kernel, blocks, threads, ran.get());
    const cudaError_t error = cudaGetLastError();
    return {ran.to_host()[0], error};
}

TEST(HostLaunchBounds, ABlockWithinTheBoundRuns)
{
    LeakCheck leaks;
    for (const Case& c : kBounded) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(run(c.kernel, dim3(3), dim3(c.bound)), std::make_pair(3 * static_cast<int>(c.bound), cudaSuccess));
        if (c.bound % 2 == 0) {
            EXPECT_EQ(run(c.kernel, dim3(1), dim3(2, c.bound / 2)),
                      std::make_pair(static_cast<int>(c.bound), cudaSuccess))
                << "a two-dimensional block of the bound's size";
        }
    }
}

TEST(HostLaunchBounds, ABlockOverTheBoundIsRefusedAndTheRefusalIsNotSticky)
{
    LeakCheck leaks;
    for (const Case& c : kBounded) {
        if (c.bound == 1024) continue;  // no larger block launches on any kernel
        SCOPED_TRACE(c.form);
        EXPECT_EQ(run(c.kernel, dim3(2), dim3(c.bound + 1)), std::make_pair(0, cudaErrorLaunchOutOfResources));
        EXPECT_EQ(run(c.kernel, dim3(1), dim3(c.bound, 2)), std::make_pair(0, cudaErrorLaunchOutOfResources))
            << "the bound counts the threads of all three dimensions";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(run(c.kernel, dim3(1), dim3(c.bound)), std::make_pair(static_cast<int>(c.bound), cudaSuccess))
            << "the next launch runs";
    }
    EXPECT_STREQ(cudaGetErrorString(cudaErrorLaunchOutOfResources), "too many resources requested for launch");
}

// Never a refusal that a GPU would not make: without a bound, or with one the
// host cannot read, a kernel launches a full block.
TEST(HostLaunchBounds, AnUnreadBoundNeverRefusesALaunch)
{
    LeakCheck leaks;
    EXPECT_EQ(run(unbounded_kf, dim3(2), dim3(1024)), std::make_pair(2048, cudaSuccess)) << "no bound";
    for (const Case& c : kUnread) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(run(c.kernel, dim3(2), dim3(1024)), std::make_pair(2048, cudaSuccess));
    }
}

// The device's limits come first: a block over 1024 threads is an invalid
// configuration for every kernel.
TEST(HostLaunchBounds, TheDeviceLimitsAreCheckedFirst)
{
    LeakCheck leaks;
    EXPECT_EQ(run(literal_kf, dim3(1), dim3(1025)), std::make_pair(0, cudaErrorInvalidConfiguration));
}

void literal_twin(dim3 blocks, dim3 threads, int* ran)
{
    *ran += static_cast<int>(blocks.x * blocks.y * blocks.z * threads.x * threads.y * threads.z);
}
__global__ void __launch_bounds__(128) twinned_kf(int* ran) { atomicAdd(ran, 1); }
const bool kTwinned = zozerar::declare_host_twin(twinned_kf, literal_twin);

// The twin stands in for the kernel, so it is refused where the kernel is.
TEST(HostLaunchBounds, AKernelsHostTwinIsRefusedWithIt)
{
    LeakCheck leaks;
    ASSERT_TRUE(kTwinned);
    EXPECT_EQ(run(twinned_kf, dim3(2), dim3(256)), std::make_pair(0, cudaErrorLaunchOutOfResources));
    EXPECT_EQ(run(twinned_kf, dim3(2), dim3(128)), std::make_pair(256, cudaSuccess));
}

}  // namespace
