// Buffer reductions: launch sizes, exact results under the fixed order, NaN
// placement, empty buffers, and every failure path. The fill at any launch
// size, and the n-dimensional array record byte for byte. The random fills:
// streams against a reference loop, seeds, refused sizes, failures, self-test.
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_bounds.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
using rezirave2_test::make_cuarray;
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

// ---- the kernels' per-thread results ---------------------------------------

// CUDA 13 gives the host stubs of template kernels internal linkage, so the
// library's template kernels cannot be launched from this file there.
#if defined(REZIRAVE2_BACKEND_CUDA) && CUDART_VERSION >= 13000
#define REZIRAVE2_TEST_NO_TEMPLATE_KERNEL_LAUNCH 1
#else

// Grids whose threads own 1, a few, just under, at and just over a multiple of
// 16 elements, uneven counts across threads, and more threads than elements.
struct KernelShape {
    int blocks, threads, n;
};
const KernelShape kKernelShapes[] = {
    {1, 1, 1},     {1, 1, 15},     {1, 1, 16},      {1, 1, 17},     {1, 1, 33},   {2, 3, 6 * 16},
    {2, 3, 6 * 16 - 1}, {2, 3, 6 * 16 + 1}, {4, 32, 128 * 31 + 77}, {10, 3, 101}, {3, 7, 1000},
    {25, 6, 1000}, {10, 64, 64000 + 5}, {4, 64, 100},
};

// Thread g's elements g, g + S, ... below n with S = blocks x threads, in order.
template <typename T, typename F>
void for_thread_elements(const std::vector<T>& v, long long g, long long stride, F f)
{
    for (long long j = g; j < static_cast<long long>(v.size()); j += stride) f(v[static_cast<std::size_t>(j)], j == g);
}

// The buffer holds NaNs and signed zeros at spread positions, so that which
// element a comparison keeps shows in the bits.
template <typename T>
std::vector<T> kernel_input(int n, unsigned seed)
{
    std::vector<T> v = random_values<T>(static_cast<std::size_t>(n), seed);
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (j % 13 == 5) v[j] = std::numeric_limits<T>::quiet_NaN();
        if (j % 11 == 3) v[j] = j % 2 ? T(-0.0) : T(0.0);
    }
    return v;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename T>
void expect_sum_kernel_in_order(const KernelShape& s)
{
    const std::vector<T> v = random_values<T>(static_cast<std::size_t>(s.n), static_cast<unsigned>(s.n));
    const long long stride = static_cast<long long>(s.blocks) * s.threads;
    std::vector<T> want(static_cast<std::size_t>(stride));
    for (long long g = 0; g < stride; ++g) {
        T acc = 0;
        for_thread_elements(v, g, stride, [&](T x, bool) { acc += x; });
        want[static_cast<std::size_t>(g)] = acc;
    }
    DeviceBuffer<T> in(v);
    DeviceBuffer<T> out(std::vector<T>(want.size(), T(-12345)));
    launch(dbuff_sum_kf<T>, dim3(static_cast<unsigned>(s.blocks)), dim3(static_cast<unsigned>(s.threads)),
           static_cast<const T*>(in.get()), s.n, out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(same_bits(out.to_host(), want));
}

template <typename T>
void expect_minmax_kernel_in_order(const KernelShape& s)
{
    const std::vector<T> v = kernel_input<T>(s.n, static_cast<unsigned>(s.n) + 2);
    const long long stride = static_cast<long long>(s.blocks) * s.threads;
    std::vector<T> want_max(static_cast<std::size_t>(stride), T(-12345));
    std::vector<T> want_min = want_max;  // threads without an element store nothing
    for (long long g = 0; g < stride; ++g) {
        T& mx = want_max[static_cast<std::size_t>(g)];
        T& mn = want_min[static_cast<std::size_t>(g)];
        for_thread_elements(v, g, stride, [&](T x, bool first) {
            if (first) {
                mx = mn = x;
                return;
            }
            if (x > mx) mx = x;
            if (x < mn) mn = x;
        });
    }
    DeviceBuffer<T> in(v);
    DeviceBuffer<T> dmax(std::vector<T>(want_max.size(), T(-12345)));
    DeviceBuffer<T> dmin(std::vector<T>(want_min.size(), T(-12345)));
    launch(dbuff_minmax_kf<T>, dim3(static_cast<unsigned>(s.blocks)), dim3(static_cast<unsigned>(s.threads)),
           static_cast<const T*>(in.get()), s.n, dmax.get(), dmin.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(same_bits(dmax.to_host(), want_max)) << "maxima";
    EXPECT_TRUE(same_bits(dmin.to_host(), want_min)) << "minima";
}

#endif

// Each kernel thread's result has the bits of its elements combined one by one
// in increasing index, on the host backend with the twins and without.
TEST(ReductionKernels, PerThreadResultsFollowTheElementOrder)
{
#if defined(REZIRAVE2_TEST_NO_TEMPLATE_KERNEL_LAUNCH)
    GTEST_SKIP() << "the library's template kernels cannot be launched from another file with CUDA 13";
#else
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (const bool twins : {true, false}) {
        if (!twins && !rezirave2_test::host_backend()) continue;
        hostrt::set_host_twins_enabled(twins);
        for (const KernelShape& s : kKernelShapes) {
            SCOPED_TRACE(testing::Message() << s.blocks << "x" << s.threads << " n=" << s.n << " twins " << twins);
            expect_sum_kernel_in_order<float>(s);
            expect_sum_kernel_in_order<double>(s);
            expect_minmax_kernel_in_order<float>(s);
            expect_minmax_kernel_in_order<double>(s);
        }
    }
    hostrt::set_host_twins_enabled(true);
#endif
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
    {"launch refused", [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); },
     "tovcu::dbuff_sum error: too many resources requested for launch\n",
     "tovcu::dbuff_minmax error: too many resources requested for launch\n"},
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

// ---- n-dimensional array file ----------------------------------------------

// A temporary file, closed and removed on scope exit.
struct TempFile {
    std::unique_ptr<FILE, int (*)(FILE*)> fp{std::tmpfile(), &std::fclose};

    std::vector<unsigned char> bytes() const
    {
        std::fflush(fp.get());
        std::rewind(fp.get());
        std::vector<unsigned char> all;
        unsigned char buf[4096];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, fp.get())) > 0;) all.insert(all.end(), buf, buf + k);
        return all;
    }
};

