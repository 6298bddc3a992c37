// Complex-number cases inside a kernel: every operation against the host,
// within tolerances that reject wrong formulas.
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
        const bool bits[] = {a == b,    a != b,    a<b, a> b,  a <= b,     a >= b,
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
        return quotient_tol(half_sum_tol(ei, emi, h.elem[3]), h.elem[4], half_sum_tol(ei, emi, h.elem[4]), h.elem[5]);
    case Fn::sinh: return half_sum_tol(ep, em, h.elem[6]);
    case Fn::cosh: return half_sum_tol(ep, em, h.elem[7]);
    case Fn::tanh:
        return quotient_tol(half_sum_tol(ep, em, h.elem[6]), h.elem[7], half_sum_tol(ep, em, h.elem[7]), h.elem[8]);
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
    const double specials[][4] = {{1, 1, 1, -1},      {3, 4, 0, 0},    {0, 0, 0, 0},    {kNaN, 0, kNaN, 0},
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
            {"a * b, real part with +", C::make(a.re * b.re + a.im * b.im, h.arith[2].im), h.arith[2], mul_tol(a, b)},
            {"a * b, imaginary part without a.re * b.im", C::make(h.arith[2].re, a.im * b.re), h.arith[2],
             mul_tol(a, b)},
            {"a / b without conj(b)", a * b / (b * b.conj()).re, h.arith[3], div_tol(a, b)},
            {"exp, sine and cosine swapped", C::make(h.elem[0].im, h.elem[0].re), h.elem[0],
             elementary_tol(Fn::exp, in[i], h)},
            {"log of |z| squared", C::make(2 * h.elem[1].re, h.elem[1].im), h.elem[1],
             elementary_tol(Fn::log, in[i], h)},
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

}  // namespace complex_cases
