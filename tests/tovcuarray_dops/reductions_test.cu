// Buffer reductions: launch sizes, and exact results under the fixed order,
// NaN placement and single elements.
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

// ---- launch sizes ----------------------------------------------------------

struct LaunchCase {
    int n, blocks, threads;
};

TEST(ReductionLaunch, SumSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {100, 1, 1},        {101, 10, 3},
                                {109, 10, 3},       {1000, 10, 10},     {1000000, 10, 316},
                                {2621439, 10, 511}, {2621440, 10, 512}, {2147483647, 10, 512}};
    for (const LaunchCase& c : cases) {
        const dbuff_launch_size ls = dbuff_sum_launch(c.n);
        EXPECT_EQ(ls.blocks, c.blocks) << "n = " << c.n;
        EXPECT_EQ(ls.threads, c.threads) << "n = " << c.n;
    }
}

TEST(ReductionLaunch, MinmaxSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {25, 1, 1},         {26, 25, 1},
                                {100, 25, 2},       {1000, 25, 6},      {1000000, 25, 200},
                                {6553599, 25, 511}, {6553600, 25, 512}, {2147483647, 25, 512}};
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

}  // namespace
