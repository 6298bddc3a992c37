// Cases shared by the tests of cucomp128 and cucomp64, which promise the same
// operations, formulas and special results in their own precision. Each test
// file specialises ComplexTraits for its type and instantiates the suites.
#pragma once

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

namespace zc = zozerar::cmp;
using rezirave2_test::capture_stdout;
using rezirave2_test::LeakCheck;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;

// Per type: `make(re, im)` (dtocomp or dtocomp64, from doubles), `tiny` and
// `huge` (their squares underflow to 0 and overflow to +inf), `exp_overflow`
// (exp of it overflows although cosh of it would not) and the self-test.
template <typename C>
struct ComplexTraits;

template <typename C>
using PartOf = decltype(C().re);

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kHalfPi = 1.5707963267948966;      // atan2(1, 0)
const double kPi = 3.141592653589793;           // atan2(0, -1), the double nearest to pi
const double kThreeHalfPi = 4.712388980384691;  // -pi/2 + 2 * zozerar::pi

// Equal as values, NaN equal to NaN; with `signs`, the sign of a zero counts.
template <typename T>
bool same(T a, T b, bool signs = false)
{
    if (a != a || b != b) return a != a && b != b;
    return a == b && (!signs || std::signbit(a) == std::signbit(b));
}

template <typename C>
std::string show(const C& z)
{
    std::ostringstream out;
    out.precision(17);
    out << "(" << z.re << ", " << z.im << ")";
    return out.str();
}

// z has the parts (re, im), each rounded to the type's precision.
template <typename C>
testing::AssertionResult has_parts(const C& z, double re, double im, bool signs = false)
{
    using T = PartOf<C>;
    if (same(z.re, static_cast<T>(re), signs) && same(z.im, static_cast<T>(im), signs))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << show(z) << " instead of " << show(zc::dtocomp(re, im));
}

// Error of z against the exact w, in units in the last place of |w| in the
// type's precision (the normwise measure for complex results).
template <typename C>
long double normwise_ulps(const C& z, std::complex<long double> w)
{
    using T = PartOf<C>;
    const T m = static_cast<T>(std::abs(w));
    const long double spacing = static_cast<long double>(std::nextafter(m, std::numeric_limits<T>::infinity())) - m;
    const long double err = std::max(std::fabs(z.re - w.real()), std::fabs(z.im - w.imag()));
    return err / spacing;
}

// Identical values (NaN and infinities included), or finite values within
// `ulps` of each other normwise.
template <typename C>
bool close(const C& got, const C& want, long double ulps)
{
    if (same(got.re, want.re) && same(got.im, want.im)) return true;
    if (!std::isfinite(want.re) || !std::isfinite(want.im)) return false;
    return normwise_ulps(got, std::complex<long double>(want.re, want.im)) <= ulps;
}

template <typename C>
C make(double re, double im)
{
    return ComplexTraits<C>::make(re, im);
}

template <typename C>
class ComplexType : public testing::Test {};
TYPED_TEST_SUITE_P(ComplexType);

// ---- value type ---------------------------------------------------------------

TYPED_TEST_P(ComplexType, IsAPlainPairWithZeroDefault)
{
    using C = TypeParam;
    using T = PartOf<C>;
    static_assert(sizeof(C) == 2 * sizeof(T), "two parts, nothing else");
    static_assert(std::is_trivially_copyable<C>::value, "copies are member-wise");
    static_assert(std::is_standard_layout<C>::value, "re then im");
    EXPECT_TRUE(has_parts(C(), 0, 0, true));
    EXPECT_TRUE(has_parts(C(static_cast<T>(2.5)), 2.5, 0, true));
    const C a = make<C>(1, -2);
    C b(a);
    EXPECT_TRUE(has_parts(b, 1, -2));
    C c;
    EXPECT_EQ(&(c = a), &c);
    EXPECT_TRUE(has_parts(c, 1, -2));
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
    EXPECT_EQ(&z[0], &z.re);
    EXPECT_EQ(&cz[0], &z.re);
    for (int i : {1, 2, -1, 7}) {
        EXPECT_EQ(&z[i], &z.im) << i;
        EXPECT_EQ(&cz[i], &z.im) << i;
    }
    int zero = 0;
    z[zero] = 5;
    z[-3] = 6;
    EXPECT_TRUE(has_parts(z, 5, 6));
}

