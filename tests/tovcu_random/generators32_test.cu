// The 32-bit generators: known steps, long sequences, values around 0 and 1,
// null states and the normal variates.
#include "random_support.hpp"
#include "tovcu_random.hpp"
#include "random_bounds.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace random_test;

// ---- 32-bit family ---------------------------------------------------------

struct Step32Case {
    int from, to;
};

TEST(Dpr32Nextseed, KnownStepsIncludingNegativeAndExtremeStates)
{
    const Step32Case cases[] = {
        {133, 3343222},         {0, 1},
        {-1, 536845776},        {2147483647, 536845776},
        {-2147483647 - 1, 1},   {-133, 533527692},
        {123456789, 219433734}, {-987654321, 391787552},
        {3343222, 286709143},   {536870911, 536845776},
    };
    for (const Step32Case& c : cases) {
        int s = c.from;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    dpr32_nextseed(nullptr);  // must simply return
}

TEST(Dpr32Nextseed, LongSequencesFollowTheReferenceLoop)
{
    for (int seed : {133, 0, -1, 2147483647, -2147483647 - 1, 15}) {
        int s = seed, ref = seed;
        for (int i = 0; i < 1000000; ++i) {
            const float u = dpr32_randf(&s);
            ref = ref_step32(ref);
            ASSERT_EQ(s, ref) << "seed " << seed << ", step " << i + 1;
            ASSERT_EQ(bits_of(u), bits_of(ref_uniform32(ref))) << "seed " << seed << ", step " << i + 1;
            ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
        }
    }
}

TEST(Dpr32Randf, FirstValuesFrom133)
{
    int s = 133;
    EXPECT_NEAR(dpr32_randf(&s), 0.0062f, 5e-5f);
    EXPECT_EQ(s, 3343222);
    EXPECT_NEAR(dpr32_randf(&s), 0.5340f, 5e-5f);
    EXPECT_EQ(s, 286709143);
}

// Predecessor states chosen so that the advanced state sits on either side of
// the point where the float conversion rounds up to 2^29.
TEST(Dpr32Randf, ValuesAroundOneAndZero)
{
    struct Case {
        int from, to;
        float value;
    } cases[] = {
        {312250974, 536870911, 1.0f},
        {506649631, 536870896, 1.0f},             // 2^29 - 16: the smallest state giving 1.0
        {125904206, 536870895, 1.0f - 0x1p-24f},  // just below: 0.99999994
        {156125487, 0, 0.0f},
    };
    for (const Case& c : cases) {
        int s = c.from;
        const float u = dpr32_randf(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
        EXPECT_EQ(bits_of(u), bits_of(c.value)) << "from " << c.from << ": " << u;
    }
}

TEST(Dpr32Family, NullStateStartsFromOneAndLeavesNothing)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
        int one = 1;
        EXPECT_EQ(bits_of(dpr32_randnf(nullptr)), bits_of(dpr32_randnf(&one)));
    }
}

TEST(Dpr32Randnf, FromState133)
{
    int s = 133;
    EXPECT_NEAR(dpr32_randnf(&s), -3.1145f, 5e-5f);
    EXPECT_EQ(s, 286709143);
}

TEST(Dpr32Randnf, ConsumesTwoStatesPerCall)
{
    int s = -77, u = -77;
    for (int i = 0; i < 1000; ++i) {
        dpr32_randnf(&s);
        dpr32_randf(&u);
        dpr32_randf(&u);
        ASSERT_EQ(s, u) << "call " << i + 1;
    }
}

// A first uniform of exactly 0 would give log(0); it is taken as 2^-29. From
// 156125487 the states are 0 and then 1, so u2 = 2^-29 and the cosine is 1:
// the variate is sqrt(-2 ln 2^-29) = sqrt(58 ln 2).
TEST(Dpr32Randnf, ZeroFirstUniformGivesTheLargestFiniteVariate)
{
    int s = 156125487;
    const float v = dpr32_randnf(&s);
    EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_EQ(s, 1) << "the state still advances two steps";
    EXPECT_NEAR(v, std::sqrt(58.0 * std::log(2.0)), 2e-6);
}

TEST(Dpr32Randnf, FirstUniformOfOneGivesZero)
{
    int s = 312250974;  // advances to 2^29 - 1, whose uniform is 1.0
    EXPECT_EQ(dpr32_randnf(&s), 0.0f);
}

TEST(Dpr32Randnf, LongRunIsFiniteWithUnitMoments)
{
    int s = 20240601;
    double sum = 0, sum2 = 0;
    const int n = 400000;
    for (int i = 0; i < n; ++i) {
        const float v = dpr32_randnf(&s);
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 6.3406f);
        sum += v;
        sum2 += static_cast<double>(v) * v;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.01);
}

}  // namespace
