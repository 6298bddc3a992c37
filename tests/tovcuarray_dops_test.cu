// Buffer reductions: launch sizes, exact results under the fixed order, NaN
// placement, empty buffers, and every failure path.
#include "tovcuarray_dops.hpp"
#include "test_support.hpp"

#include <cmath>
#include <random>

namespace {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = rezirave2_test::hostrt;

// ---- launch sizes ----------------------------------------------------------

struct LaunchCase {
    int n, blocks, threads;
};

TEST(ReductionLaunch, SumSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {100, 1, 1},        {101, 10, 3},        {109, 10, 3},
                                {1000, 10, 10},     {1000000, 10, 316}, {2621439, 10, 511},  {2621440, 10, 512},
                                {2147483647, 10, 512}};
    for (const LaunchCase& c : cases) {
        const dbuff_launch_size ls = dbuff_sum_launch(c.n);
        EXPECT_EQ(ls.blocks, c.blocks) << "n = " << c.n;
        EXPECT_EQ(ls.threads, c.threads) << "n = " << c.n;
    }
}

TEST(ReductionLaunch, MinmaxSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {25, 1, 1},         {26, 25, 1},         {100, 25, 2},
                                {1000, 25, 6},      {1000000, 25, 200}, {6553599, 25, 511},  {6553600, 25, 512},
                                {2147483647, 25, 512}};
    for (const LaunchCase& c : cases) {
        const dbuff_launch_size ls = dbuff_minmax_launch(c.n);
        EXPECT_EQ(ls.blocks, c.blocks) << "n = " << c.n;
        EXPECT_EQ(ls.threads, c.threads) << "n = " << c.n;
    }
}

TEST(ReductionLaunch, EveryThreadOwnsAnElementAboveTheThreshold)
{
    for (int n = 26; n < 20000; n += 7) {
        const dbuff_launch_size s = dbuff_sum_launch(n), m = dbuff_minmax_launch(n);
        if (n > 100) {
            EXPECT_LE(s.blocks * s.threads, n);
        }
        EXPECT_LE(m.blocks * m.threads, n);
    }
}

// ---- reference: the same order of operations, written out plainly ---------

template <typename T>
T reference_sum(const std::vector<T>& v)
{
    const dbuff_launch_size ls = dbuff_sum_launch(static_cast<int>(v.size()));
    const long long p = static_cast<long long>(ls.blocks) * ls.threads;
    T total = 0;
    for (long long g = 0; g < p; ++g) {
        T acc = 0;
        for (long long j = g; j < static_cast<long long>(v.size()); j += p) acc += v[j];
        total += acc;
    }
    return total;
}

template <typename T>
std::vector<T> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> dist(-1000, 1000);
    std::vector<T> v(n);
    for (T& x : v) x = dist(gen);
    return v;
}

template <typename T>
T device_sum(const std::vector<T>& v)
{
    DeviceBuffer<T> d(v);
    return dbuff_sum(d.get(), d.size());
}

template <typename T>
std::pair<T, T> device_minmax(const std::vector<T>& v)
{
    DeviceBuffer<T> d(v);
    T lo = 12345, hi = -12345;
    dbuff_minmax(d.get(), d.size(), &lo, &hi);
    return {lo, hi};
}

const int kSizes[] = {1, 2, 25, 26, 99, 100, 101, 1000, 4097, 100003, 2621440, 3000001};

TEST(DbuffSum, MatchesTheFixedOrderBitForBit)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : kSizes) {
        const auto v = random_values<float>(static_cast<std::size_t>(n), static_cast<unsigned>(n));
        const float got = device_sum(v);
        const float want = reference_sum(v);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "n = " << n << ": " << got << " vs " << want;
    }
}

TEST(DbuffSum, DoubleInstanceAlsoFollowsTheOrder)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const auto v = random_values<double>(123457, 7);
    EXPECT_EQ(device_sum(v), reference_sum(v));
}

TEST(DbuffSum, AddsZeroToNinetyNineExactly)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
    EXPECT_EQ(device_sum(v), 4950.0f);
}

TEST(DbuffSum, NegativeZerosSumToPositiveZero)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : {1, 100, 1000}) {
        const float s = device_sum(std::vector<float>(static_cast<std::size_t>(n), -0.0f));
        EXPECT_EQ(s, 0.0f);
        EXPECT_FALSE(std::signbit(s)) << "n = " << n;
    }
}

TEST(DbuffSum, SameBufferGivesTheSameResult)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> d(random_values<float>(1000003, 3));
    const float first = dbuff_sum(d.get(), d.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dbuff_sum(d.get(), d.size()), first);
}

TEST(DbuffMinmax, FindsTheExtremes)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : kSizes) {
        const auto v = random_values<float>(static_cast<std::size_t>(n), static_cast<unsigned>(n) + 1);
        const auto [lo, hi] = device_minmax(v);
        EXPECT_EQ(lo, *std::min_element(v.begin(), v.end())) << "n = " << n;
        EXPECT_EQ(hi, *std::max_element(v.begin(), v.end())) << "n = " << n;
    }
}

TEST(DbuffMinmax, WritesOnlyThroughNonNullPointers)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>{3, -2, 7});
    float lo = 0, hi = 0;
    dbuff_minmax<float>(d.get(), 3, &lo, nullptr);
    EXPECT_EQ(lo, -2.0f);
    dbuff_minmax<float>(d.get(), 3, nullptr, &hi);
    EXPECT_EQ(hi, 7.0f);
}

// A NaN only matters where it is the first element a thread visits; in
// thread 0 it becomes the result.
TEST(DbuffMinmax, NanPlacement)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 1000;  // 25 blocks of 6 threads: thread g starts at element g < 150
    struct Case {
        int position;
        bool nan_result;
    } cases[] = {{0, true}, {1, false}, {149, false}, {150, false}, {999, false}};
    for (const Case& c : cases) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i % 97) - 40.0f;
        v[static_cast<std::size_t>(c.position)] = fnan;
        const auto [lo, hi] = device_minmax(v);
        EXPECT_EQ(std::isnan(lo), c.nan_result) << "NaN at " << c.position;
        EXPECT_EQ(std::isnan(hi), c.nan_result) << "NaN at " << c.position;
        if (!c.nan_result) {
            EXPECT_EQ(lo, -40.0f);
            EXPECT_EQ(hi, 56.0f);
        }
    }
}

TEST(DbuffMinmax, SingleElementIsBothResults)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const auto [lo, hi] = device_minmax(std::vector<float>{-3.5f});
    EXPECT_EQ(lo, -3.5f);
    EXPECT_EQ(hi, -3.5f);
}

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
    {"launch", [] { hostrt::fail_launch(1); }, "tovcu::dbuff_sum error: unspecified launch failure\n",
     "tovcu::dbuff_minmax error: unspecified launch failure\n"},
    {"first copy back", [] { hostrt::fail_memcpy(1); }, "tovcu::dbuff_sum error: invalid argument\n",
     "tovcu::dbuff_minmax error: invalid argument\n"},
    {"second copy back", [] { hostrt::fail_memcpy(2); }, nullptr,
     "tovcu::dbuff_minmax error: invalid argument\n"},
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

TEST(DbuffMinmax, LaunchesEvenWithBothOutputsNull)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(50, 1.0f));
    hostrt::fail_launch(1);
    EXPECT_EQ(capture_stdout([&] { dbuff_minmax<float>(d.get(), d.size(), nullptr, nullptr); }),
              "tovcu::dbuff_minmax error: unspecified launch failure\n");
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