// ---- arithmetic -----------------------------------------------------------------

enum class Op { add, sub, mul, div, add_real, sub_real, mul_real, div_real };

struct ArithCase {
    Op op;
    double are, aim, bre, bim;  // b's real part is the real operand of the real forms
    double re, im;
};

template <typename C>
C apply(Op op, const C& a, const C& b)
{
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
        EXPECT_TRUE(has_parts(apply(c.op, a, b), c.re, c.im))
            << "op " << static_cast<int>(c.op) << " on " << show(a) << " and " << show(b);
    }
}

TYPED_TEST_P(ComplexType, UnaryMinusFlipsBothSigns)
{
    using C = TypeParam;
    EXPECT_TRUE(has_parts(-C(), -0.0, -0.0, true));
    EXPECT_TRUE(has_parts(-make<C>(3, -4), -3, 4, true));
    const C n = -make<C>(kNaN, 1);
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
        const bool got[] = {a == b, a != b, a < b, a > b, a <= b, a >= b};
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
    const double big = static_cast<double>(std::numeric_limits<PartOf<C>>::max());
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
    const PolarCase cases[] = {
        {1, 0, 1, 0},          {0, 1, 1, kHalfPi},         {-1, 0, 1, kPi},     {0, -1, 1, kThreeHalfPi},
        {0, 0, 0, 0},          {3, 4, 5, 0.9272952180016122}, {-3, -4, 5, 4.068887871591406},
        {huge, huge, kInf, 0.7853981633974483}, {kNaN, 1, kNaN, 0},
    };
    for (const PolarCase& c : cases) {
        const C z = make<C>(c.re, c.im);
        EXPECT_TRUE(same(z.mag(), static_cast<T>(c.mag))) << show(z) << " mag " << z.mag();
        EXPECT_LE(rezirave2_test::ulp_distance<T>(z.arg(), static_cast<T>(c.arg)), 1) << show(z) << " arg " << z.arg();
        EXPECT_TRUE(same(zc::abs(z), z.mag()));
        EXPECT_TRUE(same(zc::arg(z), z.arg()));
    }
    // A tiny negative angle would round up to 2 pi, which is the angle 0; in
    // float, so would every angle that narrows up to the float 2 pi.
    EXPECT_TRUE(same(make<C>(1, -1e-17).arg(), static_cast<T>(0))) << make<C>(1, -1e-17).arg();
    EXPECT_LT(make<C>(1, -5e-8).arg(), static_cast<T>(2 * zozerar::pi));
    EXPECT_EQ(make<C>(1, 1).mag(), std::sqrt(static_cast<T>(2)));
    EXPECT_EQ(make<C>(tiny, tiny).mag(), 0) << "the squares underflow";
    static_assert(std::is_same<decltype(zc::abs(C())), T>::value, "abs in the part type");
    static_assert(std::is_same<decltype(zc::arg(C())), T>::value, "arg in the part type");
}

TYPED_TEST_P(ComplexType, ConjugateAndPartsAsFreeFunctions)
{
    using C = TypeParam;
    const C z = make<C>(2, 0);
    EXPECT_TRUE(has_parts(z.conj(), 2, -0.0, true));
    EXPECT_TRUE(has_parts(zc::conj(make<C>(-1, 3)), -1, -3, true));
    EXPECT_EQ(zc::real(make<C>(-1, 3)), -1);
    EXPECT_EQ(zc::imag(make<C>(-1, 3)), 3);
}

// ---- elementary functions -------------------------------------------------------

enum class Fn { exp, log, pow, sin, cos, tan, sinh, cosh, tanh };
const char* const kFnNames[] = {"exp", "log", "pow", "sin", "cos", "tan", "sinh", "cosh", "tanh"};

template <typename C>
C evaluate(Fn fn, const C& z, const C& w)
{
    switch (fn) {
    case Fn::exp: return zc::exp(z);
    case Fn::log: return zc::log(z);
    case Fn::pow: return zc::pow(z, w);
    case Fn::sin: return zc::sin(z);
    case Fn::cos: return zc::cos(z);
    case Fn::tan: return zc::tan(z);
    case Fn::sinh: return zc::sinh(z);
    case Fn::cosh: return zc::cosh(z);
    case Fn::tanh: return zc::tanh(z);
    }
    return C();
}

