// The math library nvcc makes available without an include: the C library's
// float and double functions (<math.h>: sinf, expf, sqrtf, sincosf, exp10f,
// ... and the float overloads of sqrt, fabs, ...), the global min and max
// with CUDA's overload set, and CUDA's functions that C does not have.
// Included by cuda_runtime.hpp.
//
// The host's results are the C library's, or, for CUDA's own functions, the
// exact value rounded once or twice (computed in a wider type): within 1 ulp.
// A GPU's results may differ from them by CUDA's documented maximum errors,
// in ulps of the correctly rounded result:
//
//   float:  rsqrtf 2, rcbrtf 1, sinpif 1, cospif 1, sincospif 1, exp10f 2,
//           erfinvf 2, erfcinvf 4, erfcxf 4, normcdff 5, normcdfinvf 5,
//           rhypotf 2, norm3df 2, norm4df 2, rnorm3df 2, rnorm4df 2,
//           fdividef 2 (normf and rnormf: no bound is given)
//   double: rsqrt 1, rcbrt 1, sinpi 2, cospi 2, sincospi 2, erfinv 5,
//           erfcinv 6, erfcx 4, normcdf 5, normcdfinv 8, rhypot 1, norm3d 2,
//           norm4d 2, rnorm3d 1, rnorm4d 1 (norm and rnorm: no bound)
//
// The C library's functions keep glibc's accuracy, which is within CUDA's
// bounds for each of them.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/device_math.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include <math.h>

#include <cmath>

