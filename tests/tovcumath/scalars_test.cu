// Scalar helpers: signed zeros and NaN through the absolute values, floored
// modulo and division (the identity x == truediv(x, n) * n + mod(x, n) over a
// grid, the 64-bit range, zero and -1 divisors), NaN-aware min / max, the
// angle conventions and the self-test.
#include "math_support.hpp"
#include "tovcumath.hpp"
#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace {

using namespace tovcumath_test;

// ---- absolute values --------------------------------------------------------

TEST(Dabs, KeepsNegativeZeroAndNaNAndFlipsNegatives)
{
    const double cases[][2] = {{-0.0, -0.0}, {0.0, 0.0}, {-3.5, 3.5}, {2.0, 2.0}, {-HUGE_VAL, HUGE_VAL}, {kNaN, kNaN}};
    for (const auto& c : cases) EXPECT_TRUE(identical(dabs(c[0]), c[1])) << c[0];
    const float fcases[][2] = {{-0.0f, -0.0f}, {-2.5f, 2.5f}, {1.5f, 1.5f}, {kNaNf, kNaNf}};
    for (const auto& c : fcases) EXPECT_TRUE(identical(zozerar::fabs(c[0]), c[1])) << c[0];
    static_assert(std::is_same<decltype(zozerar::fabs(1.0f)), float>::value, "fabs stays in float");
}

// ---- modulo and division ----------------------------------------------------

struct FloatModCase {
    double x, n, want;
};

TEST(Mod, FloatingFormsAreFlooredWithTheSignOfTheDivisor)
{
    const FloatModCase cases[] = {
        {-1, 3, 2},    {7, 3, 1},       {-7, 3, 2},      {-6, 3, -0.0},   {6, 3, 0},
        {2.5, 1, 0.5}, {-1, -3, -1},    {1, -3, -2},     {-7, -3, -1},    {6, -3, 0},
        {5, 0, kNaN},  {5, -0.0, kNaN}, {kNaN, 3, kNaN}, {3, kNaN, kNaN}, {HUGE_VAL, 3, kNaN},
    };
    for (const FloatModCase& c : cases) {
        EXPECT_TRUE(identical(mod(c.x, c.n), c.want)) << "mod(" << c.x << ", " << c.n << ") = " << mod(c.x, c.n);
        const float got = mod(static_cast<float>(c.x), static_cast<float>(c.n));
        EXPECT_TRUE(identical(got, static_cast<float>(c.want))) << "float mod(" << c.x << ", " << c.n << ") = " << got;
    }
}

struct IntDivCase {
    int x, n, quotient, remainder;
};

TEST(TruedivAndMod, IntegerFormsGiveTheFloorAndItsRemainder)
{
    const IntDivCase cases[] = {
        {-6, 3, -2, 0}, {6, -3, -2, 0},  {0, -3, 0, 0},   {-7, 3, -3, 2},  {7, 3, 2, 1},
        {-6, -3, 2, 0}, {-1, -3, 0, -1}, {1, -3, -1, -2}, {-7, -3, 2, -1}, {7, -3, -3, -2},
        {-1, 3, -1, 2}, {0, 3, 0, 0},    {5, 0, 0, 5},    {-5, 0, 0, -5},
    };
    for (const IntDivCase& c : cases) {
        EXPECT_EQ(truediv(c.x, c.n), c.quotient) << "truediv(" << c.x << ", " << c.n << ")";
        EXPECT_EQ(mod(c.x, c.n), c.remainder) << "mod(" << c.x << ", " << c.n << ")";
        const long x = c.x, n = c.n;
        EXPECT_EQ(truediv(x, n), c.quotient) << "64-bit truediv(" << c.x << ", " << c.n << ")";
        EXPECT_EQ(mod(x, n), c.remainder) << "64-bit mod(" << c.x << ", " << c.n << ")";
    }
}

template <typename I>
void expect_floor_identity(I scale)
{
    for (I x = -40; x <= 40; ++x) {
        for (I n = -9; n <= 9; ++n) {
            if (n == 0) continue;
            const I sx = x * scale, q = truediv(sx, n), r = mod(sx, n);
            EXPECT_EQ(q, static_cast<I>(std::floor(static_cast<double>(sx) / static_cast<double>(n))))
                << sx << " / " << n;
            EXPECT_EQ(q * n + r, sx) << sx << " , " << n;
            EXPECT_TRUE(r == 0 || (r < 0) == (n < 0)) << "sign of mod(" << sx << ", " << n << ") = " << r;
            EXPECT_LT(r < 0 ? -r : r, n < 0 ? -n : n) << "mod(" << sx << ", " << n << ") = " << r;
        }
    }
}

