// The 64-bit generator: known steps with wrapping products, long sequences,
// values around 1 and the null state.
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

// ---- 64-bit family ---------------------------------------------------------

struct Step64Case {
    long from, to;
};

TEST(Dpr64Nextseed, KnownStepsIncludingWrappingProducts)
{
    // The expected values reduce the product wrapped to 64 bits, not the exact one.
    const Step64Case cases[] = {
        {133, 159817190},
        {0, 1},
        {-1, 4293765663},
        {-133, 4135150107},
        {4294967294, 4293765663},
        {1099511640121, 2256875549},
        {-1125899906842631, 2818287321},
        {7676767676767676767, 52483127},
        {std::numeric_limits<long>::max(), 2146282016},
        {std::numeric_limits<long>::min(), 2147483648},
    };
    for (const Step64Case& c : cases) {
        long s = c.from;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    dpr64_nextseed(nullptr);
}

TEST(Dpr64Nextseed, LongSequencesFollowTheReferenceLoop)
{
    for (long seed : {133L, 0L, -1L, std::numeric_limits<long>::max(), std::numeric_limits<long>::min()}) {
        long s = seed;
        dpr64_nextseed(&s);
        long ref = s;  // from here on every state is below the modulus
        for (int i = 0; i < 1000000; ++i) {
            long d = s;
            const double ud = dpr64_randd(&d);
            const float uf = dpr64_randf(&s);
            ref = ref_step64(ref);
            ASSERT_EQ(s, ref) << "seed " << seed << ", step " << i + 2;
            ASSERT_EQ(d, ref);
            ASSERT_EQ(ud, static_cast<double>(ref) / 4294967294.0);
            ASSERT_EQ(bits_of(uf), bits_of(static_cast<float>(static_cast<double>(ref) / 4294967296.0)));
        }
    }
}

TEST(Dpr64Rand, FirstValuesFrom133)
{
    long a = 133, b = 133;
    EXPECT_NEAR(dpr64_randd(&a), 0.0372, 5e-5);
    EXPECT_NEAR(dpr64_randf(&b), 0.0372f, 5e-5f);
    EXPECT_EQ(a, 159817190);
    EXPECT_EQ(b, 159817190);
}

TEST(Dpr64Rand, ValuesAroundOne)
{
    struct Case {
        long from, to;
        double d;
        float f;
    } cases[] = {
        {2600589181, 4294967294, 1.0, 1.0f},                                     // the largest state
        {3228950374, 4294967168, 4294967168.0 / 4294967294.0, 1.0f},             // smallest float 1.0
        {2381761317, 4294967167, 4294967167.0 / 4294967294.0, 1.0f - 0x1p-24f},  // just below
        {3447778238, 0, 0.0, 0.0f},
    };
    for (const Case& c : cases) {
        long a = c.from, b = c.from;
        EXPECT_EQ(dpr64_randd(&a), c.d) << "from " << c.from;
        EXPECT_EQ(bits_of(dpr64_randf(&b)), bits_of(c.f)) << "from " << c.from;
        EXPECT_EQ(a, c.to);
        EXPECT_EQ(b, c.to);
    }
}

TEST(Dpr64Rand, NullStateStartsFromZero)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
    }
}

}  // namespace
