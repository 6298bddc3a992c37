// The random fills: streams against a reference loop, seeds, and uniform
// values in the unit interval.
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
