// Complex-number cases of the value type, the arithmetic, the comparisons
// and predicates, magnitude, angle and conjugate.
#pragma once

#include "complex_fixture.hpp"

#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace complex_cases {

// ---- value type ---------------------------------------------------------------

TYPED_TEST_P(ComplexType, IsAPlainPairWithZeroDefault)
{
    using C = TypeParam;
    using T = PartOf<C>;
    static_assert(sizeof(C) == 2 * sizeof(T), "two parts, nothing else");
    static_assert(std::is_trivially_copyable<C>::value, "copies are member-wise");
    // Standard layout puts the first member at the address of the object itself.
    static_assert(std::is_standard_layout<C>::value, "re then im");
    // The final true makes signs of zero count, so a default part of -0.0 would fail.
    EXPECT_TRUE(has_parts(C(), 0, 0, true));
    EXPECT_TRUE(has_parts(C(static_cast<T>(2.5)), 2.5, 0, true));
    const C a = make<C>(1, -2);
    C b(a);
    EXPECT_TRUE(has_parts(b, 1, -2));
    C c;
    // Comparing addresses shows that assignment returns the left operand itself, not a copy.
    EXPECT_EQ(&(c = a), &c);
    EXPECT_TRUE(has_parts(c, 1, -2));
    // c still holds the imaginary part -2 here, so an assignment from a real that left im alone
    // would be caught.
    EXPECT_EQ(&(c = static_cast<T>(7)), &c);
    EXPECT_TRUE(has_parts(c, 7, 0, true));
    const T x = -3;
    c = x;
    EXPECT_TRUE(has_parts(c, -3, 0, true));
}

TYPED_TEST_P(ComplexType, IndexZeroSelectsTheRealPartAndEveryOtherTheImaginary)
{
    using C = TypeParam;
    C z = make<C>(4, 9);
    const C& cz = z;
    // Addresses are compared rather than values, so both the const and the non-const operator must
    // return references to the members.
    EXPECT_EQ(&z[0], &z.re);
    EXPECT_EQ(&cz[0], &z.re);
    for (int i : {1, 2, -1, 7}) {
        EXPECT_EQ(&z[i], &z.im) << i;
        EXPECT_EQ(&cz[i], &z.im) << i;
    }
    // A run-time index has to select like a literal one, and writes must reach the members: index
    // 0 sets re to 5 and -3 sets im to 6.
    int zero = 0;
    z[zero] = 5;
    z[-3] = 6;
    EXPECT_TRUE(has_parts(z, 5, 6));
}

// ---- arithmetic -----------------------------------------------------------------

enum class Op { add, sub, mul, div, add_real, sub_real, mul_real, div_real };

// Operands and results are kept in double and rounded to the part type by make and has_parts, so
// one table serves both precisions.
struct ArithCase {
    Op op;
    double are, aim, bre, bim;  // b's real part is the real operand of the real forms
    double re, im;
};

template <typename C>
C apply(Op op, const C& a, const C& b)
{
    // The real forms take only b.re; b.im is ignored, which is why those rows leave it 0.
    const PartOf<C> s = b.re;
    switch (op) {
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::mul: return a * b;
    case Op::div: return a / b;
    case Op::add_real: return a + s;
    case Op::sub_real: return a - s;
    case Op::mul_real: return a * s;
    case Op::div_real: return a / s;
    }
    return C();
}

