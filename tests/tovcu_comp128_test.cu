// cucomp128: the cases shared with cucomp64 in double precision, and the
// double-precision values of the library's pi in exp and pow.
#include "tovcu_comp128.hpp"
#include "complex_cases.hpp"
#include "complex_reference.hpp"

namespace complex_cases {

template <>
struct ComplexTraits<zc::cucomp128> {
    static zc::cucomp128 make(double re, double im) { return zc::dtocomp(re, im); }
    static constexpr double tiny = 1e-200;
    static constexpr double huge = 1e200;
    static constexpr double exp_overflow = 710;
    static void selftest() { zc::test_cucomp128_1(); }
    static std::vector<std::string> size_lines()
    {
        return {"sizeof double=64", "sizeof double=64", "sizeof complex=128", "sizeof cucomp128=128"};
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, ComplexType, zc::cucomp128);

namespace {

using zc::cucomp128;
using zc::dtocomp;

TEST(Cucomp128Elementary, ExpOfIPiUsesTheLibraryPi)
{
    // zozerar::pi is one unit above the double nearest to pi, so sin(pi) is
    // about -3.2e-16 rather than 1.2e-16.
    const cucomp128 e = zc::exp(dtocomp(0, zozerar::pi));
    EXPECT_EQ(e.re, -1.0);
    EXPECT_LE(rezirave2_test::ulp_distance(e.im, -3.216245299353273e-16), 2) << e.im;
}

TEST(Cucomp128Elementary, SquareRootOfMinusOneByPow)
{
    const cucomp128 r = zc::pow(dtocomp(-1, 0), dtocomp(0.5, 0));
    EXPECT_LE(rezirave2_test::ulp_distance(r.re, 6.123233995736766e-17), 2) << r.re;
    EXPECT_EQ(r.im, 1.0);
}

TEST(Cucomp128Composition, EveryFunctionFollowsItsFormulaBitForBit)
{
    complex_reference::expect_composition_matches<zc::cucomp128, double>(zc::dtocomp);
}

}  // namespace
}  // namespace complex_cases
