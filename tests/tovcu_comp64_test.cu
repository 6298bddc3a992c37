// cucomp64: the cases shared with cucomp128 in single precision, and what
// differs: the angle taken in double, float thresholds, the float pi.
#include "tovcu_comp64.hpp"
#include "complex_cases.hpp"
#include "complex_reference.hpp"

namespace complex_cases {

template <>
struct ComplexTraits<zc::cucomp64> {
    static zc::cucomp64 make(double re, double im)
    {
        return zc::dtocomp64(static_cast<float>(re), static_cast<float>(im));
    }
    static constexpr double tiny = 1e-25;
    static constexpr double huge = 1e25;
    static constexpr double exp_overflow = 89;
    static void selftest() { zc::test_cucomp64_1(); }
    static std::vector<std::string> size_lines()
    {
        return {"sizeof double=32", "sizeof double=64", "sizeof complex=64", "sizeof cucomp128=64"};
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp64, ComplexType, zc::cucomp64);

namespace {

using zc::cucomp64;
using zc::dtocomp64;

TEST(Cucomp64Angle, IsTakenInDoubleWhereFloatSquaresUnderflow)
{
    // 1e-30f squared underflows in float: the magnitude is 0, but the angle,
    // from the parts widened to double, is still pi/4.
    const cucomp64 z = dtocomp64(1e-30f, 1e-30f);
    EXPECT_EQ(z.mag(), 0.0f);
    EXPECT_EQ(z.arg(), static_cast<float>(0.7853981633974483));
    EXPECT_EQ(zozerar::argf(1e-30f, 1e-30f), 0.0) << "the single-precision arg would give 0";
    const cucomp64 l = zc::log(z);
    EXPECT_EQ(l.re, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(l.im, static_cast<float>(0.7853981633974483));
}

TEST(Cucomp64Arithmetic, WorksInFloatThroughout)
{
    // 1/3 rounded in float, not in double and then narrowed.
    const cucomp64 q = dtocomp64(1, 0) / dtocomp64(3, 0);
    EXPECT_EQ(q.re, 1.0f / 3.0f);
    static_assert(std::is_same<decltype(q.mag()), float>::value, "float magnitude");
    static_assert(std::is_same<decltype(zc::real(q)), float>::value, "float parts");
    const float big = std::numeric_limits<float>::max();
    EXPECT_FALSE(dtocomp64(big, -big).isinf());
    EXPECT_TRUE((dtocomp64(big, 0) * 2.0f).isinf());
}

TEST(Cucomp64Elementary, ExpOfIPiUsesTheFloatPi)
{
    const cucomp64 e = zc::exp(dtocomp64(0, zozerar::pif));
    EXPECT_EQ(e.re, -1.0f);
    EXPECT_LE(rezirave2_test::ulp_distance(e.im, -8.742278e-8f), 2) << e.im;
    const cucomp64 r = zc::pow(dtocomp64(-1, 0), dtocomp64(0.5f, 0));
    EXPECT_LE(rezirave2_test::ulp_distance(r.re, -4.371139e-8f), 2) << r.re;
    EXPECT_EQ(r.im, 1.0f);
}

TEST(Cucomp64Composition, EveryFunctionFollowsItsFormulaBitForBit)
{
    complex_reference::expect_composition_matches<zc::cucomp64, float>(zc::dtocomp64);
}

}  // namespace
}  // namespace complex_cases
