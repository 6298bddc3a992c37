// cuarray: host ownership (resize, deep copies, moves) and the empty state.
#include "cuarray_support.hpp"
#include "tovcuarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace cuarray_test;

// ---- host object -----------------------------------------------------------

TEST(CuarrayResize, KeepsZeroFillsTruncatesAndReleases)
{
    struct Case {
        const char* name;
        std::vector<int> before;
        int n;
        std::vector<int> after;
    } cases[] = {
        {"empty to 3", {}, 3, {0, 0, 0}},
        {"grow keeps and zero-fills", {1, 2}, 4, {1, 2, 0, 0}},
        {"shrink keeps the first", {1, 2, 3, 4}, 2, {1, 2}},
        {"same size", {5, 6}, 2, {5, 6}},
        {"to 0 releases", {1, 2}, 0, {}},
        {"empty to 0", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cuarray<int> a = make_cuarray(c.before);
        a.resize(c.n);
        EXPECT_EQ(a.length, static_cast<int>(c.after.size()));
        EXPECT_EQ(contents(a), c.after);
        if (c.after.empty()) {
            EXPECT_EQ(a.data, nullptr);
        }
    }
}

TEST(CuarrayResize, NegativeSizeChangesNothing)
{
    cuarray<float> a = make_cuarray<float>({1.5f, 2.5f});
    const float* block = a.data;
    a.resize(-1);
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(contents(a), (std::vector<float>{1.5f, 2.5f}));
    cuarray<float> empty;
    empty.resize(-7);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.data, nullptr);
}

// Deep copies and owning moves: under the sanitizers a shared block would
// show up as a double free.
TEST(CuarrayOwnership, CopiesAreDeepAndMovesTransferTheBlock)
{
    const cuarray<int> original = make_cuarray<int>({7, 8, 9});

    cuarray<int> copy(original);
    ASSERT_NE(copy.data, original.data);
    copy.data[0] = -1;
    EXPECT_EQ(contents(original), (std::vector<int>{7, 8, 9}));

    cuarray<int> assigned = make_cuarray<int>({1});
    assigned = original;
    EXPECT_NE(assigned.data, original.data);
    EXPECT_EQ(contents(assigned), contents(original));
    assigned = assigned;  // self-assignment keeps the elements
    EXPECT_EQ(contents(assigned), contents(original));
    assigned = cuarray<int>();
    EXPECT_EQ(assigned.length, 0);
    EXPECT_EQ(assigned.data, nullptr);

    cuarray<int> moved(std::move(copy));
    EXPECT_EQ(contents(moved), (std::vector<int>{-1, 8, 9}));
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.length, 0);

    cuarray<int> target = make_cuarray<int>({4, 4});
    const int* block = moved.data;
    target = std::move(moved);
    EXPECT_EQ(target.data, block);
    EXPECT_EQ(moved.data, nullptr);
    EXPECT_EQ(moved.length, 0);
}

// The default constructor and the destructor also run in device code.
struct EmptyStateInKernel {
    __host__ __device__ int operator()(int) const
    {
        cuarray<float> a;
        return (a.length == 0 && a.data == nullptr) ? 1 : 0;
    }
};

TEST(CuarrayDevice, DefaultConstructionIsEmptyOnBothSides)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::vector<int> in{0, 1, 2};
    EXPECT_EQ(rezirave2_test::run_on_device<int>(EmptyStateInKernel{}, in),
              rezirave2_test::run_on_host<int>(EmptyStateInKernel{}, in));
    EXPECT_EQ(rezirave2_test::run_on_host<int>(EmptyStateInKernel{}, in), (std::vector<int>{1, 1, 1}));
}

}  // namespace
