// Complex-number cases of the elementary functions: special values and the
// exact values.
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

}  // namespace complex_cases