struct SpecialCase {
    Fn fn;
    double re, im;    // the argument (the base of pow)
    double wre, wim;  // the exponent of pow
    double want_re, want_im;
};

TYPED_TEST_P(ComplexType, ElementaryFunctionsSpecialValues)
{
    using C = TypeParam;
    const double big = ComplexTraits<C>::exp_overflow;
    const SpecialCase cases[] = {
        {Fn::exp, 0, 0, 0, 0, 1, 0},
        {Fn::exp, kInf, 0, 0, 0, kInf, kNaN},  // +inf times sin(0)
        {Fn::exp, big, 0, 0, 0, kInf, kNaN},
        {Fn::log, 1, 0, 0, 0, 0, 0},
        {Fn::log, -1, 0, 0, 0, 0, kPi},
        {Fn::log, 0, -1, 0, 0, 0, kThreeHalfPi},
        {Fn::log, 0, 0, 0, 0, -kInf, 0},
        {Fn::log, kNaN, 1, 0, 0, kNaN, 0},
        {Fn::pow, 0, 0, 0, 0, 0, 0},  // not 1
        {Fn::pow, 0, 0, 2, 3, 0, 0},
        {Fn::pow, kNaN, 0, 1, 0, 0, 0},
        {Fn::pow, 2, 0, 0, 0, 1, 0},
        {Fn::sin, 0, 0, 0, 0, 0, 0},
        {Fn::cos, 0, 0, 0, 0, 1, 0},
        {Fn::tan, 0, 0, 0, 0, 0, 0},
        {Fn::sinh, 0, 0, 0, 0, 0, 0},
        {Fn::cosh, 0, 0, 0, 0, 1, 0},
        {Fn::tanh, 0, 0, 0, 0, 0, 0},
        // An overflowing exp passes through the complex division unguarded.
        {Fn::cosh, big, 0, 0, 0, kNaN, kNaN},
        {Fn::sinh, big, 0, 0, 0, kNaN, kNaN},
        {Fn::tanh, big, 0, 0, 0, kInf, kInf},  // (NaN, NaN) / (NaN, NaN)
    };
    for (const SpecialCase& c : cases) {
        const C z = make<C>(c.re, c.im), w = make<C>(c.wre, c.wim);
        EXPECT_TRUE(has_parts(evaluate(c.fn, z, w), c.want_re, c.want_im))
            << kFnNames[static_cast<int>(c.fn)] << " of " << show(z);
    }
}

// The exact value, with log (and so pow) on the branch im in [0, 2 pi).
inline std::complex<long double> exact(Fn fn, std::complex<long double> z, std::complex<long double> w)
{
    using L = std::complex<long double>;
    const long double two_pi = 2.0L * zozerar::pi;
    auto branch_log = [&](L v) {
        const L l = std::log(v);
        return l.imag() < 0 ? l + L(0, two_pi) : l;
    };
    switch (fn) {
    case Fn::exp: return std::exp(z);
    case Fn::log: return branch_log(z);
    case Fn::pow: return std::exp(w * branch_log(z));
    case Fn::sin: return std::sin(z);
    case Fn::cos: return std::cos(z);
    case Fn::tan: return std::tan(z);
    case Fn::sinh: return std::sinh(z);
    case Fn::cosh: return std::cosh(z);
    case Fn::tanh: return std::tanh(z);
    }
    return L();
}

// Ordinary arguments: |z| away from 1 (where log's real part cancels), real
// and imaginary parts away from 0 (where exp(iz) - exp(-iz) cancels).
inline std::vector<std::pair<double, double>> ordinary_grid()
{
    std::vector<std::pair<double, double>> grid;
    for (double x : {-2.1, -0.3, 0.45, 1.3, 2.7})
        for (double y : {-1.6, -0.25, 0.55, 1.9}) grid.push_back({x, y});
    return grid;
}

// Measured below 5 on both precisions (pow, whose exponent of e grows with
// the 2 pi branch, loses most); the composed formulas lose a few units to the
// cancellations above and to the complex division.
constexpr long double kElementaryUlps = 8;

