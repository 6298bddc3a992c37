// The fill at any launch size, refused launch sizes, empty buffers, and
// without a GPU.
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

// ---- fill ------------------------------------------------------------------

// Fills the first n of n + 8 elements; the 8 beyond must keep their sentinel.
template <typename T>
std::vector<T> fill_with_guard(int n, T value, int blocks, int threads, std::string* out = nullptr)
{
    const T sentinel = T(-7);
    DeviceBuffer<T> d(std::vector<T>(static_cast<std::size_t>(n) + 8, sentinel));
    const std::string printed = capture_stdout([&] { dbuff_setall(d.get(), n, value, blocks, threads); });
    if (out != nullptr) *out = printed;
    return d.to_host();
}

template <typename T>
std::vector<T> filled(int n, T value, T sentinel = T(-7))
{
    std::vector<T> v(static_cast<std::size_t>(n) + 8, sentinel);
    std::fill(v.begin(), v.begin() + n, value);
    return v;
}

TEST(DbuffSetall, FillsExactlyTheBufferAtAnyLaunchSize)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const struct {
        int n, blocks, threads;
    } cases[] = {{1, 1, 1}, {1000, 1, 1}, {5, 4, 64}, {100003, 7, 33}, {300000, 256, 512}, {2, 1, 1024}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(fill_with_guard(c.n, 3.25f, c.blocks, c.threads, &out), filled(c.n, 3.25f))
            << c.n << " elements, " << c.blocks << " x " << c.threads;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(fill_with_guard(1000, 0.1, 3, 5), filled(1000, 0.1));
    EXPECT_EQ(fill_with_guard(77, -123456, 2, 10), filled(77, -123456));
}

TEST(DbuffSetall, InvalidLaunchSizesAreReportedAndWriteNothing)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const struct {
        int blocks, threads;
    } cases[] = {{0, 512}, {256, 2048}, {256, 0}, {-1, 32}, {4, -1}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(fill_with_guard(100, 1.0f, c.blocks, c.threads, &out), filled(100, -7.0f))
            << c.blocks << " x " << c.threads;
        EXPECT_EQ(out, "tovcu::dbuff_setall error: invalid configuration argument\n");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
    }
}

TEST(DbuffSetall, EmptyBufferMakesNoGpuCall)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(4, 2.0f));
    hostrt::fail_launch(1, cudaErrorLaunchOutOfResources);  // still armed afterwards unless a launch was made
    const std::string out = capture_stdout([&] {
        dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
        dbuff_setall(d.get(), 0, 1.0f, 1, 1);
        dbuff_setall(d.get(), -3, 1.0f, 1, 1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.to_host(), std::vector<float>(4, 2.0f));
    EXPECT_EQ(capture_stdout([&] { dbuff_setall(d.get(), 4, 1.0f, 1, 1); }),
              "tovcu::dbuff_setall error: too many resources requested for launch\n");
}

TEST(DbuffSetallWithoutGpu, ReportsAndReturns)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    float fake_storage[4] = {1, 2, 3, 4};  // never written: no kernel can start
    const std::string out = capture_stdout([&] { dbuff_setall(fake_storage, 4, 0.0f, 1, 4); });
    EXPECT_EQ(out.rfind("tovcu::dbuff_setall error: ", 0), 0u) << out;
    EXPECT_EQ(rezirave2_test::lines_of(out).size(), 1u);
    EXPECT_EQ(fake_storage[3], 4.0f);
}

}  // namespace