TYPED_TEST_P(ComplexType, ArithmeticFollowsTheDirectFormulas)
{
    using C = TypeParam;
    const double tiny = ComplexTraits<C>::tiny, huge = ComplexTraits<C>::huge;
    // The fourth row traces as 3 * 1 - 4 * (-2) = 11 and 4 * 1 + 3 * (-2) = -2, and the sixth
    // divides back: the divisor is 1 + 4 = 5, giving 15 / 5 = 3 and 20 / 5 = 4. Division by a real
    // -0.0 must give +inf although IEEE division of 3 by -0.0 gives -inf, so zero needs its own
    // case. A real NaN divisor propagates, unlike a complex one.
    const ArithCase cases[] = {
        {Op::add, 3, 4, 1, -2, 4, 2},
        {Op::sub, 3, 4, 1, -2, 2, 6},
        {Op::mul, 1, 1, 1, -1, 2, 0},
        {Op::mul, 3, 4, 1, -2, 11, -2},
        {Op::div, 1, 1, 1, -1, 0, 1},
        {Op::div, 11, -2, 1, -2, 3, 4},
        {Op::add_real, 3, 4, 2, 0, 5, 4},
        {Op::sub_real, 3, 4, 2, 0, 1, 4},
        {Op::mul_real, 3, 4, 2, 0, 6, 8},
        {Op::div_real, 3, 4, 2, 0, 1.5, 2},
        // Division by zero, NaN and an underflowing divisor gives (+inf, +inf).
        {Op::div, 3, 4, 0, 0, kInf, kInf},
        {Op::div, 0, 0, 0, 0, kInf, kInf},
        {Op::div, 3, 4, kNaN, 0, kInf, kInf},
        {Op::div, kNaN, kNaN, -0.0, 0, kInf, kInf},
        {Op::div, 3, 4, tiny, 0, kInf, kInf},
        {Op::div_real, 3, 4, 0.0, 0, kInf, kInf},
        {Op::div_real, 3, 4, -0.0, 0, kInf, kInf},
        {Op::div_real, 3, 4, kNaN, 0, kNaN, kNaN},
        // An overflowing divisor gives parts of 0, or NaN over an infinite numerator.
        {Op::div, 3, 4, huge, 0, 0, 0},
        {Op::div, kInf, 0, huge, 0, kNaN, kNaN},
    };
    for (const ArithCase& c : cases) {
        const C a = make<C>(c.are, c.aim), b = make<C>(c.bre, c.bim);
        // Signs of zero are not compared here; only values and NaN-ness count.
        EXPECT_TRUE(has_parts(apply(c.op, a, b), c.re, c.im))
            << "op " << static_cast<int>(c.op) << " on " << show(a) << " and " << show(b);
    }
}

TYPED_TEST_P(ComplexType, UnaryMinusFlipsBothSigns)
{
    using C = TypeParam;
    // Negation must act on the sign itself: computing 0 - z would give +0.0 for a zero part, which
    // the strict sign check rejects.
    EXPECT_TRUE(has_parts(-C(), -0.0, -0.0, true));
    EXPECT_TRUE(has_parts(-make<C>(3, -4), -3, 4, true));
    const C n = -make<C>(kNaN, 1);
    // A NaN compares unequal to everything, so the sign bit is the only visible evidence that it
    // was negated.
    EXPECT_NE(std::signbit(n.re), std::signbit(static_cast<PartOf<C>>(kNaN)));
}

// ---- comparisons and predicates -------------------------------------------------

struct CompareCase {
    double are, aim, bre, bim;
    bool eq, ne, lt, gt, le, ge;
};

TYPED_TEST_P(ComplexType, ComparisonsAreLexicographicWithIeeeEquality)
{
    using C = TypeParam;
    // With a NaN in the deciding part, all four orderings are false and only != holds, so <=
    // cannot be written as the negation of >. Zeros of opposite sign are equal, which lets (0,
    // -0.0) and (-0.0, 0) tie in both parts.
    const CompareCase cases[] = {
        {1, 5, 1, 2, false, true, false, true, false, true},
        {2, 0, 1, 9, false, true, false, true, false, true},
        {-1, 9, 0, -9, false, true, true, false, true, false},
        {0, 1, 0, 2, false, true, true, false, true, false},
        {1, 2, 1, 2, true, false, false, false, true, true},
        {0, -0.0, -0.0, 0, true, false, false, false, true, true},
        {kNaN, 0, kNaN, 0, false, true, false, false, false, false},
        {kNaN, 0, 1, 0, false, true, false, false, false, false},
        {1, kNaN, 1, 2, false, true, false, false, false, false},
        // The imaginary parts count only between equal real parts.
        {1, kNaN, 2, 0, false, true, true, false, true, false},
    };
    for (const CompareCase& c : cases) {
        const C a = make<C>(c.are, c.aim), b = make<C>(c.bre, c.bim);
        // The entries of got, want and names correspond by index, so an operator added to one
        // array belongs at the same place in the others.
        const bool got[] = {a == b, a != b, a<b, a> b, a <= b, a >= b};
        const bool want[] = {c.eq, c.ne, c.lt, c.gt, c.le, c.ge};
        const char* names[] = {"==", "!=", "<", ">", "<=", ">="};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << show(a) << " " << names[k] << " " << show(b);
    }
}

struct PredicateCase {
    double re, im;
    bool isnan, isinf, isreal, isimag, iszero;
};