struct Bytes {
    std::vector<unsigned char> b;
    template <typename T>
    Bytes& add(const std::vector<T>& values)
    {
        for (const T& v : values) {
            unsigned char raw[sizeof(T)];
            std::memcpy(raw, &v, sizeof(T));
            b.insert(b.end(), raw, raw + sizeof(T));
        }
        return *this;
    }
};

struct RecordCase {
    const char* name;
    std::vector<int> shape;
    std::vector<float> values;
    int result;
    const char* message;
    std::vector<int> written_ints;  // dimension count and extents
    bool writes_values;
};

TEST(FwriteNdarray, RecordsAreWrittenByteForByte)
{
    const RecordCase cases[] = {
        {"2-D", {2, 3}, {1, 2, 3, 4, 5, 6}, 0, "", {2, 2, 3}, true},
        {"1-D", {4}, {-0.5f, 0, 1e30f, fnan}, 0, "", {1, 4}, true},
        {"zero extent", {3, 0}, {}, 0, "", {2, 3, 0}, false},
        {"negative extent", {3, -1}, {}, 0, "", {2, 3, -1}, false},
        {"zero extent first", {0, 5, 7}, {}, 0, "", {3, 0, 5, 7}, false},
        {"no dimensions, one value", {}, {9}, 0, "", {0}, false},
        {"no dimensions, no value", {}, {}, -3, "fwrite_ndarray: buffer is size 0, while shape is size 1\n", {}, false},
        {"size mismatch", {2, 3}, {1, 2, 3, 4, 5}, -3, "fwrite_ndarray: buffer is size 5, while shape is size 6\n",
         {}, false},
        {"values for an empty shape", {3, 0}, {1}, -3, "fwrite_ndarray: buffer is size 1, while shape is size 0\n",
         {}, false},
        {"product beyond 64 bits", {65536, 65536, 65536, 65536}, {}, -3,
         "fwrite_ndarray: buffer is size 0, while shape is size 9223372036854775807\n", {}, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_NE(file.fp, nullptr);
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<float> values = make_cuarray(c.values);
        int result = 1;
        EXPECT_EQ(capture_stdout([&] { result = fwrite_ndarray(file.fp.get(), &shape, &values); }), c.message);
        EXPECT_EQ(result, c.result);
        Bytes want;
        want.add(c.written_ints);
        if (c.writes_values) want.add(c.values);
        EXPECT_EQ(file.bytes(), want.b);
    }
}

TEST(FwriteNdarray, NegativeDimensionCountEndsTheRecord)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    cuarray<int> shape;
    shape.length = -2;  // no extents are read: a count <= 0 has size 1
    const cuarray<float> values = make_cuarray<float>({4});
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &values), 0);
    EXPECT_EQ(file.bytes(), Bytes().add(std::vector<int>{-2}).b);
}

TEST(FwriteNdarray, NullArgumentsAreRefusedWithoutWriting)
{
    const cuarray<int> shape = make_cuarray<int>({2, 3});
    const cuarray<float> values = make_cuarray<float>({1, 2, 3, 4, 5, 6});
    cuarray<int> shape_without_data;
    shape_without_data.length = 2;
    cuarray<float> values_without_data;
    values_without_data.length = 6;
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    const struct {
        FILE* fp;
        const cuarray<int>* shape;
        const cuarray<float>* values;
        int result;
        const char* message;
    } cases[] = {
        {nullptr, &shape, &values, -1, "fwrite_ndarray: fp=NULL\n"},
        {file.fp.get(), nullptr, &values, -2, "fwrite_ndarray: shape=NULL\n"},
        {file.fp.get(), &shape, nullptr, -2, "fwrite_ndarray: values=NULL\n"},
        {file.fp.get(), &shape_without_data, &values, -2, "fwrite_ndarray: shape->data=NULL\n"},
        {file.fp.get(), &shape, &values_without_data, -2, "fwrite_ndarray: values->data=NULL\n"},
    };
    for (const auto& c : cases) {
        int result = 1;
        EXPECT_EQ(capture_stdout([&] { result = fwrite_ndarray(c.fp, c.shape, c.values); }), c.message);
        EXPECT_EQ(result, c.result) << c.message;
    }
    EXPECT_TRUE(file.bytes().empty());
}

// Reads the records back the way the format says a reader must.
struct ParsedRecord {
    std::vector<int> extents;
    int count = 0;
    std::vector<float> values;
};

