// The hashes: known values, the unit interval, and NaN for infinite or NaN
// coordinates.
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

// ---- hashes -----------------------------------------------------------------

TEST(Hashes, KnownHostValues)
{
    struct Case {
        float x, y, z, w;
        unsigned h1, h3, h4;  // fhash1d_su(x), fhash3d_su(x, y, z), fhash4d_su(x, y, z, w)
    };
    // Computed independently with single-precision arithmetic, unfused.
    const Case cases[] = {
        {0, 0, 0, 0, 0x3f24a8c1, 0x3d86594b, 0x3f758106},
        {1, 2, 3, 4, 0x3f553261, 0x3f0dab9f, 0x3f523a2a},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits_of(fhash1d_su(c.x)), c.h1) << c.x;
        EXPECT_EQ(bits_of(fhash3d_su(c.x, c.y, c.z)), c.h3);
        EXPECT_EQ(bits_of(fhash4d_su(c.x, c.y, c.z, c.w)), c.h4);
    }
    EXPECT_NEAR(fhash1d_su(0), 0.6432f, 5e-5f);
    EXPECT_NEAR(fhash1d_su(1), 0.8328f, 5e-5f);
    EXPECT_NEAR(fhash3d_su(0, 0, 0), 0.0656f, 5e-5f);

    struct One {
        float x;
        unsigned h;
    } ones[] = {
        {0.5f, 0x3f4ea4a9},     {2.75f, 0x3e8631f9},   {123.456f, 0x3e401a37}, {9999.0f, 0x3f4d013b},
        {10000.0f, 0x3f24a8c1}, {3.4e38f, 0x3e521ff3}, {1e-40f, 0x3f24a8c1},
    };
    for (const One& o : ones) EXPECT_EQ(bits_of(fhash1d_su(o.x)), o.h) << o.x;
    EXPECT_EQ(bits_of(fhash3d_su(0.25f, -7.5f, 100.0f)), 0x3f50e560u);
    EXPECT_EQ(bits_of(fhash4d_su(-0.5f, 8.25f, -300.0f, 1e4f)), 0x3ed5cfabu);
}

TEST(Hashes, InnermostCoordinateCountsByMagnitudeAndResultsStayInUnitInterval)
{
    for (float x : sweep_values()) {
        const float h = fhash1d_su(x);
        EXPECT_EQ(bits_of(h), bits_of(fhash1d_su(-x))) << x;
        EXPECT_TRUE(h >= 0.0f && h < 1.0f) << x << " -> " << h;
        // Only the innermost coordinate enters through its magnitude alone.
        const float h3 = fhash3d_su(x, -x, 0.5f * x);
        EXPECT_EQ(bits_of(h3), bits_of(fhash3d_su(x, -x, -0.5f * x))) << x;
        EXPECT_TRUE(h3 >= 0.0f && h3 < 1.0f) << x;
        const float h4 = fhash4d_su(x, 1.0f, -x, 0.25f * x);
        EXPECT_EQ(bits_of(h4), bits_of(fhash4d_su(x, 1.0f, -x, -0.25f * x))) << x;
        EXPECT_TRUE(h4 >= 0.0f && h4 < 1.0f) << x;
    }
    EXPECT_EQ(bits_of(fhash1d_su(-0.0f)), bits_of(fhash1d_su(0.0f)));
}

TEST(Hashes, NanForInfiniteOrNanCoordinates)
{
    for (float bad : {kInf, -kInf, kQuietNan}) {
        EXPECT_TRUE(std::isnan(fhash1d_su(bad))) << bad;
        EXPECT_TRUE(std::isnan(fhash3d_su(bad, 1, 2)));
        EXPECT_TRUE(std::isnan(fhash3d_su(1, bad, 2)));
        EXPECT_TRUE(std::isnan(fhash3d_su(1, 2, bad)));
        EXPECT_TRUE(std::isnan(fhash4d_su(1, 2, 3, bad)));
        EXPECT_TRUE(std::isnan(fhash4d_su(bad, 1, 2, 3)));
    }
}

}  // namespace