TYPED_TEST_P(ComplexType, ElementaryFunctionsAgreeWithTheExactValues)
{
    using C = TypeParam;
    using L = std::complex<long double>;
    const C w = make<C>(0.7, -0.4);
    for (const auto& p : ordinary_grid()) {
        const C z = make<C>(p.first, p.second);
        const L lz(z.re, z.im), lw(w.re, w.im);
        for (int k = 0; k < 9; ++k) {
            const Fn fn = static_cast<Fn>(k);
            const C got = evaluate(fn, z, w);
            EXPECT_LE(normwise_ulps(got, exact(fn, lz, lw)), kElementaryUlps)
                << kFnNames[k] << " of " << show(z) << " gave " << show(got);
        }
    }
}

// ---- inside a kernel ------------------------------------------------------------

template <typename C>
struct ComplexIn {
    C a, b;
};

template <typename C>
struct ComplexOut {
    C arith[9];  // + - * / with b, then with b.re, then unary minus
    C elem[9];   // exp, log, pow(a, b), sin, cos, tan, sinh, cosh, tanh
    PartOf<C> mag, arg;
    unsigned flags;  // == != < > <= >= isnan isinf isreal isimag iszero, bit 0 first
};

template <typename C>
struct AllOps {
    __host__ __device__ ComplexOut<C> operator()(const ComplexIn<C>& in) const
    {
        const C a = in.a, b = in.b;
        const PartOf<C> s = b.re;
        ComplexOut<C> o;
        o.arith[0] = a + b;
        o.arith[1] = a - b;
        o.arith[2] = a * b;
        o.arith[3] = a / b;
        o.arith[4] = a + s;
        o.arith[5] = a - s;
        o.arith[6] = a * s;
        o.arith[7] = a / s;
        o.arith[8] = -a;
        o.elem[0] = zc::exp(a);
        o.elem[1] = zc::log(a);
        o.elem[2] = zc::pow(a, b);
        o.elem[3] = zc::sin(a);
        o.elem[4] = zc::cos(a);
        o.elem[5] = zc::tan(a);
        o.elem[6] = zc::sinh(a);
        o.elem[7] = zc::cosh(a);
        o.elem[8] = zc::tanh(a);
        o.mag = zc::abs(a);
        o.arg = zc::arg(a);
        const bool bits[] = {a == b,     a != b,     a < b,       a > b,       a <= b,      a >= b,
                             a.isnan(), a.isinf(), a.isreal(), a.isimag(), a.iszero()};
        o.flags = 0;
        for (unsigned k = 0; k < 11; ++k) o.flags |= static_cast<unsigned>(bits[k]) << k;
        return o;
    }
};

// How far a GPU's result may lie from the host's, per part, as an absolute
// distance. The host computes without contraction and with its own libm; the
// device contracts x*y + z into one rounding and has its own exp, sincos, log
// and atan2. u is the unit roundoff (half the type's epsilon), so every
// rounding moves a value v by at most u|v|. The device's functions are within
// 2 ulps (CUDA's documented bound for exp, sin, cos, sincos, log and atan2 in
// double, and expf, sinf, cosf, sincosf, logf in float), the host's within 1:
// a real function value then differs by 3 ulps, at most 6u relative.
struct PartTol {
    long double re, im;
};

template <typename C>
long double norm_of(const C& z)
{
    return std::hypot(static_cast<long double>(z.re), static_cast<long double>(z.im));
}

template <typename C>
long double unit_roundoff()
{
    return std::numeric_limits<PartOf<C>>::epsilon() / 2.0L;
}

// Both parts identical as values (NaN matching NaN), or finite and within tol.
template <typename C>
bool within(const C& got, const C& want, PartTol tol)
{
    auto part = [](long double g, long double w, long double t) {
        if (same(g, w)) return true;
        return std::isfinite(w) && std::fabs(g - w) <= t;
    };
    return part(got.re, want.re, tol.re) && part(got.im, want.im, tol.im);
}