std::vector<ParsedRecord> parse_records(const std::vector<unsigned char>& bytes)
{
    std::vector<ParsedRecord> records;
    std::size_t at = 0;
    auto take = [&](void* dst, std::size_t n) {
        if (at + n > bytes.size()) return false;
        std::memcpy(dst, bytes.data() + at, n);
        at += n;
        return true;
    };
    while (at < bytes.size()) {
        ParsedRecord r;
        if (!take(&r.count, 4)) break;
        long long size = 1;
        for (int i = 0; i < r.count; ++i) {
            int e = 0;
            if (!take(&e, 4)) return records;
            r.extents.push_back(e);
            size = e > 0 ? size * e : 0;
        }
        if (r.count > 0 && size > 0) {
            r.values.resize(static_cast<std::size_t>(size));
            if (!take(r.values.data(), r.values.size() * sizeof(float))) return records;
        }
        records.push_back(r);
    }
    return records;
}

TEST(FwriteNdarray, RecordsAppendAndReadBack)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    std::vector<float> big(3000);  // larger than the stream's buffer
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i) * 0.25f;
    const struct {
        std::vector<int> shape;
        std::vector<float> values;
    } records[] = {{{2, 3}, {1, 2, 3, 4, 5, 6}}, {{}, {42}}, {{3, 0}, {}}, {{30, 100}, big}, {{1}, {-8}}};
    for (const auto& r : records) {
        const cuarray<int> shape = make_cuarray(r.shape);
        const cuarray<float> values = make_cuarray(r.values);
        ASSERT_EQ(fwrite_ndarray(file.fp.get(), &shape, &values), 0);
    }
    const std::vector<ParsedRecord> got = parse_records(file.bytes());
    ASSERT_EQ(got.size(), std::size(records));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].count, static_cast<int>(records[i].shape.size()));
        EXPECT_EQ(got[i].extents, records[i].shape);
        // A shape without dimensions carries its one value nowhere.
        EXPECT_EQ(got[i].values, records[i].shape.empty() ? std::vector<float>{} : records[i].values);
    }
}

TEST(FwriteNdarray, OtherElementTypesWriteTheirOwnWidth)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    const cuarray<int> shape = make_cuarray<int>({2});
    const cuarray<double> doubles = make_cuarray<double>({0.1, -2.0});
    const cuarray<int> ints = make_cuarray<int>({7, -9});
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &doubles), 0);
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &ints), 0);
    Bytes want;
    want.add(std::vector<int>{1, 2}).add(std::vector<double>{0.1, -2.0}).add(std::vector<int>{1, 2, 7, -9});
    EXPECT_EQ(file.bytes(), want.b);
}

TEST(FwriteNdarray, ShortWriteIsReported)
{
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full on this system";
    const cuarray<int> shape = make_cuarray<int>({100000});  // far beyond the stream's buffer
    const cuarray<float> values = make_cuarray(std::vector<float>(100000, 1.0f));
    int result = 0;
    const std::string out = capture_stdout([&] { result = fwrite_ndarray(full, &shape, &values); });
    std::fclose(full);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(out.rfind("fwrite_ndarray: short write, ", 0), 0u) << out;
    EXPECT_EQ(rezirave2_test::lines_of(out).size(), 1u) << out;
}

}  // namespace

// ---- random fills ------------------------------------------------------------

