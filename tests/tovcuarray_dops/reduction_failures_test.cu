// Buffer reductions on empty buffers, under every failure path, after a
// kernel fault, and without a GPU.
#include "tovcuarray_dops.hpp"
#include "dops_support.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace dops_test;

// ---- empty buffers: zeros and no GPU call ----------------------------------

TEST(Reductions, EmptyBuffersGiveZeroWithoutTouchingTheGpu)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>{1, 2, 3});
    struct Case {
        const float* buffer;
        int n;
    } cases[] = {{nullptr, 3}, {d.get(), 0}, {d.get(), -5}};
    for (const Case& c : cases) {
        hostrt::fail_malloc(1);  // any GPU call would trip this
        float lo = 9, hi = 9;
        std::string out = capture_stdout([&] {
            EXPECT_EQ(dbuff_sum(c.buffer, c.n), 0.0f);
            dbuff_minmax(c.buffer, c.n, &lo, &hi);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        void* probe = nullptr;
        EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "a GPU call was made";
        cudaGetLastError();
    }
}

// ---- failures: one line, no leak, zero results -----------------------------

struct FaultCase {
    const char* name;
    void (*arm)();
    const char* sum_line;     // nullptr: dbuff_sum unaffected by this fault
    const char* minmax_line;  // nullptr: dbuff_minmax unaffected
};

const FaultCase kFaults[] = {
    {"first scratch allocation", [] { hostrt::fail_malloc(1); }, "tovcu::dbuff_sum error: out of memory\n",
     "tovcu::dbuff_minmax error: out of memory\n"},
    {"second scratch allocation", [] { hostrt::fail_malloc(2); }, nullptr,
     "tovcu::dbuff_minmax error: out of memory\n"},
    {"launch refused", [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); },
     "tovcu::dbuff_sum error: too many resources requested for launch\n",
     "tovcu::dbuff_minmax error: too many resources requested for launch\n"},
    {"first copy back", [] { hostrt::fail_memcpy(1); }, "tovcu::dbuff_sum error: invalid argument\n",
     "tovcu::dbuff_minmax error: invalid argument\n"},
    {"second copy back", [] { hostrt::fail_memcpy(2); }, nullptr, "tovcu::dbuff_minmax error: invalid argument\n"},
};

TEST(Reductions, EachFailurePrintsOneLineLeaksNothingAndReturnsZero)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<float> values(5000, 1.5f);
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.name);
        LeakCheck leaks;
        DeviceBuffer<float> d(values);
        if (f.sum_line != nullptr) {
            f.arm();
            float s = -1;
            EXPECT_EQ(capture_stdout([&] { s = dbuff_sum(d.get(), d.size()); }), f.sum_line);
            EXPECT_EQ(s, 0.0f);
        }
        hostrt::clear_faults();
        f.arm();
        float lo = -1, hi = -1;
        EXPECT_EQ(capture_stdout([&] { dbuff_minmax(d.get(), d.size(), &lo, &hi); }), f.minmax_line);
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        hostrt::clear_faults();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
        EXPECT_EQ(dbuff_sum(d.get(), d.size()), 7500.0f) << "the next call must work";
    }
}

// A fault inside the kernel poisons the device until a reset, as on a GPU:
// each reduction reports it in one line and returns zeros, so does a call on
// the poisoned device, and after the reset the reductions work again.
TEST(Reductions, AKernelFaultIsReportedOnceAndAResetRecovers)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    using Result = std::pair<float, float>;
    const struct {
        const char* name;
        Result (*run)(const float*, int);
        Result healthy;
    } ops[] = {
        {"tovcu::dbuff_sum",
         [](const float* b, int n) {
             const float s = dbuff_sum(b, n);
             return Result(s, s);
         },
         {7500.0f, 7500.0f}},
        {"tovcu::dbuff_minmax",
         [](const float* b, int n) {
             float lo = -1, hi = -1;
             dbuff_minmax(b, n, &lo, &hi);
             return Result(lo, hi);
         },
         {1.5f, 1.5f}},
    };
    const std::vector<float> values(5000, 1.5f);
    for (const auto& op : ops) {
        SCOPED_TRACE(op.name);
        LeakCheck leaks;
        const std::string line = std::string(op.name) + " error: unspecified launch failure\n";
        {
            DeviceBuffer<float> d(values);
            hostrt::fail_launch(1);
            Result got(-1, -1);
            EXPECT_EQ(capture_stdout([&] { got = op.run(d.get(), d.size()); }), line);
            EXPECT_EQ(got, Result(0, 0));
            got = Result(-1, -1);
            EXPECT_EQ(capture_stdout([&] { got = op.run(d.get(), d.size()); }), line) << "on the poisoned device";
            EXPECT_EQ(got, Result(0, 0));
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "the fault stays until a reset";
        }  // freeing the buffer fails on the poisoned device; the reset releases it
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        DeviceBuffer<float> d(values);
        Result got(-1, -1);
        EXPECT_EQ(capture_stdout([&] { got = op.run(d.get(), d.size()); }), "");
        EXPECT_EQ(got, op.healthy);
    }
}

// A launch refused at launch time shows that a launch was made, and leaves the device usable.
TEST(DbuffMinmax, LaunchesEvenWithBothOutputsNull)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(50, 1.0f));
    hostrt::fail_launch(1, cudaErrorLaunchOutOfResources);
    EXPECT_EQ(capture_stdout([&] { dbuff_minmax<float>(d.get(), d.size(), nullptr, nullptr); }),
              "tovcu::dbuff_minmax error: too many resources requested for launch\n");
}

// ---- without a GPU (CUDA backend on a machine with no driver) --------------

TEST(ReductionsWithoutGpu, ReportAndReturnWithoutCrashing)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    float fake_storage[4] = {1, 2, 3, 4};  // never dereferenced: no scratch can be allocated
    float s = -1, lo = -1, hi = -1;
    const std::string sum_out = capture_stdout([&] { s = dbuff_sum(fake_storage, 1000); });
    const std::string mm_out = capture_stdout([&] { dbuff_minmax(fake_storage, 1000, &lo, &hi); });
    EXPECT_EQ(sum_out.rfind("tovcu::dbuff_sum error: ", 0), 0u) << sum_out;
    EXPECT_EQ(mm_out.rfind("tovcu::dbuff_minmax error: ", 0), 0u) << mm_out;
    EXPECT_EQ(rezirave2_test::lines_of(sum_out).size(), 1u);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
}

}  // namespace