// a * b: a fused x*y + z differs from the unfused sum by the rounding of x*y,
// and each side rounds the sum once more: 3u times the sum of the magnitudes
// of the two products, which stays meaningful when they cancel.
template <typename C>
PartTol mul_tol(const C& a, const C& b)
{
    using L = long double;
    const L u = unit_roundoff<C>();
    return {3 * u * (std::fabs(L(a.re) * b.re) + std::fabs(L(a.im) * b.im)),
            3 * u * (std::fabs(L(a.im) * b.re) + std::fabs(L(a.re) * b.im))};
}

// a / b: the numerators as in mul_tol (3u |a||b| by Cauchy-Schwarz), |b|^2
// within 4u relative, and the two divisions: 9u |a / b| for each part.
template <typename C>
PartTol div_tol(const C& a, const C& b)
{
    const long double t = 9 * unit_roundoff<C>() * norm_of(a) / norm_of(b);
    return {t, t};
}

// exp: exp(re) and the sine or cosine each within 6u, one product: 14u |e^z|.
template <typename C>
PartTol exp_tol(const C& w)
{
    const long double t = 14 * unit_roundoff<C>() * norm_of(w);
    return {t, t};
}

// (e1 +- e2) / 2 with e1, e2 from exp (14u each, relative to their own size),
// one rounding of the sum; the divisions by (0, 2) and (2, 0) are exact.
template <typename C>
PartTol half_sum_tol(const C& e1, const C& e2, const C& w)
{
    const long double t = unit_roundoff<C>() * (7 * (norm_of(e1) + norm_of(e2)) + 2 * norm_of(w));
    return {t, t};
}

// s / c given the tolerances of s and c: to first order |ds| / |c| +
// |s / c| |dc| / |c|, plus the division's own 9u |s / c|.
template <typename C>
PartTol quotient_tol(PartTol ts, const C& c, PartTol tc, const C& w)
{
    const long double ds = ts.re + ts.im, dc = tc.re + tc.im, nc = norm_of(c);
    const long double t = ds / nc + norm_of(w) * dc / nc + 9 * unit_roundoff<C>() * norm_of(w);
    return {t, t};
}

// log: |z| within 4u relative (two roundings of the sum of squares on each
// side, halved by the square root, and the root's own), so log |z| moves by 4u
// absolute, plus 6u |log |z||; the angle within 4 ulps (8u relative) on each
// side of the comparison.
template <typename C>
PartTol log_tol(const C& w)
{
    const long double u = unit_roundoff<C>();
    return {u * (4 + 6 * std::fabs(static_cast<long double>(w.re))), 8 * u * std::fabs(static_cast<long double>(w.im))};
}

// pow = exp(b * log a): the error of log a times |b|, the product's own 3u
// per part, enter the exponent, where an absolute error becomes a relative one
// of the result, plus exp's 14u. A zero or NaN |a| gives (0, 0) on both sides.
template <typename C>
PartTol pow_tol(const C& b, const C& l, const C& w)
{
    const PartTol tl = log_tol(l);
    const long double u = unit_roundoff<C>();
    const long double dw = norm_of(b) * (tl.re + tl.im) + 6 * u * norm_of(b) * norm_of(l);
    const long double t = norm_of(w) * (dw + 14 * u);
    return {t, t};
}

// The tolerance of each elementary function of `in` whose host result is h.
template <typename C>
PartTol elementary_tol(Fn fn, const ComplexIn<C>& in, const ComplexOut<C>& h)
{
    const C a = in.a, i = C::make(0, 1);
    const C ei = zc::exp(i * a), emi = zc::exp((-i) * a), ep = zc::exp(a), em = zc::exp(-a);
    switch (fn) {
    case Fn::exp: return exp_tol(h.elem[0]);
    case Fn::log: return log_tol(h.elem[1]);
    case Fn::pow: return pow_tol(in.b, h.elem[1], h.elem[2]);
    case Fn::sin: return half_sum_tol(ei, emi, h.elem[3]);
    case Fn::cos: return half_sum_tol(ei, emi, h.elem[4]);
    case Fn::tan:
        return quotient_tol(half_sum_tol(ei, emi, h.elem[3]), h.elem[4], half_sum_tol(ei, emi, h.elem[4]),
                            h.elem[5]);
    case Fn::sinh: return half_sum_tol(ep, em, h.elem[6]);
    case Fn::cosh: return half_sum_tol(ep, em, h.elem[7]);
    case Fn::tanh:
        return quotient_tol(half_sum_tol(ep, em, h.elem[6]), h.elem[7], half_sum_tol(ep, em, h.elem[7]),
                            h.elem[8]);
    }
    return {0, 0};
}

