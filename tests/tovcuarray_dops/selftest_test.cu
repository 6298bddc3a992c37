// The random fills' self-test: its lines, its file record by record, and
// what it writes when it fails.
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_fills_support.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace {

using namespace dops_test;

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
    hostrt::fail_malloc(1);                 // any allocation would trip this (host backend)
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
        {"GPU buffer", [] { hostrt::fail_malloc(1); }, {"test_dbuff_rand_dpr32 error: out of memory"}, nullptr, false},
        // The copies are the copies back, one per fill.
        {"first copy back",
         [] { hostrt::fail_memcpy(1); },
         {"test_dbuff_rand_dpr32 error: invalid argument"},
         &kNormal32,
         true},
        // Launches: one per fill. A refused launch comes after the seed has
        // advanced.
        {"first fill's launch",
         [] { hostrt::fail_launch(1, cudaErrorLaunchOutOfResources); },
         {"tovcu::dbuff_rand_dpr32 error: too many resources requested for launch",
          "test_dbuff_rand_dpr32 error: dbuff_rand_dpr32 failed, no record written"},
         &kNormal32,
         true},
        {"second fill's launch",
         [] { hostrt::fail_launch(2, cudaErrorLaunchOutOfResources); },
         {"tovcu::dbuff_rand_dpr32 error: too many resources requested for launch",
          "test_dbuff_rand_dpr32 error: dbuff_rand_dpr32n failed, no record written"},
         &kUniform32,
         false},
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
        // The record's fill starts from 15, or from where the first fill left it.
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