TEST(TruedivAndMod, SatisfyTheFloorIdentityOverAGrid)
{
    expect_floor_identity<int>(1);
    expect_floor_identity<long>(1);
    expect_floor_identity<long>(1L << 40);  // beyond 32 bits
}

TEST(TruedivAndMod, SixtyFourBitFormsKeepSixtyFourBits)
{
    const long big = 1L << 40;
    EXPECT_EQ(mod(big + 5, 2 * big), big + 5);
    EXPECT_EQ(mod(-big - 5, 2 * big), big - 5);
    EXPECT_EQ(truediv(big, 1L), big);
    EXPECT_EQ(truediv(-big - 1, 1L << 20), -(1L << 20) - 1);
    static_assert(std::is_same<decltype(truediv(1L, 1L)), long>::value, "64-bit quotient");
    static_assert(std::is_same<decltype(mod(1L, 1L)), long>::value, "64-bit remainder");
}

TEST(TruedivAndMod, MostNegativeValueByMinusOneWrapsInsteadOfTrapping)
{
    const int imin = std::numeric_limits<int>::min();
    const long lmin = std::numeric_limits<long>::min();
    EXPECT_EQ(truediv(imin, -1), imin);
    EXPECT_EQ(mod(imin, -1), 0);
    EXPECT_EQ(truediv(lmin, -1L), lmin);
    EXPECT_EQ(mod(lmin, -1L), 0L);
    EXPECT_EQ(truediv(7, -1), -7);
    EXPECT_EQ(truediv(imin, 1), imin);
}

// ---- min and max ------------------------------------------------------------

struct MinMaxCase {
    double a, b, min, max;
};

TEST(MinMax, IgnoreOneNaNAndBreakTiesAsStated)
{
    const MinMaxCase cases[] = {
        {1, 2, 1, 2},
        {2, 1, 1, 2},
        {kNaN, 1, 1, 1},
        {1, kNaN, 1, 1},
        {kNaN, kNaN, kNaN, kNaN},
        {0.0, -0.0, 0.0, -0.0},
        {-0.0, 0.0, -0.0, 0.0},
        {-HUGE_VAL, 3, -HUGE_VAL, 3},
    };
    for (const MinMaxCase& c : cases) {
        EXPECT_TRUE(identical(zozerar::min(c.a, c.b), c.min)) << "min(" << c.a << ", " << c.b << ")";
        EXPECT_TRUE(identical(zozerar::max(c.a, c.b), c.max)) << "max(" << c.a << ", " << c.b << ")";
        const float a = static_cast<float>(c.a), b = static_cast<float>(c.b);
        EXPECT_TRUE(identical(zozerar::min(a, b), static_cast<float>(c.min)))
            << "float min(" << c.a << ", " << c.b << ")";
        EXPECT_TRUE(identical(zozerar::max(a, b), static_cast<float>(c.max)))
            << "float max(" << c.a << ", " << c.b << ")";
    }
}

// ---- angles -----------------------------------------------------------------

struct ArgCase {
    double y, x, want;
};

TEST(Arg, IsInZeroToTwoPiWithTheLibraryConstant)
{
    const ArgCase cases[] = {
        {0, 1, 0},
        {1, 0, 1.5707963267948966},  // atan2's pi/2
        {0, -1, 3.141592653589793},  // atan2's pi, the double nearest to it
        {-1, 0, 4.712388980384691},  // -pi/2 + 2 * zozerar::pi, one unit above the nearest 3 pi/2
        {1, 1, 0.7853981633974483},
        {-1e-15, 1, 6.283185307179586},  // the largest result, one unit below the library's 2 pi
        {-1e-17, 1, 0},                  // -1e-17 + 2 pi rounds to 2 pi itself: the angle 0
        {-1e-300, 1, 0},
        {-0.0, 1, -0.0},  // atan2 gives -0.0, which is not below 0
        {0, 0, 0},
        {-1e-200, -1e-200, 0},  // the sum of squares underflows
        {kNaN, 1, 0},
        {1, kNaN, 0},
    };
    for (const ArgCase& c : cases) {
        const double got = zozerar::arg(c.y, c.x);
        EXPECT_TRUE(identical(got, c.want)) << "arg(" << c.y << ", " << c.x << ") = " << got;
    }
    EXPECT_EQ(2 * zozerar::pi, 6.283185307179587);
}