// The magnitude: 4u relative (see log_tol), under 4 ulps. The angle: the two
// atan2 within 3 ulps of each other, one more for the rounding after adding
// 2 pi; cucomp64 narrows that double to float, where it moves by 1 ulp at most.
constexpr long long kMagnitudeUlps = 4;
template <typename C>
constexpr long long angle_ulps()
{
    return std::is_same<PartOf<C>, float>::value ? 1 : 4;
}

template <typename C>
std::vector<ComplexIn<C>> kernel_inputs()
{
    std::vector<ComplexIn<C>> in;
    for (const auto& p : ordinary_grid()) in.push_back({make<C>(p.first, p.second), make<C>(p.second, -p.first)});
    const double specials[][4] = {{1, 1, 1, -1}, {3, 4, 0, 0}, {0, 0, 0, 0}, {kNaN, 0, kNaN, 0},
                                  {0, -0.0, -0.0, 0}, {kInf, 0, 2, 1}, {-1, 0, 0.5, 0}, {0, -1, 1, 1}};
    for (const auto& s : specials) in.push_back({make<C>(s[0], s[1]), make<C>(s[2], s[3])});
    return in;
}

TYPED_TEST_P(ComplexType, HostAndKernelResultsAgree)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    using C = TypeParam;
    using rezirave2_test::identical;
    const std::vector<ComplexIn<C>> in = kernel_inputs<C>();
    const auto host = run_on_host<ComplexOut<C>>(AllOps<C>{}, in);
    const auto dev = run_on_device<ComplexOut<C>>(AllOps<C>{}, in);
    ASSERT_EQ(dev.size(), host.size());
    // Sums, differences, products and quotients by a real, negation and the
    // comparisons have no fusable form: the same bits, signs of zero included.
    const int exact[] = {0, 1, 4, 5, 6, 7, 8};
    for (std::size_t i = 0; i < in.size(); ++i) {
        const ComplexOut<C>&h = host[i], &d = dev[i];
        SCOPED_TRACE(testing::Message() << show(in[i].a) << ", " << show(in[i].b));
        EXPECT_EQ(d.flags, h.flags);
        for (int k : exact)
            EXPECT_TRUE(identical(d.arith[k].re, h.arith[k].re) && identical(d.arith[k].im, h.arith[k].im))
                << "arith " << k << ": " << show(d.arith[k]) << " vs " << show(h.arith[k]);
        EXPECT_TRUE(within(d.arith[2], h.arith[2], mul_tol(in[i].a, in[i].b)))
            << "a * b: " << show(d.arith[2]) << " vs " << show(h.arith[2]);
        EXPECT_TRUE(within(d.arith[3], h.arith[3], div_tol(in[i].a, in[i].b)))
            << "a / b: " << show(d.arith[3]) << " vs " << show(h.arith[3]);
        for (int k = 0; k < 9; ++k)
            EXPECT_TRUE(within(d.elem[k], h.elem[k], elementary_tol(static_cast<Fn>(k), in[i], h)))
                << kFnNames[k] << ": " << show(d.elem[k]) << " vs " << show(h.elem[k]);
        EXPECT_TRUE(same(d.mag, h.mag) || rezirave2_test::ulp_distance(d.mag, h.mag) <= kMagnitudeUlps)
            << d.mag << " vs " << h.mag;
        EXPECT_TRUE(same(d.arg, h.arg) || rezirave2_test::ulp_distance(d.arg, h.arg) <= angle_ulps<C>())
            << d.arg << " vs " << h.arg;
    }
}

