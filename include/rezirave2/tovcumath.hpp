// Scalar helpers: absolute values, floored modulo and division, NaN-aware
// minimum and maximum, the angle of a point, and the azimuth and elevation of
// a direction. Every function except the self-test is callable from host and
// device code and is defined here so that kernels can inline it.
//
// These names live in zozerar beside the C math library's: zozerar::fabs is
// not ::fabs, and zozerar::min / zozerar::max are not the device's global
// min / max. Qualify them where both are visible.
#pragma once

#include "rezirave2.hpp"

#include <math.h>

#include <type_traits>

namespace zozerar {

namespace math_detail {

// Brings the truncated remainder r of x by n into the floored range: the sign
// of n, and smaller than n in magnitude. Unchanged when r is 0 or NaN.
template <typename T>
__host__ __device__ inline T floor_remainder(const T& r, const T& n)
{
    if ((r < 0 && n > 0) || (r > 0 && n < 0)) return r + n;
    return r;
}

// -x with wrap-around, so that the most negative value maps to itself.
template <typename I>
__host__ __device__ inline I wrapping_negate(const I& x)
{
    using U = std::make_unsigned_t<I>;
    return static_cast<I>(U(0) - static_cast<U>(x));
}

template <typename I>
__host__ __device__ inline I floor_mod(const I& x, const I& n)
{
    if (n == 0) return x;   // keeps truediv(x, 0) * 0 + mod(x, 0) == x
    if (n == -1) return 0;  // x % -1 traps for the most negative x
    return floor_remainder<I>(x % n, n);
}

template <typename I>
__host__ __device__ inline I floor_div(const I& x, const I& n)
{
    if (n == 0) return 0;
    if (n == -1) return wrapping_negate(x);
    const I q = x / n;
    const I r = x % n;
    return ((r < 0 && n > 0) || (r > 0 && n < 0)) ? q - 1 : q;
}

// A negative angle theta in [-pi, 0) brought into [0, 2 pi) by adding 2 * pi
// (the library constant). A tiny theta would round up to 2 pi itself, which is
// the angle 0 and outside the range, so it gives 0.
__host__ __device__ inline double wrap_negative_angle(double theta)
{
    const double a = theta + 2.0 * pi;
    return a < 2.0 * pi ? a : 0.0;
}

// An angle in [0, 2 pi) narrowed to float, still below the float 2 pi: the
// angles just under 2 pi that round up to it give 0, the same angle.
__host__ __device__ inline float narrow_angle(double a)
{
    const float f = static_cast<float>(a);
    return f < static_cast<float>(2.0 * pi) ? f : 0.0f;
}

}  // namespace math_detail

// |x|: -x when x < 0, else x, so -0.0 and NaN come back unchanged.
__host__ __device__ inline double dabs(const double& x) { return x < 0 ? -x : x; }
__host__ __device__ inline float fabs(const float& x) { return x < 0 ? -x : x; }

// Floored modulo: the remainder of x by n with the sign of n, |result| < |n|
// (up to rounding of the floating forms). For n > 0 the result is in [0, n),
// except that an exact negative multiple gives -0.0. A floating n of 0, or a
// NaN operand, gives NaN.
__host__ __device__ inline double mod(const double& x, const double& n)
{
    return math_detail::floor_remainder(::fmod(x, n), n);
}
__host__ __device__ inline float mod(const float& x, const float& n)
{
    return math_detail::floor_remainder(::fmodf(x, n), n);
}

// Integer floored modulo, so that truediv(x, n) * n + mod(x, n) == x. An n of 0
// gives x; the most negative value modulo -1 gives 0.
__host__ __device__ inline int mod(const int& x, const int& n) { return math_detail::floor_mod(x, n); }
__host__ __device__ inline long mod(const long& x, const long& n) { return math_detail::floor_mod(x, n); }

// Floor of x / n, exact in every case: truediv(-7, 3) is -3, truediv(-6, 3) is
// -2, truediv(0, -3) is 0. An n of 0 gives 0; the most negative value divided
// by -1 wraps to itself.
__host__ __device__ inline int truediv(const int& x, const int& n) { return math_detail::floor_div(x, n); }
__host__ __device__ inline long truediv(const long& x, const long& n) { return math_detail::floor_div(x, n); }

// Smaller of a and b, ignoring a NaN operand (NaN only when both are NaN).
// Ties, +0 against -0 included, give a.
template <typename T>
__host__ __device__ inline T min(const T& a, const T& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

// Larger of a and b, ignoring a NaN operand (NaN only when both are NaN).
// Ties, +0 against -0 included, give b.
template <typename T>
__host__ __device__ inline T max(const T& a, const T& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Angle of the point (x, y), atan2(y, x) brought into [0, 2 pi) by adding
// 2 * pi (the library constant); 0 where that sum rounds to 2 pi. 0 when x
// and y are both 0, when y*y + x*x underflows to 0, or when either is NaN.
__host__ __device__ inline double arg(const double& y, const double& x)
{
    const double s = y * y + x * x;
    if (!(::sqrt(s) > 0.0)) return 0.0;
    const double theta = ::atan2(y, x);
    return theta < 0.0 ? math_detail::wrap_negative_angle(theta) : theta;
}

// arg in single precision (squares, square root and atan2f in float), widened
// to double before 2 * pi is added; in [0, 2 pi) as arg. 0 for the degenerate
// cases of arg.
__host__ __device__ inline double argf(const float& y, const float& x)
{
    const float s = y * y + x * x;
    if (!(::sqrtf(s) > 0.0f)) return 0.0;
    const double theta = static_cast<double>(::atan2f(y, x));
    return theta < 0.0 ? math_detail::wrap_negative_angle(theta) : theta;
}

// Azimuth and elevation of the direction (x, y, z): az = arg(x, y), 0 along +y
// and growing towards +x; el = atan(z / |(x, y)|), positive for z > 0. On the
// z axis az is 0 and el is +-pi/2; the zero vector or a NaN component gives 0
// and 0. Writes each output only through a non-null pointer.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el)
{
    double a = 0.0, e = 0.0;
    const double h2 = x * x + y * y;
    const double r = ::sqrt(z * z + h2);
    if (r > 0.0) {
        const double h = ::sqrt(h2);
        if (h > 0.0) {
            a = arg(x, y);
            e = ::atan(z / h);
        } else {
            e = z > 0.0 ? pi / 2.0 : -pi / 2.0;
        }
    }
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}

// As the pointer form; always writes both outputs.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el)
{
    get_azel(x, y, z, &az, &el);
}

// get_azel in single precision: sqrtf, atanf, az = argf(x, y) narrowed to
// float (0 where that rounds up to the float 2 pi), and +-pif/2 on the z axis.
// Always writes both outputs.
__host__ __device__ inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el)
{
    // Results are formed in locals and stored last, so an output may be the
    // same variable as an input.
    float a = 0.0f, e = 0.0f;
    const float h2 = x * x + y * y;
    const float r = ::sqrtf(z * z + h2);
    if (r > 0.0f) {
        const float h = ::sqrtf(h2);
        if (h > 0.0f) {
            a = math_detail::narrow_angle(argf(x, y));
            e = ::atanf(z / h);
        } else {
            e = z > 0.0f ? pif / 2.0f : -pif / 2.0f;
        }
    }
    az = a;
    el = e;
}

// Prints "pi = <pi with sixteen decimals>" on standard output. Host only.
void test_tovcumath1();

}  // namespace zozerar
