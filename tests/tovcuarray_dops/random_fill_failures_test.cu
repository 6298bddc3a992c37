// The random fills: refused sizes, empty buffers, every failure path, a
// kernel fault, and without a GPU.
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_fills_support.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>
#include <new>

namespace {

using namespace dops_test;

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
    const std::string out = capture_stdout(
        [&] { EXPECT_THROW(f.fill(never_touched, 4, &seed, b.blocks, b.threads), std::bad_array_new_length); });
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
        const long long count = static_cast<long long>(
            static_cast<int>(static_cast<unsigned>(c.blocks) * static_cast<unsigned>(c.threads)));
        const Derived<State> ref = derive_states(f, &seed, count);
        c.arm();
        const std::string out = capture_stdout([&] { f.fill(d.get(), 200, &seed, c.blocks, c.threads); });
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

// The fills allocate nothing and copy nothing, on the GPU or on the host:
// with the next GPU allocation, copy and non-throwing new[] all set to fail,
// a fill still gives its values, and the faults are still armed after it.
template <typename State>
void check_nothing_to_refuse(const Fill<State>& f)
{
    SCOPED_TRACE(f.name);
    LeakCheck leaks;
    constexpr int n = 200;
    DeviceBuffer<float> d(std::vector<float>(n + 8, kSentinel));
    State seed = 1234;
    const Derived<State> ref = derive_states(f, &seed, 32);
    hostrt::fail_malloc(1);
    hostrt::fail_memcpy(1);
    refuse_nothrow_array_new = true;
    EXPECT_EQ(capture_stdout([&] { f.fill(d.get(), n, &seed, 4, 8); }), "");
    refuse_nothrow_array_new = false;
    void* probe = nullptr;
    EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "the fill allocated GPU memory";
    float first = 0.0f;
    EXPECT_EQ(cudaMemcpy(&first, d.get(), sizeof first, cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
        << "the fill copied";
    cudaGetLastError();
    hostrt::clear_faults();
    EXPECT_EQ(seed, ref.last);
    expect_fill_matches(f, d.to_host(), expected_fill(f, ref.table, n));
}

TEST(RandomFills, AllocateAndCopyNothing)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    check_nothing_to_refuse(kUniform32);
    check_nothing_to_refuse(kNormal32);
    check_nothing_to_refuse(kUniform64);
}

// A fault inside the kernel poisons the device until a reset, as on a GPU:
// the fill reports it in one line (the seed has advanced: the kernel was
// launched), so does a fill on the poisoned device, and after the reset it
// works.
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
        EXPECT_EQ(seed, ref.last) << "nothing was launched";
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
    float fake_storage[4] = {1, 2, 3, 4};  // never written: no kernel can run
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

}  // namespace