// The tolerances above must still tell a wrong formula apart on these inputs:
// each wrong variant below (a sign flipped, a term dropped, parts swapped)
// lands outside them wherever its result is finite and differs at all.
TYPED_TEST_P(ComplexType, KernelTolerancesRejectWrongFormulas)
{
    using C = TypeParam;
    const std::vector<ComplexIn<C>> in = kernel_inputs<C>();
    const auto host = run_on_host<ComplexOut<C>>(AllOps<C>{}, in);
    for (std::size_t i = 0; i < ordinary_grid().size(); ++i) {
        const C a = in[i].a, b = in[i].b;
        const ComplexOut<C>& h = host[i];
        SCOPED_TRACE(show(a));
        const C i1 = C::make(0, 1);
        const struct {
            const char* what;
            C wrong, right;
            PartTol tol;
        } cases[] = {
            {"a * b, real part with +", C::make(a.re * b.re + a.im * b.im, h.arith[2].im), h.arith[2],
             mul_tol(a, b)},
            {"a * b, imaginary part without a.re * b.im", C::make(h.arith[2].re, a.im * b.re), h.arith[2],
             mul_tol(a, b)},
            {"a / b without conj(b)", a * b / (b * b.conj()).re, h.arith[3], div_tol(a, b)},
            {"exp, sine and cosine swapped", C::make(h.elem[0].im, h.elem[0].re), h.elem[0],
             elementary_tol(Fn::exp, in[i], h)},
            {"log of |z| squared", C::make(2 * h.elem[1].re, h.elem[1].im), h.elem[1], elementary_tol(Fn::log, in[i], h)},
            {"pow with conj(b)", zc::pow(a, b.conj()), h.elem[2], elementary_tol(Fn::pow, in[i], h)},
            {"sin with +", (zc::exp(i1 * a) + zc::exp((-i1) * a)) / C::make(0, 2), h.elem[3],
             elementary_tol(Fn::sin, in[i], h)},
            {"cos with -", (zc::exp(i1 * a) - zc::exp((-i1) * a)) / C::make(2, 0), h.elem[4],
             elementary_tol(Fn::cos, in[i], h)},
            {"tan as cos / sin", h.elem[4] / h.elem[3], h.elem[5], elementary_tol(Fn::tan, in[i], h)},
            {"sinh of conj(z)", zc::sinh(a.conj()), h.elem[6], elementary_tol(Fn::sinh, in[i], h)},
            {"cosh without exp(-z)", zc::exp(a) / C::make(2, 0), h.elem[7], elementary_tol(Fn::cosh, in[i], h)},
            {"tanh as cosh / sinh", h.elem[7] / h.elem[6], h.elem[8], elementary_tol(Fn::tanh, in[i], h)},
        };
        for (const auto& c : cases) EXPECT_FALSE(within(c.wrong, c.right, c.tol)) << c.what;
    }
}

// ---- self-test ------------------------------------------------------------------

TYPED_TEST_P(ComplexType, SelfTestPrintsItsLines)
{
    std::vector<std::string> want = ComplexTraits<TypeParam>::size_lines();
    for (const char* line : {"a=1.0000 + 1.0000i", "b=1.0000 + -1.0000i", "c=a+b: c=2.0000 + 0.0000i",
                             "c=a-b: c=0.0000 + 2.0000i", "c=a*b: c=2.0000 + 0.0000i", "c=a/b: c=0.0000 + 1.0000i",
                             "abs(a)=1.4142", "abs(a)=0.2500 pi"})
        want.push_back(line);
    std::string text;
    for (const std::string& line : want) text += line + "\n";
    EXPECT_EQ(capture_stdout([] { ComplexTraits<TypeParam>::selftest(); }), text);
}

REGISTER_TYPED_TEST_SUITE_P(ComplexType, IsAPlainPairWithZeroDefault,
                            IndexZeroSelectsTheRealPartAndEveryOtherTheImaginary, ArithmeticFollowsTheDirectFormulas,
                            UnaryMinusFlipsBothSigns, ComparisonsAreLexicographicWithIeeeEquality,
                            PredicatesHaveNoTolerance, MagnitudeAndAngleAreDirectAndInZeroToTwoPi,
                            ConjugateAndPartsAsFreeFunctions, ElementaryFunctionsSpecialValues,
                            ElementaryFunctionsAgreeWithTheExactValues, HostAndKernelResultsAgree,
                            KernelTolerancesRejectWrongFormulas,
                            SelfTestPrintsItsLines);

}  // namespace complex_cases
