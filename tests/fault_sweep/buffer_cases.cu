// The fault sweep's operations of the buffer functions: reductions, fill,
// random fills and their self-test.
#include "sweep.hpp"
#include <rezirave2/hostrt/test_controls.hpp>
#include "test_support.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fault_sweep {

// ---- buffers -------------------------------------------------------------------

constexpr int kN = 1000;

// Small integers from -3 to 3, so every partial sum is exact.
std::vector<float> buffer_values()
{
    std::vector<float> v(kN);
    for (int i = 0; i < kN; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i % 7 - 3);
    return v;
}

// One line naming `what` and the injected error, as the buffer operations report.
bool one_report(const Trial& t, const std::string& out, const char* what)
{
    return t.faulted() && out == std::string(what) + " error: " + t.error_text() + "\n";
}

Operation sum_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_sum",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                float want = 0.0f;
                for (float x : v) want += x;
                DeviceBuffer<float> buf(v);
                float got = -100.0f;
                const std::string out = t.act([&] { got = zozerar::dbuff_sum(buf.get(), kN); });
                const bool correct = got == want && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << got << " " << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_sum") && got == 0.0f, correct);
                EXPECT_EQ(buf.to_host(), v) << "the buffer changed";
            },
            std::move(unreachable)};
}

Operation minmax_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_minmax",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                DeviceBuffer<float> buf(v);
                float lo = 99.0f, hi = 99.0f;
                const std::string out = t.act([&] { zozerar::dbuff_minmax(buf.get(), kN, &lo, &hi); });
                const bool correct = lo == -3.0f && hi == 3.0f && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << lo << " " << hi << " " << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_minmax") && lo == 0.0f && hi == 0.0f, correct);
                EXPECT_EQ(buf.to_host(), v) << "the buffer changed";
            },
            std::move(unreachable)};
}

Operation setall_case(std::vector<Unreachable> unreachable)
{
    return {"dbuff_setall",
            [](Trial& t) {
                const std::vector<float> v = buffer_values();
                const std::vector<float> filled(kN, 5.0f);
                DeviceBuffer<float> buf(v);
                const std::string out = t.act([&] { zozerar::dbuff_setall(buf.get(), kN, 5.0f, 4, 64); });
                const std::vector<float> now = buf.to_host();
                const bool correct = now == filled && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(one_report(t, out, "tovcu::dbuff_setall"), correct);
                EXPECT_TRUE(now == v || now == filled) << "the buffer is partly filled";
            },
            std::move(unreachable)};
}

// A random fill against the same fill made without failures: afterwards
// the buffer and the seed are each either untouched or what that fill gave.
template <typename State>
Operation random_fill_case(std::string name, void (*fill)(float*, int, State*, int, int), const char* what,
                           std::vector<Unreachable> unreachable)
{
    return {std::move(name),
            [=](Trial& t) {
                constexpr State kSeed = 7;
                const std::vector<float> untouched(kN, -1.0f);
                DeviceBuffer<float> reference(untouched);
                State reference_seed = kSeed;
                fill(reference.get(), kN, &reference_seed, 2, 32);
                const std::vector<float> filled = reference.to_host();
                ASSERT_NE(filled, untouched);

                DeviceBuffer<float> buf(untouched);
                State seed = kSeed;
                const std::string out = t.act([&] { fill(buf.get(), kN, &seed, 2, 32); });
                const std::vector<float> now = buf.to_host();
                const bool correct = now == filled && seed == reference_seed && out.empty();
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(one_report(t, out, what), correct);
                EXPECT_TRUE(now == untouched || now == filled) << "the buffer is partly filled";
                EXPECT_TRUE(seed == kSeed || seed == reference_seed) << "seed " << seed;
            },
            std::move(unreachable)};
}

// The self-test writes one record per fill that worked and none for a fill
// or a copy back that failed.
Operation random_selftest_case(std::vector<Unreachable> unreachable)
{
    return {"test_dbuff_rand_dpr32",
            [](Trial& t) {
                constexpr std::uintmax_t kRecordBytes = 12 + 4ull * 5000 * 5000;
                rezirave2_test::ScratchDir dir(true);
                const std::string out = t.act([] { zozerar::test_dbuff_rand_dpr32(); });
                int rounds = 0;
                for (const std::string& l : lines_of(out)) rounds += l.find(" exec time: ") != std::string::npos;
                std::error_code missing;
                const std::uintmax_t bytes = std::filesystem::file_size(dir.file(), missing);
                ASSERT_FALSE(missing) << "no file written";
                EXPECT_EQ(bytes % kRecordBytes, 0u) << "an incomplete record";
                const std::uintmax_t records = bytes / kRecordBytes;
                const bool correct = rounds == 2 && records == 2 && out.find(" error: ") == std::string::npos;
                if (!t.faulted()) {
                    EXPECT_TRUE(correct) << out;
                }
                t.expect_reported(t.names_error(out), correct);
                // One failure spoils one round, or both when the buffer is missing.
                if (t.faulted()) {
                    EXPECT_EQ(records, static_cast<std::uintmax_t>(rounds > 0 ? rounds - 1 : 0)) << out;
                }
            },
            std::move(unreachable)};
}

template Operation random_fill_case<int>(std::string, void (*)(float*, int, int*, int, int), const char*,
                                         std::vector<Unreachable>);
template Operation random_fill_case<long>(std::string, void (*)(float*, int, long*, int, int), const char*,
                                          std::vector<Unreachable>);

}  // namespace fault_sweep
