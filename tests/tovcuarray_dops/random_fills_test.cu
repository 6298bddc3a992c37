// The random fills: streams against a reference loop and against the seed
// table, seeds, kernels launched in three dimensions, and uniform values in
// the unit interval.
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_fills_support.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace dops_test;

TEST(RandomFills, ElementJIsValueJOverSPlusOneOfStreamJModS)
{
    REZIRAVE2_REQUIRE_GPU();
    check_streams(kUniform32, 12345);
    check_streams(kNormal32, -7);
    check_streams(kUniform64, 9876543210L);
}

// Seeds at the edges: 0 and 1, negative ones, the largest (whose first
// addition wraps), the smallest, and the generators' largest states and
// moduli, whose first steps wrap or reduce.
const std::vector<int> kEdgeSeeds32{0,
                                    1,
                                    -1,
                                    -123456789,
                                    std::numeric_limits<int>::max(),
                                    std::numeric_limits<int>::max() - 1,
                                    std::numeric_limits<int>::min(),
                                    536870911,
                                    536870912};
const std::vector<long> kEdgeSeeds64{0,
                                     1,
                                     -1,
                                     -4294967295L,
                                     std::numeric_limits<long>::max(),
                                     std::numeric_limits<long>::max() - 1,
                                     std::numeric_limits<long>::min(),
                                     4294967294L,
                                     4294967295L};

// One thread, one block with a partial warp, several blocks, and a grid
// larger than the buffer.
const std::vector<FillShape> kSmallShapes{{64, 1, 1}, {500, 1, 50}, {3000, 5, 96}, {1000, 16, 128}};
// The default 256 x 512 launch on a buffer smaller than its grid. Each of its
// threads costs the simulated GPU some time even when it has no element, so
// it runs from a few of the seeds only.
const std::vector<FillShape> kDefaultLaunch{{1000, 256, 512}};

template <typename State>
std::vector<State> some_of(const std::vector<State>& seeds)
{
    return {seeds[0], seeds[2], seeds[4], seeds[6]};
}

// Each GPU thread derives its own starting state: whole fills against the
// streams started from dbuff_rand_seed_table's entries, and the caller's seed
// against the table's last entry.
template <typename State>
void check_fills_from_table(const Fill<State>& f, const std::vector<FillShape>& shapes, const std::vector<State>& seeds)
{
    const std::vector<bool> twin_settings =
        rezirave2_test::host_backend() ? std::vector<bool>{true, false} : std::vector<bool>{true};
    for (const FillShape& s : shapes) {
        std::vector<State> table(static_cast<std::size_t>(s.blocks) * s.threads);
        for (const State start : seeds) {
            const State last = dbuff_rand_seed_table(start, static_cast<int>(table.size()), table.data());
            const std::vector<float> want = expected_fill(f, table, s.n);
            for (const bool twins : twin_settings) {
                SCOPED_TRACE(testing::Message() << f.name << " " << s.blocks << " x " << s.threads << ", n = " << s.n
                                                << ", seed " << start << (twins ? "" : ", emulated threads"));
                hostrt::set_host_twins_enabled(twins);
                State seed = start;
                std::string out;
                const std::vector<float> got = run_fill(f, s.n, &seed, s.blocks, s.threads, &out);
                EXPECT_EQ(out, "");
                EXPECT_EQ(seed, last);
                expect_fill_matches(f, got, want);
            }
        }
    }
    hostrt::set_host_twins_enabled(true);
}

TEST(RandomFills, StreamsStartFromTheSeedTableForEdgeSeeds)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    check_fills_from_table(kUniform32, kSmallShapes, kEdgeSeeds32);
    check_fills_from_table(kNormal32, kSmallShapes, kEdgeSeeds32);
    check_fills_from_table(kUniform64, kSmallShapes, kEdgeSeeds64);
    check_fills_from_table(kUniform32, kDefaultLaunch, some_of(kEdgeSeeds32));
    check_fills_from_table(kNormal32, kDefaultLaunch, some_of(kEdgeSeeds32));
    check_fills_from_table(kUniform64, kDefaultLaunch, some_of(kEdgeSeeds64));
}

// Launches a fill kernel on n floats (and a guard past them) with its last
// argument `from`, and compares what it wrote with the fill that the host's
// seed table gives.
template <typename State, typename Kernel, typename From>
void expect_kernel_writes_table_fill(const Fill<State>& f, Kernel kernel, dim3 blocks, dim3 threads, int n, From from,
                                     const std::vector<State>& table)
{
    DeviceBuffer<float> d(std::vector<float>(n + 8, kSentinel));
    launch(kernel, blocks, threads, d.get(), n, from);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    expect_fill_matches(f, d.to_host(), expected_fill(f, table, n));
}

// A kernel launched with y and z extents: the threads of one x index share
// a stream, the one of their x index in the grid's x extent.
template <typename State>
void check_kernel_in_three_dimensions(const Fill<State>& f, void (*kernel)(float*, int, State), State seed)
{
    SCOPED_TRACE(f.name);
    std::vector<State> table(std::size_t{3} * 8);
    dbuff_rand_seed_table(seed, static_cast<int>(table.size()), table.data());
    expect_kernel_writes_table_fill(f, kernel, dim3(3, 2), dim3(8, 2, 2), 200, seed, table);
}

TEST(RandomFills, KernelsWithYAndZExtentsRunTheStreamsOfTheirXIndex)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    check_kernel_in_three_dimensions(kUniform32, dbuff_rand_dpr32_seed_kf, -5);
    check_kernel_in_three_dimensions(kNormal32, dbuff_rand_dpr32n_seed_kf, 7);
    check_kernel_in_three_dimensions(kUniform64, dbuff_rand_dpr64_seed_kf, 8589934592L);
}

// The kernels that read their starting states from a table in GPU memory,
// given the host's table: the same fill as from the seed. A grid larger than
// the buffer, with a partial last block, so that threads without an element
// read their entry too.
template <typename State>
void check_kernel_from_table(const Fill<State>& f, void (*kernel)(float*, int, State*), State seed)
{
    SCOPED_TRACE(f.name);
    const int blocks = 3, threads = 96, n = 250;
    std::vector<State> table(std::size_t{blocks} * threads);
    dbuff_rand_seed_table(seed, static_cast<int>(table.size()), table.data());
    DeviceBuffer<State> seeds(table);
    expect_kernel_writes_table_fill(f, kernel, dim3(blocks), dim3(threads), n, seeds.get(), table);
}

TEST(RandomFills, KernelsGivenTheSeedTableWriteTheFillOfItsSeed)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    check_kernel_from_table(kUniform32, dbuff_rand_dpr32_kf, 12345);
    check_kernel_from_table(kNormal32, dbuff_rand_dpr32n_kf, -7);
    check_kernel_from_table(kUniform64, dbuff_rand_dpr64_kf, 9876543210L);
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

}  // namespace
