// Single-precision complex numbers: the value type cucomp64 (two floats, re
// and im) with the same operations, formulas and special results as cucomp128,
// in float arithmetic and float math routines. Its angle is the one exception:
// both parts are widened to double, zozerar::arg is taken there and the result
// narrowed to float.
#pragma once

#include "rezirave2.hpp"
#include "tovcu_comp128.hpp"

namespace zozerar {
namespace cmp {

// A complex number of two floats. Value type: the default is (0, 0), copies
// are member-wise. The arithmetic operators take the object as left operand
// and a cucomp64 or a float on the right, and return a new value.
// Constructed as (0, 0) or (x, 0) from a float; a float assigned sets (x, 0).
struct cucomp64 : detail::complex_core<float, cucomp64> {
    using complex_core::complex_core;
    using complex_core::operator=;
};
static_assert(std::is_trivially_copyable_v<cucomp64>,
              "cucomp64 is passed to kernels by value, which copies it bitwise");

// Both parts sign-flipped: -(0, 0) is (-0, -0).
__host__ __device__ inline cucomp64 operator-(const cucomp64& a) { return cucomp64::make(-a.re, -a.im); }

// The value (re, im).
__host__ __device__ inline cucomp64 dtocomp64(float re, float im) { return cucomp64::make(re, im); }
// Magnitude (float square root), angle in [0, 2 pi) taken in double, conjugate
// and parts, as the members.
__host__ __device__ inline float abs(cucomp64 z) { return z.mag(); }
__host__ __device__ inline float arg(cucomp64 z) { return z.arg(); }
__host__ __device__ inline cucomp64 conj(cucomp64 z) { return z.conj(); }
__host__ __device__ inline float real(cucomp64 z) { return z.re; }
__host__ __device__ inline float imag(cucomp64 z) { return z.im; }

// The elementary functions of cucomp128 (same formulas and special results),
// with expf, sincosf, logf and sqrtf.
__host__ __device__ inline cucomp64 exp(cucomp64 z) { return detail::complex_exp(z); }
__host__ __device__ inline cucomp64 log(cucomp64 z) { return detail::complex_log(z); }
__host__ __device__ inline cucomp64 pow(cucomp64 a, cucomp64 b) { return detail::complex_pow(a, b); }
__host__ __device__ inline cucomp64 sin(cucomp64 z) { return detail::complex_sin(z); }
__host__ __device__ inline cucomp64 cos(cucomp64 z) { return detail::complex_cos(z); }
__host__ __device__ inline cucomp64 tan(cucomp64 z) { return detail::complex_tan(z); }
__host__ __device__ inline cucomp64 sinh(cucomp64 z) { return detail::complex_sinh(z); }
__host__ __device__ inline cucomp64 cosh(cucomp64 z) { return detail::complex_cosh(z); }
__host__ __device__ inline cucomp64 tanh(cucomp64 z) { return detail::complex_tanh(z); }

// Prints the sizes of float, double, a float pair and cucomp64 in bits (under
// the same labels as test_cucomp128_1), then the same arithmetic in float.
// Host only.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace zozerar
