// An independent, plain-struct rendering of the complex formulas, operation by
// operation, to pin the library's composition bit for bit: a reordered product
// or a division replaced by a multiplication changes last bits, which a ULP
// bound would let through.
#pragma once

#include "test_support.hpp"
#include "tovcumath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace complex_reference {

using rezirave2_test::identical;

// Holds bare parts with no operators, so each formula below is written as nested calls and its
// sequence of roundings stays explicit.
template <typename T>
struct Z {
    T re, im;
};

template <typename T>
Z<T> mul(Z<T> a, Z<T> b)
{
    // Plain four-product form: (1, 1) times (1, -1) gives 1 + 1 = 2 and 1 - 1 = 0. An infinite
    // part times a zero part turns into NaN here, and the functions built on this inherit that.
    return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}
template <typename T>
Z<T> add(Z<T> a, Z<T> b)
{
    return {a.re + b.re, a.im + b.im};
}
template <typename T>
Z<T> sub(Z<T> a, Z<T> b)
{
    return {a.re - b.re, a.im - b.im};
}
template <typename T>
Z<T> neg(Z<T> a)
{
    return {-a.re, -a.im};
}
template <typename T>
Z<T> div(Z<T> a, Z<T> b)
{
    const T d = b.re * b.re + b.im * b.im;
    // The comparison is false for NaN as well as for 0, so both leave through the infinite pair
    // below. An infinite d passes: finite numerators then give 0, infinite ones NaN.
    if (d > 0) return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    return {std::numeric_limits<T>::infinity(), std::numeric_limits<T>::infinity()};
}

inline Z<double> exp(Z<double> z)
{
    double s, c;
    ::sincos(z.im, &s, &c);
    const double e = std::exp(z.re);
    // The multiplication is unconditional: at (710, 0) in double, e is infinite and s is 0, so the
    // result is (inf, NaN).
    return {e * c, e * s};
}
inline Z<float> exp(Z<float> z)
{
    float s, c;
    ::sincosf(z.im, &s, &c);
    const float e = ::expf(z.re);
    return {e * c, e * s};
}
inline Z<double> log(Z<double> z) { return {std::log(std::sqrt(z.re * z.re + z.im * z.im)), zozerar::arg(z.im, z.re)}; }
inline Z<float> log(Z<float> z)
{
    // The angle is computed in double and narrowed once; a float atan2 could differ in the last
    // bit and break the bitwise comparison. The real part stays in float throughout.
    return {::logf(::sqrtf(z.re * z.re + z.im * z.im)), static_cast<float>(zozerar::arg(double(z.im), double(z.re)))};
}
inline double magnitude(Z<double> z) { return std::sqrt(z.re * z.re + z.im * z.im); }
inline float magnitude(Z<float> z) { return ::sqrtf(z.re * z.re + z.im * z.im); }

template <typename T>
Z<T> pow(Z<T> a, Z<T> b)
{
    // A zero or NaN magnitude skips the logarithm and yields (0, 0) for every exponent. The
    // squares may underflow too: in float, a base of (1e-30, 0) has magnitude 0 and takes this
    // path.
    if (magnitude(a) > 0) return exp(mul(b, log(a)));
    return {0, 0};
}
template <typename T>
Z<T> sin(Z<T> z)
{
    const Z<T> i{0, 1};
    // Multiplying by i goes through mul instead of swapping parts, and the divisor (0, 2) goes
    // through div. Either shortcut would change results for infinite parts or signs of zero.
    return div(sub(exp(mul(i, z)), exp(mul(neg(i), z))), Z<T>{0, 2});
}
template <typename T>
Z<T> cos(Z<T> z)
{
    const Z<T> i{0, 1};
    return div(add(exp(mul(i, z)), exp(mul(neg(i), z))), Z<T>{2, 0});
}
template <typename T>
Z<T> sinh(Z<T> z)
{
    return div(sub(exp(z), exp(neg(z))), Z<T>{2, 0});
}
template <typename T>
Z<T> cosh(Z<T> z)
{
    // The full complex division matters once exp overflows: the sum (inf, NaN) gives inf * 2 + NaN
    // * 0 = NaN, where halving each part would keep the infinity.
    return div(add(exp(z), exp(neg(z))), Z<T>{2, 0});
}

// Every function and operator of the complex type C (parts T, made by `make`)
// against the reference on a grid of ordinary and special values.
template <typename C, typename T>
void expect_composition_matches(C (*make)(T, T))
{
    const T inf = std::numeric_limits<T>::infinity();
    // Some entries sit at the limits of one precision: exp overflows at 710 in double and already
    // at 89 in float, and 1e20 squared overflows only in float.
    const std::vector<T> values = {0,
                                   T(-0.0),
                                   1,
                                   -1,
                                   T(0.5),
                                   T(-2.3),
                                   T(3.7),
                                   T(1e-30),
                                   40,
                                   -40,
                                   100,
                                   700,
                                   710,
                                   89,
                                   inf,
                                   -inf,
                                   std::numeric_limits<T>::quiet_NaN(),
                                   T(zozerar::pi),
                                   T(1e20)};
    int failures = 0;
    auto check = [&](const char* what, const C& got, Z<T> want, T x, T y) {
        if (identical(got.re, want.re) && identical(got.im, want.im)) return;
        // Every mismatch is counted but only the first ten are printed, since the nested loops
        // below compare 19^4 = 130321 operand pairs per binary operation.
        if (++failures <= 10)
            ADD_FAILURE() << what << "(" << x << ", " << y << "): (" << got.re << ", " << got.im << ") instead of ("
                          << want.re << ", " << want.im << ")";
    };
    for (T x : values) {
        for (T y : values) {
            const C z = make(x, y);
            const Z<T> r{x, y};
            // In these unqualified calls the argument type picks the overload: z reaches the
            // library's function, r the one in this namespace.
            check("exp", exp(z), exp(r), x, y);
            check("log", log(z), log(r), x, y);
            check("sin", sin(z), sin(r), x, y);
            check("cos", cos(z), cos(r), x, y);
            check("tan", tan(z), div(sin(r), cos(r)), x, y);
            check("sinh", sinh(z), sinh(r), x, y);
            check("cosh", cosh(z), cosh(r), x, y);
            check("tanh", tanh(z), div(sinh(r), cosh(r)), x, y);
            for (T u : values) {
                for (T v : values) {
                    const C b = make(u, v);
                    const Z<T> rb{u, v};
                    // A failure message for the binary operations shows only the left operand (x,
                    // y); u and v are not printed.
                    check("pow", pow(z, b), pow(r, rb), x, y);
                    check("*", z * b, mul(r, rb), x, y);
                    check("/", z / b, div(r, rb), x, y);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace complex_reference