// The fills allocate their host seed table with the non-throwing new[]; this
// executable's replacement can be told to refuse it.
namespace {
std::atomic<bool> refuse_nothrow_array_new{false};
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (refuse_nothrow_array_new.load()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
using rezirave2_test::lines_of;
namespace hostrt = rezirave2_test::hostrt;

// One fill with what a reference needs to predict it.
template <typename State>
struct Fill {
    const char* name;
    void (*fill)(float*, int, State*, int, int);
    float (*value)(State*);   // the generator behind it
    void (*step)(State*);     // the generator's state step
    long long device_ulps;    // allowed distance of a GPU's variates from the host's: 0 for the
                              // uniform fills, the normal variate's bound for the normal one
    const char* message;      // prefix of its error lines
};

const Fill<int> kUniform32{"dbuff_rand_dpr32", dbuff_rand_dpr32, dpr32_randf, dpr32_nextseed, 0,
                           "tovcu::dbuff_rand_dpr32 error: "};
const Fill<int> kNormal32{"dbuff_rand_dpr32n", dbuff_rand_dpr32n, dpr32_randnf, dpr32_nextseed,
                          random_bounds::kNormalVariateUlps,
                          "tovcu::dbuff_rand_dpr32 error: "};
const Fill<long> kUniform64{"dbuff_rand_dpr64", dbuff_rand_dpr64, dpr64_randf, dpr64_nextseed, 0,
                            "tovcu::dbuff_rand_dpr64 error: "};

// The per-thread states, derived by a plain loop: s = s + j + 1 with wrap-around,
// one generator step, stored as entry j. `last` is what the caller's seed becomes.
template <typename State>
struct Derived {
    std::vector<State> table;
    State last;
};

template <typename State>
Derived<State> derive_states(const Fill<State>& f, const State* seed, long long count)
{
    using U = std::make_unsigned_t<State>;
    Derived<State> d{{}, seed != nullptr ? *seed : State(1)};
    for (long long j = 0; j < count; ++j) {
        d.last = static_cast<State>(static_cast<U>(d.last) + static_cast<U>(j + 1));
        f.step(&d.last);
        d.table.push_back(d.last);
    }
    return d;
}

// Element j is value number j / S + 1 of the stream that starts at entry j % S.
template <typename State>
std::vector<float> expected_fill(const Fill<State>& f, const std::vector<State>& table, int n)
{
    const long long streams = static_cast<long long>(table.size());
    std::vector<float> out(static_cast<std::size_t>(n));
    for (long long j = 0; j < n; ++j) {
        State w = table[static_cast<std::size_t>(j % streams)];
        float v = 0;
        for (long long k = 0; k <= j / streams; ++k) v = f.value(&w);
        out[static_cast<std::size_t>(j)] = v;
    }
    return out;
}

constexpr float kSentinel = -99.0f;

// Runs the fill on n of n + 8 elements (the rest must keep the sentinel) and
// returns the whole buffer and what was printed.
template <typename State>
std::vector<float> run_fill(const Fill<State>& f, int n, State* seed, int blocks, int threads, std::string* out = nullptr)
{
    DeviceBuffer<float> d(std::vector<float>(static_cast<std::size_t>(n) + 8, kSentinel));
    const std::string printed = capture_stdout([&] { f.fill(d.get(), n, seed, blocks, threads); });
    if (out != nullptr) *out = printed;
    return d.to_host();
}

template <typename State>
void expect_fill_matches(const Fill<State>& f, const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size() + 8);
    const long long ulps = rezirave2_test::host_backend() ? 0 : f.device_ulps;
    std::size_t wrong = 0;
    for (std::size_t j = 0; j < want.size(); ++j) {
        if (rezirave2_test::ulp_distance(got[j], want[j]) > ulps && wrong++ < 5)
            ADD_FAILURE() << "element " << j << ": " << got[j] << ", expected " << want[j];
    }
    EXPECT_EQ(wrong, 0u) << "elements differing from the reference";
    for (std::size_t j = want.size(); j < got.size(); ++j) EXPECT_EQ(got[j], kSentinel) << "element " << j;
}

struct FillShape {
    int n, blocks, threads;
};

// One thread, a few threads, odd remainders, more threads than elements,
// the self-test's launch size.
const FillShape kFillShapes[] = {{300, 1, 1},  {1000, 1, 7},    {2000, 3, 5},         {100, 2, 64},
                                 {5000, 4, 32}, {777, 7, 3},     {300000, 256, 512}, {1, 1, 1}};

template <typename State>
void check_streams(const Fill<State>& f, State start)
{
    // Twins exist only on the host backend; elsewhere one pass is the kernel.
    const std::vector<bool> twin_settings =
        rezirave2_test::host_backend() ? std::vector<bool>{true, false} : std::vector<bool>{true};
    for (const FillShape& s : kFillShapes) {
        for (const bool twins : twin_settings) {
            const char* path = !rezirave2_test::host_backend() ? "" : twins ? ", host twin" : ", emulated threads";
            SCOPED_TRACE(testing::Message() << f.name << " " << s.blocks << " x " << s.threads << ", n = " << s.n
                                            << path);
            LeakCheck leaks;
            hostrt::set_host_twins_enabled(twins);
            State seed = start;
            const Derived<State> ref = derive_states(f, &seed, static_cast<long long>(s.blocks) * s.threads);
            std::string out;
            const std::vector<float> got = run_fill(f, s.n, &seed, s.blocks, s.threads, &out);
            EXPECT_EQ(out, "");
            EXPECT_EQ(seed, ref.last) << "the caller's seed ends at the last state";
            expect_fill_matches(f, got, expected_fill(f, ref.table, s.n));
        }
    }
}

TEST(RandomFills, ElementJIsValueJOverSPlusOneOfStreamJModS)
{
    REZIRAVE2_REQUIRE_GPU();
    check_streams(kUniform32, 12345);
    check_streams(kNormal32, -7);
    check_streams(kUniform64, 9876543210L);
}

TEST(RandomFills, OneThreadFromSeed133RunsTheStreamOf3368359)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    int seed = 133;
    const std::vector<float> got = run_fill(kUniform32, 40, &seed, 1, 1);
    EXPECT_EQ(seed, 3368359);
    int w = 3368359;
    for (int j = 0; j < 40; ++j) EXPECT_EQ(got[static_cast<std::size_t>(j)], dpr32_randf(&w)) << "element " << j;
}

// ---- the seed table: split and jumped against the entry-by-entry loop -------

// Seeds at the edges of the state type (the first addition wraps at the
// largest), the generators' largest states and the first ones beyond them,
// and random ones.
template <typename State>
std::vector<State> seeds_to_try(std::uint64_t random_seed)
{
    using L = std::numeric_limits<State>;
    std::vector<State> seeds{L::min(), State(L::min() + 1), State(-2), State(-1), State(0), State(1), State(15),
                             State(133), State(536870911), State(536870912), State(L::max() - 1), L::max()};
    if (sizeof(State) == 8) seeds.push_back(static_cast<State>(4294967294L));  // the largest 64-bit state
    std::mt19937_64 gen(random_seed);
    for (int i = 0; i < 8; ++i) seeds.push_back(static_cast<State>(gen()));
    return seeds;
}