// ---- min and max ---------------------------------------------------------------
// CUDA's overloads: a signed and an unsigned operand of the same width compare
// as unsigned (min(-1, 1u) is 1u); float against double compares as double;
// the floating forms are fminf / fmin and fmaxf / fmax, so a NaN operand is
// ignored. umin, llmin, ullmin and their max are the named integer forms.
inline int min(int a, int b) { return a < b ? a : b; }
inline unsigned int umin(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline long long int llmin(long long int a, long long int b) { return a < b ? a : b; }
inline unsigned long long int ullmin(unsigned long long int a, unsigned long long int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int umax(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline long long int llmax(long long int a, long long int b) { return a > b ? a : b; }
inline unsigned long long int ullmax(unsigned long long int a, unsigned long long int b) { return a > b ? a : b; }

#define REZIRAVE2_MIN_MAX(R, A, B)                                                                                     \
    inline R min(A a, B b) { return static_cast<R>(a) < static_cast<R>(b) ? static_cast<R>(a) : static_cast<R>(b); }   \
    inline R max(A a, B b) { return static_cast<R>(a) > static_cast<R>(b) ? static_cast<R>(a) : static_cast<R>(b); }
REZIRAVE2_MIN_MAX(unsigned int, unsigned int, unsigned int)
REZIRAVE2_MIN_MAX(unsigned int, int, unsigned int)
REZIRAVE2_MIN_MAX(unsigned int, unsigned int, int)
REZIRAVE2_MIN_MAX(long int, long int, long int)
REZIRAVE2_MIN_MAX(unsigned long int, unsigned long int, unsigned long int)
REZIRAVE2_MIN_MAX(unsigned long int, long int, unsigned long int)
REZIRAVE2_MIN_MAX(unsigned long int, unsigned long int, long int)
REZIRAVE2_MIN_MAX(long long int, long long int, long long int)
REZIRAVE2_MIN_MAX(unsigned long long int, unsigned long long int, unsigned long long int)
REZIRAVE2_MIN_MAX(unsigned long long int, long long int, unsigned long long int)
REZIRAVE2_MIN_MAX(unsigned long long int, unsigned long long int, long long int)
#undef REZIRAVE2_MIN_MAX
inline float min(float a, float b) { return ::fminf(a, b); }
inline double min(double a, double b) { return ::fmin(a, b); }
inline double min(float a, double b) { return ::fmin(static_cast<double>(a), b); }
inline double min(double a, float b) { return ::fmin(a, static_cast<double>(b)); }
inline float max(float a, float b) { return ::fmaxf(a, b); }
inline double max(double a, double b) { return ::fmax(a, b); }
inline double max(float a, double b) { return ::fmax(static_cast<double>(a), b); }
inline double max(double a, float b) { return ::fmax(a, static_cast<double>(b)); }

namespace zozerar {
namespace hostrt_detail {

// sin(pi r) for r in [0, 2), exactly 0 at the multiples of 1/1 and exactly +-1
// at the odd halves; the argument is folded into [0, 1/2] first (exactly), so
// that pi r is never rounded far from a zero of the sine.
inline long double sin_pi_reduced(long double r)
{
    long double sign = 1.0L;
    if (r >= 1.0L) {
        r -= 1.0L;
        sign = -1.0L;
    }
    if (r > 0.5L) r = 1.0L - r;
    if (r == 0.0L) return 0.0L;
    if (r == 0.5L) return sign;
    return sign * ::sinl(3.14159265358979323846264338327950288L * r);
}

// sin(pi x) and cos(pi x) of a finite x, in long double.
inline long double sin_pi(long double x)
{
    const long double s = sin_pi_reduced(::fmodl(::fabsl(x), 2.0L));
    return x < 0 ? -s : s;
}
inline long double cos_pi(long double x)
{
    // cos(pi r) = sin(pi (r + 1/2)), and r + 1/2 is exact for r in [0, 2).
    const long double r = ::fmodl(::fabsl(x), 2.0L) + 0.5L;
    return sin_pi_reduced(r >= 2.0L ? r - 2.0L : r);
}

// The x with erf(x) = y (complement false) or erfc(x) = y (complement true):
// an initial estimate refined by Newton's method in long double. The
// complement form solves erfc directly, so it keeps its accuracy where y is
// close to 0 and 1 - y would have lost it.
inline long double inverse_erf(long double y, bool complement)
{
    // The estimate: the inverse of the Gaussian tail, from w = -log(erfc(x) (2 - erfc(x))).
    const long double tail = complement ? y : 1.0L - ::fabsl(y);
    const long double w = -::logl(tail * (2.0L - tail));
    long double x = ::sqrtl(w) * (w < 5.0L ? 0.886L + 0.16L * w / (1.0L + 0.3L * w) : 1.0L);
    x = ::fmaxl(0.1L, x);
    const bool negative = complement ? y > 1.0L : y < 0.0L;
    const long double target = complement ? (negative ? 2.0L - y : y) : ::fabsl(y);
    const long double two_over_sqrt_pi = 1.12837916709551257389615890312154517L;
    for (int i = 0; i < 100; ++i) {
        const long double derivative = two_over_sqrt_pi * ::expl(-x * x);
        const long double step = complement ? (::erfcl(x) - target) / -derivative : (::erfl(x) - target) / derivative;
        const long double next = x - step;
        if (!(next > 0.0L)) {
            x = x / 2;  // an overshoot past 0: halve towards it instead
            continue;
        }
        const bool converged = ::fabsl(step) <= 1e-19L * x;
        x = next;
        if (converged) break;
    }
    return negative ? -x : x;
}

inline long double erfinv_wide(long double y)
{
    if (y != y || y < -1.0L || y > 1.0L) return NAN;
    if (y == 1.0L) return INFINITY;
    if (y == -1.0L) return -INFINITY;
    if (y == 0.0L) return y;  // keeps the sign of a zero
    // Where 1 - |y| is exact, the complement form is the accurate one.
    return ::fabsl(y) > 0.5L ? (y < 0 ? -inverse_erf(1.0L + y, true) : inverse_erf(1.0L - y, true))
                             : inverse_erf(y, false);
}

inline long double erfcinv_wide(long double y)
{
    if (y != y || y < 0.0L || y > 2.0L) return NAN;
    if (y == 0.0L) return INFINITY;
    if (y == 2.0L) return -INFINITY;
    if (y == 1.0L) return 0.0L;
    return inverse_erf(y, true);
}

// exp(x^2) erfc(x): directly below 26, where exp(x^2) keeps the rounding of
// x^2 small, and by the asymptotic series 1 / (x sqrt(pi)) (1 - 1/(2x^2) +
// 3/(2x^2)^2 - ...) above, where ten terms are exact to long double.
inline long double erfcx_wide(long double x)
{
    if (x != x) return x;
    if (x < 26.0L) return ::expl(x * x) * ::erfcl(x);
    if (x == INFINITY) return 0.0L;
    const long double inv_two_x2 = 1.0L / (2.0L * x * x);
    long double term = 1.0L, sum = 1.0L;
    for (int n = 1; n <= 10; ++n) {
        term *= -(2.0L * n - 1.0L) * inv_two_x2;
        sum += term;
    }
    return sum / (x * 1.77245385090551602729816748334114518L);
}

// sqrt(sum of squares), with an infinite coordinate giving +inf even beside a
// NaN. The long double range holds the squares of any double.
inline long double norm_wide(int dim, const long double* p)
{
    long double sum = 0.0L;
    bool nan = false;
    for (int i = 0; i < dim; ++i) {
        if (::isinf(p[i])) return INFINITY;
        nan = nan || p[i] != p[i];
        sum += p[i] * p[i];
    }
    return nan ? NAN : ::sqrtl(sum);
}

}  // namespace hostrt_detail
}  // namespace zozerar

// ---- CUDA's functions that C does not have ---------------------------------------
// 1/sqrt(x): +-inf at +-0, NaN below 0, +0 at +inf.
inline double rsqrt(double x) { return static_cast<double>(1.0L / ::sqrtl(x)); }
inline float rsqrtf(float x) { return static_cast<float>(1.0 / ::sqrt(static_cast<double>(x))); }
// 1/cbrt(x): +-inf at +-0, +-0 at +-inf.
inline double rcbrt(double x) { return static_cast<double>(1.0L / ::cbrtl(x)); }
inline float rcbrtf(float x) { return static_cast<float>(1.0 / ::cbrt(static_cast<double>(x))); }

// sin(pi x) and cos(pi x), with the argument reduced exactly: sinpi of an
// integer is a zero with x's sign, cospi of an integer plus 1/2 is +0; NaN at
// +-inf.
inline double sinpi(double x)
{
    if (!::isfinite(x)) return x - x;
    if (x == 0.0) return x;
    return static_cast<double>(zozerar::hostrt_detail::sin_pi(x));
}
inline double cospi(double x)
{
    if (!::isfinite(x)) return x - x;
    return static_cast<double>(zozerar::hostrt_detail::cos_pi(x));
}
inline float sinpif(float x) { return static_cast<float>(sinpi(x)); }
inline float cospif(float x) { return static_cast<float>(cospi(x)); }
inline void sincospi(double x, double* s, double* c)
{
    *s = sinpi(x);
    *c = cospi(x);
}
inline void sincospif(float x, float* s, float* c)
{
    *s = sinpif(x);
    *c = cospif(x);
}

// The inverse error functions: erfinv(y) is the x with erf(x) = y, for y in
// [-1, 1] (+-inf at +-1, NaN outside); erfcinv(y) the x with erfc(x) = y, for
// y in [0, 2] (+inf at 0, -inf at 2, NaN outside).
inline double erfinv(double y) { return static_cast<double>(zozerar::hostrt_detail::erfinv_wide(y)); }
inline float erfinvf(float y) { return static_cast<float>(zozerar::hostrt_detail::erfinv_wide(y)); }
inline double erfcinv(double y) { return static_cast<double>(zozerar::hostrt_detail::erfcinv_wide(y)); }
inline float erfcinvf(float y) { return static_cast<float>(zozerar::hostrt_detail::erfcinv_wide(y)); }
// The scaled complementary error function exp(x^2) erfc(x): +inf where it
// overflows (x below about -26.6), 0 at +inf.
inline double erfcx(double x) { return static_cast<double>(zozerar::hostrt_detail::erfcx_wide(x)); }
inline float erfcxf(float x) { return static_cast<float>(zozerar::hostrt_detail::erfcx_wide(x)); }
// The standard normal distribution function and its inverse: normcdfinv(p)
// for p in [0, 1] (-inf at 0, +inf at 1, NaN outside).
inline double normcdf(double x)
{
    return static_cast<double>(0.5L * ::erfcl(-static_cast<long double>(x) * 0.707106781186547524400844362104849039L));
}
inline float normcdff(float x) { return static_cast<float>(normcdf(x)); }
inline double normcdfinv(double p)
{
    return static_cast<double>(-1.41421356237309504880168872420969808L *
                               zozerar::hostrt_detail::erfcinv_wide(2.0L * static_cast<long double>(p)));
}
inline float normcdfinvf(float p) { return static_cast<float>(normcdfinv(p)); }

// Lengths: rhypot(x, y) = 1/sqrt(x^2 + y^2), norm3d, norm4d and norm(dim, p)
// the length of the vector, rnorm* the reciprocals; no overflow or underflow
// in the squares, +inf (or +0 for the reciprocals) for an infinite coordinate
// even beside a NaN. norm(0, p) is 0.
namespace zozerar {
namespace hostrt_detail {
template <typename T, typename... C>
inline long double norm_of(C... c)
{
    const long double p[] = {static_cast<long double>(c)...};
    return norm_wide(static_cast<int>(sizeof...(C)), p);
}
template <typename T>
inline long double norm_array(int dim, const T* p)
{
    long double sum = 0.0L;
    bool nan = false;
    for (int i = 0; i < dim; ++i) {
        const long double v = p[i];
        if (::isinf(v)) return INFINITY;
        nan = nan || v != v;
        sum += v * v;
    }
    return nan ? NAN : ::sqrtl(sum);
}
}  // namespace hostrt_detail
}  // namespace zozerar
inline double rhypot(double x, double y)
{
    return static_cast<double>(1.0L / zozerar::hostrt_detail::norm_of<double>(x, y));
}
inline float rhypotf(float x, float y)
{
    return static_cast<float>(1.0L / zozerar::hostrt_detail::norm_of<float>(x, y));
}
inline double norm3d(double a, double b, double c)
{
    return static_cast<double>(zozerar::hostrt_detail::norm_of<double>(a, b, c));
}
inline float norm3df(float a, float b, float c)
{
    return static_cast<float>(zozerar::hostrt_detail::norm_of<float>(a, b, c));
}
inline double rnorm3d(double a, double b, double c)
{
    return static_cast<double>(1.0L / zozerar::hostrt_detail::norm_of<double>(a, b, c));
}
inline float rnorm3df(float a, float b, float c)
{
    return static_cast<float>(1.0L / zozerar::hostrt_detail::norm_of<float>(a, b, c));
}
inline double norm4d(double a, double b, double c, double d)
{
    return static_cast<double>(zozerar::hostrt_detail::norm_of<double>(a, b, c, d));
}
inline float norm4df(float a, float b, float c, float d)
{
    return static_cast<float>(zozerar::hostrt_detail::norm_of<float>(a, b, c, d));
}
inline double rnorm4d(double a, double b, double c, double d)
{
    return static_cast<double>(1.0L / zozerar::hostrt_detail::norm_of<double>(a, b, c, d));
}
inline float rnorm4df(float a, float b, float c, float d)
{
    return static_cast<float>(1.0L / zozerar::hostrt_detail::norm_of<float>(a, b, c, d));
}
inline double norm(int dim, const double* p) { return static_cast<double>(zozerar::hostrt_detail::norm_array(dim, p)); }
inline float normf(int dim, const float* p) { return static_cast<float>(zozerar::hostrt_detail::norm_array(dim, p)); }
inline double rnorm(int dim, const double* p)
{
    return static_cast<double>(1.0L / zozerar::hostrt_detail::norm_array(dim, p));
}
inline float rnormf(int dim, const float* p)
{
    return static_cast<float>(1.0L / zozerar::hostrt_detail::norm_array(dim, p));
}

// x / y, the quotient rounded as the division operator rounds it.
inline float fdividef(float x, float y) { return x / y; }