TEST(Argf, WorksInFloatAndReturnsADouble)
{
    static_assert(std::is_same<decltype(argf(1.0f, 1.0f)), double>::value, "argf widens to double");
    EXPECT_EQ(argf(1.0f, 1.0f), static_cast<double>(std::atan2(1.0f, 1.0f)));
    EXPECT_EQ(argf(-1.0f, 0.0f), static_cast<double>(std::atan2(-1.0f, 0.0f)) + 2 * zozerar::pi);
    EXPECT_EQ(argf(-1e-30f, 1.0f), 0.0) << "-1e-30 + 2 pi rounds to 2 pi itself: the angle 0";
    EXPECT_EQ(argf(-5e-8f, 1.0f), 6.2831852571795865) << "in double, below 2 pi";
    EXPECT_EQ(argf(0.0f, -1.0f), static_cast<double>(3.14159274f));
    // The squares underflow in float although they would not in double.
    EXPECT_EQ(argf(1e-30f, 1e-30f), 0.0);
    EXPECT_EQ(argf(kNaNf, 1.0f), 0.0);
    EXPECT_EQ(argf(0.0f, 0.0f), 0.0);
}

struct AzelCase {
    double x, y, z, az, el;
};

// Azimuth 0 along +y, growing towards +x; elevation positive upwards.
const AzelCase kAzelCases[] = {
    {0, 1, 0, 0, 0},
    {1, 0, 0, 1.5707963267948966, 0},
    {0, -1, 0, 3.141592653589793, 0},
    {-1, 0, 0, 4.712388980384691, 0},
    {0, 0, 5, 0, kHalfPi},
    {0, 0, -5, 0, -kHalfPi},
    {0, 0, 0, 0, 0},
    {kNaN, 0, 1, 0, 0},
    {0, 0, kNaN, 0, 0},
    {1, 1, 0, 0.7853981633974483, 0},
    {0, 3, 3, 0, 0.7853981633974483},
};

TEST(GetAzel, FollowsTheAzimuthConventionInBothForms)
{
    for (const AzelCase& c : kAzelCases) {
        double az = 99, el = 99;
        get_azel(c.x, c.y, c.z, az, el);
        EXPECT_TRUE(identical(az, c.az)) << "az of (" << c.x << ", " << c.y << ", " << c.z << ") = " << az;
        EXPECT_TRUE(identical(el, c.el)) << "el of (" << c.x << ", " << c.y << ", " << c.z << ") = " << el;
        double paz = 99, pel = 99;
        get_azel(c.x, c.y, c.z, &paz, &pel);
        EXPECT_TRUE(identical(paz, az) && identical(pel, el));
    }
}

TEST(GetAzel, PointerFormWritesOnlyThroughNonNullPointers)
{
    double az = 99, el = 99;
    get_azel(0, 0, 5, nullptr, &el);
    EXPECT_EQ(el, kHalfPi);
    get_azel(1, 0, 0, &az, nullptr);
    EXPECT_EQ(az, 1.5707963267948966);
    get_azel(1, 2, 3, nullptr, nullptr);
}

TEST(GetAzelf, WorksInFloatWithTheFloatConstant)
{
    for (const AzelCase& c : kAzelCases) {
        float az = 99, el = 99;
        get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), az, el);
        EXPECT_LE(ulp_distance<float>(az, static_cast<float>(c.az)), 1) << c.x << ", " << c.y << ", " << c.z;
        EXPECT_LE(ulp_distance<float>(el, static_cast<float>(c.el)), 1) << c.x << ", " << c.y << ", " << c.z;
    }
    float az = 99, el = 99;
    get_azelf(0, 0, 5, az, el);
    EXPECT_EQ(el, 1.5707964f);
    EXPECT_EQ(az, 0.0f);
    // The horizontal part underflows in float: the direction counts as vertical.
    get_azelf(1e-30f, 0, 1e-10f, az, el);
    EXPECT_EQ(az, 0.0f);
    EXPECT_EQ(el, 1.5707964f);
    // argf gives 6.2831852571795865, below 2 pi, which narrows up to the float
    // 2 pi: the angle 0 again, so the azimuth stays below 2 pi in float too.
    get_azelf(-5e-8f, 1, 0, az, el);
    EXPECT_EQ(az, 0.0f);
    EXPECT_LT(az, static_cast<float>(2 * zozerar::pi));
}

// The outputs may be the very variables that hold the direction.
TEST(GetAzel, OutputsMayAliasTheInputs)
{
    float fx = 1, fy = 2, fz = 3, faz = 0, fel = 0;
    get_azelf(fx, fy, fz, faz, fel);
    get_azelf(fx, fy, fz, fx, fy);
    EXPECT_EQ(fx, faz);
    EXPECT_EQ(fy, fel);
    double x = 1, y = 2, z = 3, az = 0, el = 0;
    get_azel(x, y, z, az, el);
    get_azel(x, y, z, x, y);
    EXPECT_EQ(x, az);
    EXPECT_EQ(y, el);
}

// ---- self-test --------------------------------------------------------------

TEST(TestTovcumath1, PrintsPiWithSixteenDecimals)
{
    EXPECT_EQ(capture_stdout([] { zozerar::test_tovcumath1(); }), "pi = 3.1415926535897936\n");
}

}  // namespace