// Every table length, whichever way the table is split between host threads,
// holds the first entries of the serial derivation and returns its last one;
// the jump to any entry lands on the serial value.
template <typename State>
void check_seed_tables(const Fill<State>& f, std::uint64_t random_seed)
{
    constexpr int kLongest = 1 << 18;
    const int counts[] = {0, 1, 2, 3, 100, 8191, 8192, 8193, 16383, 16384, 16385, 65537, 131072, 15 * 8192 + 7,
                          kLongest - 1, kLongest};
    for (const State seed : seeds_to_try<State>(random_seed)) {
        SCOPED_TRACE(testing::Message() << f.name << ", seed " << seed);
        const Derived<State> ref = derive_states(f, &seed, kLongest);
        std::vector<State> table(static_cast<std::size_t>(kLongest) + 1);
        for (const int count : counts) {
            SCOPED_TRACE(testing::Message() << count << " entries");
            const State sentinel = State(-3);
            std::fill(table.begin(), table.end(), sentinel);
            const State last = dbuff_rand_seed_table(seed, count, table.data());
            EXPECT_EQ(last, count == 0 ? seed : ref.table[static_cast<std::size_t>(count) - 1]);
            EXPECT_TRUE(std::equal(table.begin(), table.begin() + count, ref.table.begin()));
            EXPECT_EQ(table[static_cast<std::size_t>(count)], sentinel) << "written past the table";
        }
        for (int k = 0; k < kLongest; k += k < 1000 ? 1 : 4099)
            ASSERT_EQ(dbuff_rand_seed_entry(seed, k), ref.table[static_cast<std::size_t>(k)]) << "entry " << k;
        EXPECT_EQ(dbuff_rand_seed_entry(seed, kLongest - 1), ref.last);
    }
}

TEST(RandomFillSeedTable, MatchesTheSerialDerivationForManySeedsAndLengths)
{
    check_seed_tables(kUniform32, 32);
    check_seed_tables(kUniform64, 64);
}

// Far entries, up to the last one of the largest table a fill accepts
// (2^31 - 1 threads): from the jump to entry k0, the steps of the serial loop
// must meet the jumps to the entries after it.
template <typename State>
void check_far_windows(const Fill<State>& f, std::uint64_t random_seed)
{
    using U = std::make_unsigned_t<State>;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kWindow = 2048;
    const int starts[] = {kWindow, 1 << 24, (1 << 30) - 7, kMax / 3 * 2, kMax - kWindow};
    for (const State seed : seeds_to_try<State>(random_seed)) {
        for (const int k0 : starts) {
            State s = dbuff_rand_seed_entry(seed, k0);
            for (int k = k0 + 1; k < k0 + kWindow; ++k) {
                s = static_cast<State>(static_cast<U>(s) + static_cast<U>(k + 1));
                f.step(&s);
                ASSERT_EQ(dbuff_rand_seed_entry(seed, k), s) << f.name << ", seed " << seed << ", entry " << k;
            }
        }
    }
}

TEST(RandomFillSeedTable, JumpsMeetTheSerialStepsUpToTheLargestTable)
{
    check_far_windows(kUniform32, 320);
    check_far_windows(kUniform64, 640);
}

// Entries 2^24 - 1, 2^30 - 1, 2^31 - 3 and 2^31 - 2 (the last one of a fill of
// 2^31 - 1 threads), written down from the entry-by-entry loop run to the end.
template <typename State>
struct FarEntries {
    State seed;
    State entries[4];
};
constexpr int kFarIndices[4] = {(1 << 24) - 1, (1 << 30) - 1, 2147483645, 2147483646};

TEST(RandomFillSeedTable, FarEntriesOfTheSerialLoop)
{
    const FarEntries<int> ints[] = {
        {5, {159383557, 5, 395158452, 449239876}},
        {std::numeric_limits<int>::min(), {427819008, 0, 230584975, 156125487}},
        {std::numeric_limits<int>::max(), {159383551, 536870911, 305044462, 312250974}},
        {-1, {159383551, 536870911, 305044462, 312250974}},
    };
    const FarEntries<long> longs[] = {
        {5, {3496500151, 437710009, 568800038, 2832520471}},
        {std::numeric_limits<long>::min(), {925421970, 2161599123, 3763834999, 3897713169}},
        {std::numeric_limits<long>::max(), {925421969, 2161599122, 1481209080, 3050524112}},
        {-1, {3496500145, 437710003, 4052913704, 2044353424}},
    };
    for (const auto& c : ints)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dbuff_rand_seed_entry(c.seed, kFarIndices[i]), c.entries[i]) << "int seed " << c.seed;
    for (const auto& c : longs)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dbuff_rand_seed_entry(c.seed, kFarIndices[i]), c.entries[i]) << "long seed " << c.seed;
}

template <typename State>
void check_seed_handling(const Fill<State>& f)
{
    SCOPED_TRACE(f.name);
    // A null seed starts from 1, every time.
    State one = 1;
    const std::vector<float> from_null = run_fill<State>(f, 3000, nullptr, 3, 16);
    EXPECT_EQ(run_fill<State>(f, 3000, nullptr, 3, 16), from_null);
    EXPECT_EQ(run_fill(f, 3000, &one, 3, 16), from_null);
    // The same seed value gives the same buffer; the advanced seed another.
    State a = 42, b = 42;
    const std::vector<float> first = run_fill(f, 3000, &a, 3, 16);
    EXPECT_EQ(run_fill(f, 3000, &b, 3, 16), first);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, State(42));
    const std::vector<float> second = run_fill(f, 3000, &a, 3, 16);
    std::size_t same = 0;
    for (std::size_t j = 0; j < 3000; ++j) same += second[j] == first[j] ? 1 : 0;
    EXPECT_LT(same, 10u) << "the second call of a sequence must give new numbers";
}

TEST(RandomFills, SeedHandling)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    check_seed_handling(kUniform32);
    check_seed_handling(kNormal32);
    check_seed_handling(kUniform64);
}

