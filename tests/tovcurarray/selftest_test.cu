// curarray: the self-test's lines, what it does when a step fails, and the
// host side and the transfers without a GPU.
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

// ---- the self-test ----------------------------------------------------------

std::vector<std::string> size_lines(const std::vector<int>& sizes)
{
    std::vector<std::string> out;
    for (std::size_t j = 0; j < sizes.size(); ++j)
        out.push_back("array[" + std::to_string(j) + "], size " + std::to_string(sizes[j]));
    return out;
}

TEST(CurarraySelftest, PrintsItsElevenLines)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    int result = -1;
    const auto lines = lines_of(capture_stdout([&] { result = zozerar::test_tovcurarray1(); }));
    std::vector<std::string> expected = {"test_tovcurarray1:"};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) expected.push_back(l);
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) expected.push_back(l);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(result, 0);
}

// What the self-test prints when it gets no mirror: the caller errors of
// every transfer, and the sizes it set on the host.
std::vector<std::string> selftest_without_mirror(const std::string& first_error)
{
    const std::string push = "curarray_push error: the array has no device mirror";
    const std::string pull = "curarray_pull error: the array has no device mirror";
    std::vector<std::string> out = {"test_tovcurarray1:", first_error, push, pull};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) out.push_back(l);
    out.insert(out.end(), {push, pull, pull});
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) out.push_back(l);
    return out;
}

TEST(CurarraySelftest, CarriesOnWhenTheMirrorCannotBeMade)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::fail_malloc(1);
    const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
    EXPECT_EQ(lines, selftest_without_mirror("debug error trap 1: out of memory"));
}

// Whichever allocation of the self-test fails, its kernel is launched only
// after the push before it succeeded, and nothing is left allocated. The
// launch itself is refused, so its check reports every launch made. (Failed
// copies of a push are swept by the push's own test; a failed copy in the
// destruction leaves GPU tables that no sweep could release.)
TEST(CurarraySelftest, LaunchesItsKernelOnlyAfterASuccessfulPush)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::string launched = "debug: error trap kf1 :invalid configuration argument";
    std::vector<std::string> clean = {"test_tovcurarray1:"};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) clean.push_back(l);
    clean.push_back(launched);
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) clean.push_back(l);
    const auto starts = [](const char* prefix) {
        return [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    };

    int k = 1;
    for (; k <= 1000 && !testing::Test::HasFailure(); ++k) {
        SCOPED_TRACE("cudaMalloc " + std::to_string(k));
        LeakCheck leaks;
        hostrt::fail_malloc(k);
        hostrt::fail_launch(1, cudaErrorInvalidConfiguration);
        const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
        hostrt::clear_faults();
        if (lines == clean) break;  // the self-test makes fewer than k allocations

        // The second push, its pull and the kernel come between the two
        // groups of size lines.
        const auto first_group = std::find_if(lines.begin(), lines.end(), starts("array[4], size "));
        ASSERT_NE(first_group, lines.end());
        const auto second_group = std::find_if(first_group, lines.end(), starts("array[0], size "));
        ASSERT_NE(second_group, lines.end());
        const bool push_failed = std::any_of(first_group, second_group, starts("curarray_push"));
        const bool kernel_launched = std::find(first_group, second_group, launched) != second_group;
        EXPECT_EQ(kernel_launched, !push_failed);
    }
    EXPECT_GT(k, 1);
    EXPECT_LT(k, 1000) << "the self-test never stopped failing";
}

// Without a usable GPU the host side still works, the transfers report and
// nothing crashes (on the host backend: a machine with no devices).
TEST(CurarrayWithoutGpu, TheHostSideWorksAndTheTransfersReport)
{
    LeakCheck leaks;
    if (rezirave2_test::host_backend()) {
        hostrt::set_device_count(0);
    } else {
        REZIRAVE2_REQUIRE_NO_GPU();
    }
    {
        curarray<int> a;
        fill(a, kMixed);
        EXPECT_EQ(curarray_device_new(&a), 1);
        EXPECT_EQ(a.devptr, nullptr);
        EXPECT_NE(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(capture_stdout([&] {
                      EXPECT_EQ(curarray_push(&a), -2);
                      EXPECT_EQ(curarray_pull(&a), -2);
                  }),
                  "curarray_push error: the array has no device mirror\n"
                  "curarray_pull error: the array has no device mirror\n");
        EXPECT_EQ(host_contents(a), kMixed);
    }
    const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "test_tovcurarray1:");
    EXPECT_EQ(lines[1].rfind("debug error trap 1: ", 0), 0u) << lines[1];
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(lines, selftest_without_mirror("debug error trap 1: invalid device ordinal"));
    }
}

}  // namespace
