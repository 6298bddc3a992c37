// Double-precision complex numbers: the value type cucomp128 (two doubles, re
// and im), its arithmetic, comparisons and predicates, and the elementary
// functions exp, log, pow, sin, cos, tan, sinh, cosh and tanh, all callable
// from host and device code.
//
// The arithmetic and the elementary functions are written once, for both
// precisions, in cmp::detail; the single-precision type cucomp64
// (tovcu_comp64.hpp) is built from the same pieces.
//
// Formulas are direct, without scaling: a divisor whose squared magnitude is 0
// (or NaN) gives (+inf, +inf), and intermediate overflow is not guarded
// against. Angles are in [0, 2 pi), from zozerar::arg.
#pragma once

#include "rezirave2.hpp"
#include "tovcumath.hpp"

#include <float.h>
#include <math.h>

#include <type_traits>

namespace zozerar {
namespace cmp {
namespace detail {

// The real math routines of each precision, under one name per operation.
__host__ __device__ inline double real_sqrt(double x) { return ::sqrt(x); }
__host__ __device__ inline float real_sqrt(float x) { return ::sqrtf(x); }
__host__ __device__ inline double real_exp(double x) { return ::exp(x); }
__host__ __device__ inline float real_exp(float x) { return ::expf(x); }
__host__ __device__ inline double real_log(double x) { return ::log(x); }
__host__ __device__ inline float real_log(float x) { return ::logf(x); }
__host__ __device__ inline void real_sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
__host__ __device__ inline void real_sincos(float x, float* s, float* c) { ::sincosf(x, s, c); }
__host__ __device__ inline double largest_finite(double) { return DBL_MAX; }
__host__ __device__ inline float largest_finite(float) { return FLT_MAX; }

// Fields, constructors, accessors, arithmetic, comparisons and predicates of
// a complex type C whose parts are of type T. C derives from this and takes
// over its constructors and its assignment from a real.
template <typename T, typename C>
struct complex_core {
    T re;
    T im;

    __host__ __device__ complex_core() : re(0), im(0) {}
    // (x, 0).
    __host__ __device__ complex_core(const T& x) : re(x), im(0) {}
    // Sets (x, 0) and returns the object.
    __host__ __device__ C& operator=(const T& x)
    {
        re = x;
        im = 0;
        return static_cast<C&>(*this);
    }

    // re for i == 0, im for every other i (no range check).
    __host__ __device__ T& operator[](const int& i) { return i == 0 ? re : im; }
    __host__ __device__ const T& operator[](const int& i) const { return i == 0 ? re : im; }

    __host__ __device__ C operator+(const C& b) const { return make(re + b.re, im + b.im); }
    __host__ __device__ C operator-(const C& b) const { return make(re - b.re, im - b.im); }
    __host__ __device__ C operator*(const C& b) const { return make(re * b.re - im * b.im, im * b.re + re * b.im); }

    // Quotient by b with d = |b|^2 formed directly: (+inf, +inf) unless d > 0,
    // so a zero, NaN or underflowing divisor gives (+inf, +inf) whatever this is.
    __host__ __device__ C operator/(const C& b) const
    {
        const T d = b.re * b.re + b.im * b.im;
        if (d > 0) return make((re * b.re + im * b.im) / d, (im * b.re - re * b.im) / d);
        return infinite();
    }

    __host__ __device__ C operator+(const T& s) const { return make(re + s, im); }
    __host__ __device__ C operator-(const T& s) const { return make(re - s, im); }
    __host__ __device__ C operator*(const T& s) const { return make(re * s, im * s); }

    // (+inf, +inf) when s is 0 of either sign; a NaN s gives NaN parts.
    __host__ __device__ C operator/(const T& s) const
    {
        if (s == 0) return infinite();
        return make(re / s, im / s);
    }

    // IEEE equality of both parts: +0 equals -0, a NaN part is never equal.
    __host__ __device__ bool operator==(const C& b) const { return re == b.re && im == b.im; }
    __host__ __device__ bool operator!=(const C& b) const { return !(*this == b); }
    // Lexicographic order, real part first; false whenever a part is NaN.
    __host__ __device__ bool operator>(const C& b) const { return re > b.re || (re == b.re && im > b.im); }
    __host__ __device__ bool operator<(const C& b) const { return re < b.re || (re == b.re && im < b.im); }
    __host__ __device__ bool operator>=(const C& b) const { return *this == b || *this > b; }
    __host__ __device__ bool operator<=(const C& b) const { return *this == b || *this < b; }

    __host__ __device__ bool isnan() const { return re != re || im != im; }
    __host__ __device__ bool isinf() const
    {
        return magnitude_of(re) > largest_finite(re) || magnitude_of(im) > largest_finite(im);
    }
    __host__ __device__ bool isreal() const { return im == 0; }
    __host__ __device__ bool isimag() const { return re == 0; }
    __host__ __device__ bool iszero() const { return re == 0 && im == 0; }

    // sqrt(re*re + im*im), unscaled: +inf once the sum overflows, 0 once it
    // underflows.
    __host__ __device__ T mag() const { return real_sqrt(re * re + im * im); }
    // zozerar::arg(im, re) in double precision, in [0, 2 pi); 0 for zero or NaN.
    // In float, an angle that narrows up to the float 2 pi gives 0.
    __host__ __device__ T arg() const
    {
        const double a = zozerar::arg(static_cast<double>(im), static_cast<double>(re));
        if constexpr (std::is_same_v<T, float>) {
            return math_detail::narrow_angle(a);
        } else {
            return static_cast<T>(a);
        }
    }
    __host__ __device__ C conj() const { return make(re, -im); }