TEST(RandomFills, UniformValuesStayInTheUnitInterval)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    int seed32 = 5;
    long seed64 = 5;
    for (const std::vector<float>& v :
         {run_fill(kUniform32, 200000, &seed32, 64, 128), run_fill(kUniform64, 200000, &seed64, 64, 128)}) {
        for (std::size_t j = 0; j < 200000; ++j) ASSERT_TRUE(v[j] >= 0.0f && v[j] <= 1.0f) << j << ": " << v[j];
    }
}

// ---- sizes that cannot work: refused before any runtime call ------------------

struct BadSize {
    int blocks, threads;
    const char* why;
};

const BadSize kBadSizes[] = {
    {-1, 5, "negative grid"},
    {5, -1, "negative block"},
    {65536, 32768, "product 2^31 wraps to INT_MIN"},
    {-2147483647 - 1, 1, "INT_MIN blocks"},
    {2147483647, 2, "product wraps to -2"},
    {4194304, 1024, "product 2^32 wraps to 0: the grid would outrun an empty table"},
    {4194305, 1024, "product wraps to 1024: the grid would outrun the table"},
};

template <typename State>
void check_refused(const Fill<State>& f, const BadSize& b)
{
    SCOPED_TRACE(testing::Message() << f.name << " " << b.blocks << " x " << b.threads << ": " << b.why);
    float never_touched[4] = {1, 2, 3, 4};  // not device memory: nothing may reach it
    State seed = 77;
    const std::string out = capture_stdout([&] {
        EXPECT_THROW(f.fill(never_touched, 4, &seed, b.blocks, b.threads), std::bad_array_new_length);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(seed, State(77));
    EXPECT_EQ(never_touched[3], 4.0f);
}

TEST(RandomFills, ImpossibleThreadCountsThrowBeforeAnyRuntimeCall)
{
    LeakCheck leaks;
    for (const BadSize& b : kBadSizes) {
        hostrt::fail_malloc(1);  // any allocation would trip this (host backend)
        check_refused(kUniform32, b);
        check_refused(kNormal32, b);
        check_refused(kUniform64, b);
        if (rezirave2_test::host_backend()) {
            void* probe = nullptr;
            EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "a runtime call was made";
            cudaGetLastError();
        }
        hostrt::clear_faults();
    }
}

template <typename State>
void check_empty(const Fill<State>& f, const DeviceBuffer<float>& d)
{
    SCOPED_TRACE(f.name);
    State seed = 9;
    const std::string out = capture_stdout([&] {
        f.fill(nullptr, 4, &seed, 1, 1);
        f.fill(d.get(), 0, &seed, 1, 1);
        f.fill(d.get(), -3, &seed, 1, 1);
        f.fill(d.get(), 0, &seed, -1, 5);  // an empty buffer returns before the sizes are looked at
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(seed, State(9));
    EXPECT_EQ(d.to_host(), std::vector<float>(4, 2.0f));
}

TEST(RandomFills, EmptyBufferMakesNoGpuCallAndKeepsTheSeed)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(4, 2.0f));
    hostrt::fail_malloc(1);  // any allocation would trip this
    check_empty(kUniform32, d);
    check_empty(kNormal32, d);
    check_empty(kUniform64, d);
    void* probe = nullptr;
    EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "a runtime call was made";
    cudaGetLastError();
}

// ---- failures: one line, nothing leaked, the seed as documented ----------------

struct FillFault {
    const char* name;
    void (*arm)();
    int blocks, threads;
    const char* reason;
    bool seed_advances;
};

const FillFault kFillFaults[] = {
    {"host seed table", [] { refuse_nothrow_array_new = true; }, 4, 8, "out of host memory", false},
    {"GPU seed table", [] { hostrt::fail_malloc(1); }, 4, 8, "out of memory", false},
    {"seed upload", [] { hostrt::fail_memcpy(1); }, 4, 8, "invalid argument", false},
    {"launch refused", [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); }, 4, 8,
     "too many resources requested for launch", true},
    {"no blocks", [] {}, 0, 8, "invalid configuration argument", false},
    {"no threads", [] {}, 8, 0, "invalid configuration argument", false},
    {"block too large", [] {}, 2, 2048, "invalid configuration argument", true},
    {"both sizes negative", [] {}, -1, -3, "invalid configuration argument", true},
};

template <typename State>
void check_faults(const Fill<State>& f)
{
    for (const FillFault& c : kFillFaults) {
        SCOPED_TRACE(testing::Message() << f.name << ": " << c.name);
        LeakCheck leaks;
        DeviceBuffer<float> d(std::vector<float>(200, kSentinel));
        State seed = 1234;
        const long long count = static_cast<long long>(static_cast<int>(static_cast<unsigned>(c.blocks) *
                                                                        static_cast<unsigned>(c.threads)));
        const Derived<State> ref = derive_states(f, &seed, count);
        c.arm();
        const std::string out = capture_stdout([&] { f.fill(d.get(), 200, &seed, c.blocks, c.threads); });
        refuse_nothrow_array_new = false;
        hostrt::clear_faults();
        EXPECT_EQ(out, std::string(f.message) + c.reason + "\n");
        EXPECT_EQ(seed, c.seed_advances ? ref.last : State(1234));
        EXPECT_EQ(d.to_host(), std::vector<float>(200, kSentinel)) << "nothing may be written";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
        // The next call works.
        EXPECT_EQ(capture_stdout([&] { f.fill(d.get(), 200, &seed, 2, 4); }), "");
        EXPECT_NE(d.to_host()[0], kSentinel);
    }
}

TEST(RandomFills, FailuresPrintOneLineWriteNothingAndLeakNothing)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    check_faults(kUniform32);
    check_faults(kNormal32);
    check_faults(kUniform64);
}

