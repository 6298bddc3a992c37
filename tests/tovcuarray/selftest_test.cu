// cuarray: the self-test, its failures, and the transfers without a GPU.
#include "cuarray_support.hpp"
#include "tovcuarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace cuarray_test;

// ---- self-test ---------------------------------------------------------------

TEST(CuarraySelfTest, PrintsItsThreeLines)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::string out = capture_stdout([] { zozerar::test_cuarray(); });
    EXPECT_EQ(out, "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

struct SumCase {
    const char* name;
    std::vector<float> values;
    void (*arm)();
    std::vector<std::string> lines;
    float result;
};

TEST(CuarraySelfTest, SumReportsEachFailureAndReleasesEverything)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<float> three{1.0f, 2.0f, 4.5f};
    const SumCase cases[] = {
        {"no fault", three, [] {}, {"error: res=1"}, 7.5f},
        {"empty array", {}, [] {}, {"error: res=1"}, 0.0f},
        {"result allocation",
         three,
         [] { hostrt::fail_malloc(1); },
         {"error: res=1", "test_cuarray_sum Error: out of memory"},
         0.0f},
        {"send", three, [] { hostrt::fail_malloc(2); }, {"error: res=-1"}, 0.0f},
        {"launch refused",
         three,
         [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); },
         {"error: res=1", "test_cuarray_sum Error: too many resources requested for launch"},
         0.0f},
        {"copy back",
         three,
         [] { hostrt::fail_memcpy(3); },
         {"error: res=1", "test_cuarray_sum Error: invalid argument"},
         0.0f},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheck leaks;
        cuarray<float> q = make_cuarray(c.values);
        c.arm();
        float sum = -1.0f;
        const std::string out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        hostrt::clear_faults();
        EXPECT_EQ(lines_of(out), c.lines);
        EXPECT_EQ(sum, c.result);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
    }
    float sum = -1.0f;
    EXPECT_EQ(capture_stdout([&] { sum = zozerar::test_cuarray_sum(nullptr); }), "test_cuarray_sum Error: q=NULL\n");
    EXPECT_EQ(sum, 0.0f);
}

// A fault inside the kernel poisons the device until a reset, as on a GPU:
// the sum reports it once and returns 0, and works again after the reset.
TEST(CuarraySelfTest, SumAfterAKernelFaultReportsOnceAndWorksAfterAReset)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    cuarray<float> q = make_cuarray<float>({1.0f, 2.0f, 4.5f});
    for (const cudaError_t code : {cudaErrorLaunchFailure, cudaErrorIllegalAddress, cudaErrorAssert}) {
        SCOPED_TRACE(code);
        hostrt::fail_launch(1, code);
        float sum = -1.0f;
        std::string out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        EXPECT_EQ(lines_of(out), (std::vector<std::string>{"error: res=1", std::string("test_cuarray_sum Error: ") +
                                                                               cudaGetErrorString(code)}));
        EXPECT_EQ(sum, 0.0f);
        EXPECT_EQ(cudaGetLastError(), code) << "the fault stays until a reset";
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        out = capture_stdout([&] { sum = zozerar::test_cuarray_sum(&q); });
        EXPECT_EQ(out, "error: res=1\n");
        EXPECT_EQ(sum, 7.5f);
    }
}

// ---- without a GPU (CUDA backend on a machine with no driver) --------------

TEST(CuarrayWithoutGpu, TransfersFailCleanlyAndTheSelfTestSaysWhy)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    const cuarray<float> host = make_cuarray<float>({1, 2});
    const cuarray<float> empty;
    cuarray<float>* header = nullptr;
    EXPECT_EQ(host._device_send_overwrite(&header), -1);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(host.device_send(&header), -1);
    EXPECT_EQ(empty._device_send_overwrite(&header), -4);
    EXPECT_EQ(header, nullptr);
    cuarray<float>::device_free(&header);

    const std::vector<std::string> lines = lines_of(capture_stdout([] { zozerar::test_cuarray(); }));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "q1.length=100");
    EXPECT_EQ(lines[1], "error: res=-1");
    EXPECT_EQ(lines[2].rfind("test_cuarray_sum Error: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "sum of array: 0");
}

}  // namespace