    __host__ __device__ static C make(const T& r, const T& i)
    {
        C c;
        c.re = r;
        c.im = i;
        return c;
    }

private:
    __host__ __device__ static T magnitude_of(const T& x) { return x < 0 ? -x : x; }
    __host__ __device__ static C infinite() { return make(static_cast<T>(inf), static_cast<T>(inf)); }
};

// The elementary functions, composed as the public overloads document them.

template <typename C>
__host__ __device__ inline C complex_exp(C z)
{
    decltype(z.re) s, c;
    real_sincos(z.im, &s, &c);
    const auto e = real_exp(z.re);
    return C::make(e * c, e * s);
}

template <typename C>
__host__ __device__ inline C complex_log(C z)
{
    return C::make(real_log(z.mag()), z.arg());
}

template <typename C>
__host__ __device__ inline C complex_pow(C a, C b)
{
    if (a.mag() > 0) return complex_exp(b * complex_log(a));
    return C();
}

template <typename C>
__host__ __device__ inline C complex_sin(C z)
{
    const C i = C::make(0, 1);
    return (complex_exp(i * z) - complex_exp((-i) * z)) / C::make(0, 2);
}

template <typename C>
__host__ __device__ inline C complex_cos(C z)
{
    const C i = C::make(0, 1);
    return (complex_exp(i * z) + complex_exp((-i) * z)) / C::make(2, 0);
}

template <typename C>
__host__ __device__ inline C complex_sinh(C z)
{
    return (complex_exp(z) - complex_exp(-z)) / C::make(2, 0);
}

template <typename C>
__host__ __device__ inline C complex_cosh(C z)
{
    return (complex_exp(z) + complex_exp(-z)) / C::make(2, 0);
}

template <typename C>
__host__ __device__ inline C complex_tan(C z)
{
    return complex_sin(z) / complex_cos(z);
}

template <typename C>
__host__ __device__ inline C complex_tanh(C z)
{
    return complex_sinh(z) / complex_cosh(z);
}

}  // namespace detail

// A complex number of two doubles. Value type: the default is (0, 0), copies
// are member-wise. The arithmetic operators take the object as left operand
// and a cucomp128 or a double on the right, and return a new value.
// Constructed as (0, 0) or (x, 0) from a double; a double assigned sets (x, 0).
struct cucomp128 : detail::complex_core<double, cucomp128> {
    using complex_core::complex_core;
    using complex_core::operator=;
};
static_assert(std::is_trivially_copyable_v<cucomp128>,
              "cucomp128 is passed to kernels by value, which copies it bitwise");

// Both parts sign-flipped: -(0, 0) is (-0, -0).
__host__ __device__ inline cucomp128 operator-(const cucomp128& a) { return cucomp128::make(-a.re, -a.im); }

// The value (re, im).
__host__ __device__ inline cucomp128 dtocomp(double re, double im) { return cucomp128::make(re, im); }
// Magnitude, angle in [0, 2 pi), conjugate and parts, as the members.
__host__ __device__ inline double abs(cucomp128 z) { return z.mag(); }
__host__ __device__ inline double arg(cucomp128 z) { return z.arg(); }
__host__ __device__ inline cucomp128 conj(cucomp128 z) { return z.conj(); }
__host__ __device__ inline double real(cucomp128 z) { return z.re; }
__host__ __device__ inline double imag(cucomp128 z) { return z.im; }

// e^z = (exp(x) cos(y), exp(x) sin(y)), one sincos call. exp((+inf, 0)) is
// (+inf, NaN).
__host__ __device__ inline cucomp128 exp(cucomp128 z) { return detail::complex_exp(z); }
// (log |z|, arg z), the angle in [0, 2 pi): log(0) is (-inf, 0).
__host__ __device__ inline cucomp128 log(cucomp128 z) { return detail::complex_log(z); }
// exp(b * log(a)); (0, 0) for every b when |a| is 0 or NaN.
__host__ __device__ inline cucomp128 pow(cucomp128 a, cucomp128 b) { return detail::complex_pow(a, b); }
// (exp(iz) - exp(-iz)) / (0, 2).
__host__ __device__ inline cucomp128 sin(cucomp128 z) { return detail::complex_sin(z); }
// (exp(iz) + exp(-iz)) / (2, 0).
__host__ __device__ inline cucomp128 cos(cucomp128 z) { return detail::complex_cos(z); }
// sin(z) / cos(z); (+inf, +inf) where cos(z) comes out exactly 0.
__host__ __device__ inline cucomp128 tan(cucomp128 z) { return detail::complex_tan(z); }
// (exp(z) - exp(-z)) / (2, 0).
__host__ __device__ inline cucomp128 sinh(cucomp128 z) { return detail::complex_sinh(z); }
// (exp(z) + exp(-z)) / (2, 0); (NaN, NaN) once exp(re z) overflows.
__host__ __device__ inline cucomp128 cosh(cucomp128 z) { return detail::complex_cosh(z); }
// sinh(z) / cosh(z); (+inf, +inf) where cosh(z) comes out exactly 0.
__host__ __device__ inline cucomp128 tanh(cucomp128 z) { return detail::complex_tanh(z); }

// Prints the sizes of double, complex double and cucomp128 in bits, then the
// arithmetic of a = 1 + i and b = 1 - i. Host only.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace zozerar