// A fault inside the kernel poisons the device until a reset, as on a GPU:
// the fill reports it in one line (the seed has advanced: the table was
// sent), so does a fill on the poisoned device, and after the reset it works.
template <typename State>
void check_kernel_fault(const Fill<State>& f)
{
    SCOPED_TRACE(f.name);
    LeakCheck leaks;
    const std::string line = std::string(f.message) + "unspecified launch failure\n";
    State seed = 1234;
    const Derived<State> ref = derive_states(f, &seed, 32);
    {
        DeviceBuffer<float> d(std::vector<float>(200, kSentinel));
        hostrt::fail_launch(1);
        EXPECT_EQ(capture_stdout([&] { f.fill(d.get(), 200, &seed, 4, 8); }), line);
        EXPECT_EQ(seed, ref.last);
        EXPECT_EQ(capture_stdout([&] { f.fill(d.get(), 200, &seed, 4, 8); }), line) << "on the poisoned device";
        EXPECT_EQ(seed, ref.last) << "no table was sent";
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "the fault stays until a reset";
    }  // freeing the buffer fails on the poisoned device; the reset releases it
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    std::string out;
    const std::vector<float> got = run_fill(f, 200, &seed, 4, 8, &out);
    EXPECT_EQ(out, "");
    EXPECT_NE(got[0], kSentinel);
}

TEST(RandomFills, AKernelFaultIsReportedOnceAndAResetRecovers)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    check_kernel_fault(kUniform32);
    check_kernel_fault(kNormal32);
    check_kernel_fault(kUniform64);
}

TEST(RandomFillsWithoutGpu, ReportAndKeepTheSeed)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    float fake_storage[4] = {1, 2, 3, 4};  // never written: no table can be allocated
    int seed32 = 5;
    long seed64 = 5;
    const std::string out32 = capture_stdout([&] { dbuff_rand_dpr32(fake_storage, 4, &seed32, 1, 4); });
    const std::string outn = capture_stdout([&] { dbuff_rand_dpr32n(fake_storage, 4, &seed32, 1, 4); });
    const std::string out64 = capture_stdout([&] { dbuff_rand_dpr64(fake_storage, 4, &seed64, 1, 4); });
    EXPECT_EQ(out32.rfind("tovcu::dbuff_rand_dpr32 error: ", 0), 0u) << out32;
    EXPECT_EQ(outn.rfind("tovcu::dbuff_rand_dpr32 error: ", 0), 0u) << outn;
    EXPECT_EQ(out64.rfind("tovcu::dbuff_rand_dpr64 error: ", 0), 0u) << out64;
    for (const std::string* o : {&out32, &outn, &out64}) EXPECT_EQ(lines_of(*o).size(), 1u) << *o;
    EXPECT_EQ(seed32, 5);
    EXPECT_EQ(seed64, 5L);
    EXPECT_EQ(fake_storage[3], 4.0f);
}

// ---- the self-test ----------------------------------------------------------------

constexpr int kSide = 5000;
constexpr int kCount = kSide * kSide;
constexpr long long kRecordBytes = 12 + 4LL * kCount;

// The self-test's lines: the title, then per fill its time and the copy's.
void expect_self_test_lines(const std::vector<std::string>& lines, const std::vector<std::string>& extra = {})
{
    const std::regex shapes[] = {std::regex(R"(Tests of dbuff_rand_dpr32\.\.\.)"),
                                 std::regex(R"(dbuff_rand_dpr32 exec time: \d+\.\d{3} msec)"),
                                 std::regex(R"(copy \(5000,5000\) to host time: \d+\.\d{3} msec)"),
                                 std::regex(R"(dbuff_rand_dpr32n exec time: \d+\.\d{3} msec)"),
                                 std::regex(R"(copy \(5000,5000\) to host time: \d+\.\d{3} msec)")};
    std::vector<std::string> timing;
    for (const std::string& l : lines)
        if (std::find(extra.begin(), extra.end(), l) == extra.end()) timing.push_back(l);
    ASSERT_EQ(timing.size(), std::size(shapes));
    for (std::size_t i = 0; i < timing.size(); ++i) EXPECT_TRUE(std::regex_match(timing[i], shapes[i])) << timing[i];
    for (const std::string& e : extra) EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
}

// One record of the self-test's file: its three integers and its values.
struct SampleRecord {
    int head[3] = {0, 0, 0};
    std::vector<float> values;
};

bool read_record(FILE* fp, SampleRecord* r)
{
    r->values.resize(kCount);
    return std::fread(r->head, sizeof(int), 3, fp) == 3 &&
           std::fread(r->values.data(), sizeof(float), kCount, fp) == static_cast<std::size_t>(kCount);
}

