// curarray: the empty state and host-side edits.
#include "tovcurarray.hpp"
#include "tovcu_cudafunctions.hpp"
#include "curarray_support.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace curarray_test;

// ---- empty state and host-side edits ----------------------------------------

struct EmptyStateFlags {
    __host__ __device__ int operator()(int) const
    {
        curarray<int> a;
        return (a.device == -1) | (a.devptr == nullptr) << 1 | (a.length == 0) << 2 | (a.sublengths == nullptr) << 3 |
               (a.hostarrays == nullptr) << 4 | (a.devarrays == nullptr) << 5;
    }
};

TEST(Curarray, StartsEmptyOnHostAndDevice)
{
    const std::vector<int> one = {0};
    EXPECT_EQ(rezirave2_test::run_on_host<int>(EmptyStateFlags{}, one), std::vector<int>{63});
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    EXPECT_EQ(rezirave2_test::run_on_device<int>(EmptyStateFlags{}, one), std::vector<int>{63});
}

TEST(CurarrayResize, GivesAnEmptyArrayEmptySubArrays)
{
    for (int n : {0, 1, 7}) {
        curarray<int> a;
        EXPECT_EQ(curarray_resize(&a, n), 0);
        EXPECT_EQ(a.length, n);
        EXPECT_EQ(host_contents(a), Ragged<int>(static_cast<std::size_t>(n)));
        for (int i = 0; i < n; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
        EXPECT_EQ(a.sublengths == nullptr, n == 0);
        EXPECT_EQ(a.devptr, nullptr);
    }
    curarray<int> a;
    EXPECT_EQ(curarray_resize(&a, -1), -1);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.sublengths, nullptr);
    EXPECT_EQ(curarray_resize<int>(nullptr, 3), -1);
}

TEST(CurarrayResize, KeepsTheLeadingSubArraysOfAFilledArray)
{
    const struct {
        int n;
        Ragged<int> expected;
    } cases[] = {
        {2, {{1, 2, 3}, {}}},
        {6, {{1, 2, 3}, {}, {4, 5}, {6, 7, 8, 9, 10}, {}, {}}},
        {4, kMixed},
        {0, {}},
    };
    for (const auto& c : cases) {
        curarray<int> a;
        fill(a, kMixed);
        EXPECT_EQ(curarray_resize(&a, c.n), 0) << "n = " << c.n;
        EXPECT_EQ(host_contents(a), c.expected) << "n = " << c.n;
    }
}

TEST(CurarrayResize, RebuildsTheMirrorOnItsOwnDevice)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::set_device_count(2);
    curarray<int> a;
    fill(a, kMixed);
    mirror_on(a, 1);
    const Ragged<int> cases[] = {{{1, 2, 3}, {}}, {{1, 2, 3}, {}, {}, {}, {}}};
    for (const Ragged<int>& expected : cases) {
        EXPECT_EQ(curarray_resize(&a, static_cast<int>(expected.size())), 0);
        EXPECT_EQ(current_device(), 0);
        ASSERT_NE(a.devptr, nullptr);
        EXPECT_EQ(a.device, 1);
        EXPECT_EQ(mirror_contents(a), expected);
        EXPECT_EQ(hostrt::live_allocations_on(1), 3 + nonempty(expected));
        EXPECT_EQ(hostrt::live_allocations_on(0), 0u);
        EXPECT_EQ(curarray_push(&a), 0);
        EXPECT_EQ(curarray_pull(&a), 0);
        EXPECT_EQ(host_contents(a), expected);
    }
}

TEST(CurarrayResizeSub, GrowsShrinksAndReleasesOnTheHost)
{
    const struct {
        const char* name;
        int index, n, result;
        Ragged<int> expected;
    } cases[] = {
        {"grow keeps the elements and zero-fills", 0, 5, 0, {{1, 2, 3, 0, 0}, {}}},
        {"shrink keeps the prefix", 0, 2, 0, {{1, 2}, {}}},
        {"the same count changes nothing", 0, 3, 0, {{1, 2, 3}, {}}},
        {"zero releases the block", 0, 0, 0, {{}, {}}},
        {"an empty sub-array grows zero-filled", 1, 2, 0, {{1, 2, 3}, {0, 0}}},
        {"a negative count changes nothing", 0, -1, -1, {{1, 2, 3}, {}}},
        {"an index below the range", -1, 4, -1, {{1, 2, 3}, {}}},
        {"an index past the range", 2, 4, -1, {{1, 2, 3}, {}}},
    };
    for (const auto& c : cases) {
        curarray<int> a;
        fill(a, Ragged<int>{{1, 2, 3}, {}});
        const int* before = a.hostarrays[0];
        EXPECT_EQ(curarray_resize_sub(&a, c.index, c.n), c.result) << c.name;
        EXPECT_EQ(host_contents(a), c.expected) << c.name;
        if (c.result < 0 || (c.index == 0 && c.n == 3)) {
            EXPECT_EQ(a.hostarrays[0], before) << c.name;
        }
    }
}

}  // namespace