TYPED_TEST_P(ComplexType, PredicatesHaveNoTolerance)
{
    using C = TypeParam;
    // The largest finite value must not count as infinite, just as 1e-30 in the table must not
    // count as zero.
    const double big = static_cast<double>(std::numeric_limits<PartOf<C>>::max());
    // The predicates are independent, not exclusive: (-0.0, 0) is real, imaginary and zero at
    // once, and (inf, NaN) is both infinite and NaN. isreal looks only at im, so (NaN, 0) is real.
    const PredicateCase cases[] = {
        {kInf, kNaN, true, true, false, false, false}, {5, -0.0, false, false, true, false, false},
        {-0.0, 3, false, false, false, true, false},   {-0.0, 0, false, false, true, true, true},
        {kNaN, 0, true, false, true, false, false},    {big, -big, false, false, false, false, false},
        {1, -kInf, false, true, false, false, false},  {1e-30, 0, false, false, true, false, false},
    };
    for (const PredicateCase& c : cases) {
        const C z = make<C>(c.re, c.im);
        EXPECT_EQ(z.isnan(), c.isnan) << show(z);
        EXPECT_EQ(z.isinf(), c.isinf) << show(z);
        EXPECT_EQ(z.isreal(), c.isreal) << show(z);
        EXPECT_EQ(z.isimag(), c.isimag) << show(z);
        EXPECT_EQ(z.iszero(), c.iszero) << show(z);
    }
}

// ---- magnitude, angle, conjugate and the free functions -----------------------

struct PolarCase {
    double re, im, mag, arg;
};

TYPED_TEST_P(ComplexType, MagnitudeAndAngleAreDirectAndInZeroToTwoPi)
{
    using C = TypeParam;
    using T = PartOf<C>;
    const double tiny = ComplexTraits<C>::tiny, huge = ComplexTraits<C>::huge;
    // Negative atan2 results are moved up by 2 pi: for (-3, -4), -2.2143 becomes 4.0689. The
    // magnitude squares the parts without scaling, so (huge, huge) overflows to +inf while its
    // angle is still pi / 4. A NaN part gives a NaN magnitude but the angle 0.
    const PolarCase cases[] = {
        {1, 0, 1, 0},
        {0, 1, 1, kHalfPi},
        {-1, 0, 1, kPi},
        {0, -1, 1, kThreeHalfPi},
        {0, 0, 0, 0},
        {3, 4, 5, 0.9272952180016122},
        {-3, -4, 5, 4.068887871591406},
        {huge, huge, kInf, 0.7853981633974483},
        {kNaN, 1, kNaN, 0},
    };
    for (const PolarCase& c : cases) {
        const C z = make<C>(c.re, c.im);
        EXPECT_TRUE(same(z.mag(), static_cast<T>(c.mag))) << show(z) << " mag " << z.mag();
        // The angle gets one ulp of slack because it passes through atan2 and an addition; the
        // magnitude above must match exactly.
        EXPECT_LE(rezirave2_test::ulp_distance<T>(z.arg(), static_cast<T>(c.arg)), 1) << show(z) << " arg " << z.arg();
        EXPECT_TRUE(same(zc::abs(z), z.mag()));
        EXPECT_TRUE(same(zc::arg(z), z.arg()));
    }
    // A tiny negative angle would round up to 2 pi, which is the angle 0; in
    // float, so would every angle that narrows up to the float 2 pi.
    EXPECT_TRUE(same(make<C>(1, -1e-17).arg(), static_cast<T>(0))) << make<C>(1, -1e-17).arg();
    // In float, neighbours near 2 pi are about 4.8e-7 apart, so 2 pi - 5e-8 narrows to the float 2
    // pi itself. The strict bound fails unless that case is handled after narrowing.
    EXPECT_LT(make<C>(1, -5e-8).arg(), static_cast<T>(2 * zozerar::pi));
    EXPECT_EQ(make<C>(1, 1).mag(), std::sqrt(static_cast<T>(2)));
    // A nonzero number can therefore have magnitude 0, so a zero magnitude does not imply
    // iszero().
    EXPECT_EQ(make<C>(tiny, tiny).mag(), 0) << "the squares underflow";
    static_assert(std::is_same<decltype(zc::abs(C())), T>::value, "abs in the part type");
    static_assert(std::is_same<decltype(zc::arg(C())), T>::value, "arg in the part type");
}

TYPED_TEST_P(ComplexType, ConjugateAndPartsAsFreeFunctions)
{
    using C = TypeParam;
    const C z = make<C>(2, 0);
    // The zero imaginary part must become -0.0, so conj has to flip the sign even where the value
    // stays equal.
    EXPECT_TRUE(has_parts(z.conj(), 2, -0.0, true));
    EXPECT_TRUE(has_parts(zc::conj(make<C>(-1, 3)), -1, -3, true));
    EXPECT_EQ(zc::real(make<C>(-1, 3)), -1);
    EXPECT_EQ(zc::imag(make<C>(-1, 3)), 3);
}

}  // namespace complex_cases