// The whole record against the streams derived from `seed` (advanced as the fill does).
template <typename State>
void expect_record_is_fill(const Fill<State>& f, const SampleRecord& r, State* seed)
{
    EXPECT_EQ(r.head[0], 2);
    EXPECT_EQ(r.head[1], kSide);
    EXPECT_EQ(r.head[2], kSide);
    const Derived<State> ref = derive_states(f, seed, 256 * 512);
    *seed = ref.last;
    const long long ulps = rezirave2_test::host_backend() ? 0 : f.device_ulps;
    const long long stride = 256 * 512;
    std::size_t wrong = 0;
    for (long long g = 0; g < stride; ++g) {
        State w = ref.table[static_cast<std::size_t>(g)];
        for (long long j = g; j < kCount; j += stride) {
            const float want = f.value(&w);
            if (rezirave2_test::ulp_distance(r.values[static_cast<std::size_t>(j)], want) > ulps) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << f.name << ": values that differ from the fill's streams";
}

TEST(TestDbuffRandDpr32, WritesTheUniformThenTheNormalRecord)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    rezirave2_test::ScratchDir dir(true);
    const std::string out = capture_stdout([] { test_dbuff_rand_dpr32(); });
    expect_self_test_lines(lines_of(out));
    ASSERT_EQ(std::filesystem::file_size(dir.file()), static_cast<std::uintmax_t>(2 * kRecordBytes));
    std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(dir.file().c_str(), "rb"), &std::fclose);
    ASSERT_NE(fp, nullptr);
    SampleRecord r;
    int seed = 15;
    ASSERT_TRUE(read_record(fp.get(), &r));
    for (float v : r.values) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    expect_record_is_fill(kUniform32, r, &seed);
    ASSERT_TRUE(read_record(fp.get(), &r));
    expect_record_is_fill(kNormal32, r, &seed);
}

TEST(TestDbuffRandDpr32, FileThatCannotBeOpenedEndsTheTest)
{
    LeakCheck leaks;
    rezirave2_test::ScratchDir dir(false);  // no test_scripts folder here
    hostrt::fail_malloc(1);  // any allocation would trip this (host backend)
    const std::string out = capture_stdout([] { test_dbuff_rand_dpr32(); });
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                                 "Tests of dbuff_rand_dpr32...",
                                 "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.",
                             }));
    if (rezirave2_test::host_backend()) {
        void* probe = nullptr;
        EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "the test allocated GPU memory";
        cudaGetLastError();
    }
}

// Without the GPU buffer, when a copy back fails, or when a fill reports a
// failure, no record of made-up values is written; the record that is written
// holds exactly the values of its own fill.
TEST(TestDbuffRandDpr32, FailuresWriteNoInventedRecord)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const struct {
        const char* name;
        void (*arm)();
        std::vector<std::string> extra;
        const Fill<int>* record;  // the one record left in the file, if any
        bool first_fill_ran;      // the seed had advanced when the record's fill began
    } cases[] = {
        {"GPU buffer", [] { hostrt::fail_malloc(1); }, {"test_dbuff_rand_dpr32 error: out of memory"}, nullptr,
         false},
        // Copies: the first fill's seed upload, then its copy back.
        {"first copy back", [] { hostrt::fail_memcpy(2); }, {"test_dbuff_rand_dpr32 error: invalid argument"},
         &kNormal32, true},
        // Allocations: the GPU buffer, then each fill's seed table.
        {"first fill's seed table", [] { hostrt::fail_malloc(2); },
         {"tovcu::dbuff_rand_dpr32 error: out of memory",
          "test_dbuff_rand_dpr32 error: dbuff_rand_dpr32 failed, no record written"},
         &kNormal32, false},
        {"second fill's seed table", [] { hostrt::fail_malloc(3); },
         {"tovcu::dbuff_rand_dpr32 error: out of memory",
          "test_dbuff_rand_dpr32 error: dbuff_rand_dpr32n failed, no record written"},
         &kUniform32, false},
        {"first fill's seed upload", [] { hostrt::fail_memcpy(1); },
         {"tovcu::dbuff_rand_dpr32 error: invalid argument",
          "test_dbuff_rand_dpr32 error: dbuff_rand_dpr32 failed, no record written"},
         &kNormal32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheck leaks;
        rezirave2_test::ScratchDir dir(true);
        c.arm();
        const std::string out = capture_stdout([] { test_dbuff_rand_dpr32(); });
        hostrt::clear_faults();
        if (c.record == nullptr) {
            EXPECT_EQ(lines_of(out), (std::vector<std::string>{"Tests of dbuff_rand_dpr32...", c.extra[0]}));
        } else {
            expect_self_test_lines(lines_of(out), c.extra);
        }
        const long long bytes = c.record != nullptr ? kRecordBytes : 0;
        ASSERT_EQ(std::filesystem::file_size(dir.file()), static_cast<std::uintmax_t>(bytes));
        if (c.record == nullptr) continue;
        // A fill that failed before its upload leaves the seed at 15.
        int seed = 15;
        if (c.first_fill_ran) seed = derive_states(kUniform32, &seed, 256 * 512).last;
        std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(dir.file().c_str(), "rb"), &std::fclose);
        ASSERT_NE(fp, nullptr);
        SampleRecord r;
        ASSERT_TRUE(read_record(fp.get(), &r));
        expect_record_is_fill(*c.record, r, &seed);
    }
}

TEST(TestDbuffRandDpr32WithoutGpu, ReportsAndWritesNothing)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    rezirave2_test::ScratchDir dir(true);
    const std::vector<std::string> lines = lines_of(capture_stdout([] { test_dbuff_rand_dpr32(); }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Tests of dbuff_rand_dpr32...");
    EXPECT_EQ(lines[1].rfind("test_dbuff_rand_dpr32 error: ", 0), 0u) << lines[1];
    EXPECT_EQ(std::filesystem::file_size(dir.file()), 0u);
}

}  // namespace
