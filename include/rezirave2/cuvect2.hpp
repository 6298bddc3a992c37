// Double-precision plane geometry: the 2-vector cuvect2, the 2x2 matrix cumat2
// (column-major: element (i,j) is m[i + 2*j]), their free functions, and raw
// routines mat2_* on plain arrays of four doubles.
//
// Everything except test_cuvect2_1 is callable from host and device code.
// Operands and results are passed by value. Nothing allocates, reports errors
// or keeps state.
#pragma once

#include "rezirave2.hpp"
#include "detail/cuvect2_detail.hpp"
#include "detail/cuvect_detail.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// ---- cuvect2 ------------------------------------------------------------------

// Double 2-vector (x, y); default-constructed as (0, 0).
struct cuvect2 {
    double x;
    double y;

    __host__ __device__ cuvect2() : x(0.0), y(0.0) {}
    __host__ __device__ cuvect2(double vx, double vy) : x(vx), y(vy) {}
    ~cuvect2() = default;

    // y for i == 1; x for every other i, negative and large ones included.
    __host__ __device__ double& operator[](int i) { return vect_detail::component_or_x(i, x, y); }
    __host__ __device__ const double& operator[](int i) const { return vect_detail::component_or_x(i, x, y); }

    __host__ __device__ cuvect2 operator+(cuvect2 b) { return cuvect2(x + b.x, y + b.y); }
    __host__ __device__ cuvect2 operator-(cuvect2 b) { return cuvect2(x - b.x, y - b.y); }
    __host__ __device__ cuvect2 operator*(double s) { return cuvect2(x * s, y * s); }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect2 operator/(double s) { return cuvect2(x / s, y / s); }
};
static_assert(std::is_trivially_copyable_v<cuvect2>, "cuvect2 is passed to kernels by value, which copies it bitwise");

// ---- cumat2 -------------------------------------------------------------------

// Double 2x2 matrix, column-major: (i,j) = m[i + 2*j]. Default-constructed as
// the zero matrix. No constructor from elements: set them through the
// accessors.
struct cumat2 {
    double m[4];

    __host__ __device__ cumat2() : m{0.0, 0.0, 0.0, 0.0} {}
    ~cumat2() = default;

    // m[k] in storage order; m[0] for k outside 0..3.
    __host__ __device__ double& operator[](int k) { return m[vect_detail::index_or_first<4>(k)]; }
    // Element (i,j) = m[i + 2*j]; m[0] when i or j lies outside 0..1.
    __host__ __device__ double& operator()(int i, int j) { return m[vect_detail::index_or_first<2>(i, j)]; }
    // Same element as operator().
    __host__ __device__ double& at(int i, int j) { return (*this)(i, j); }

    __host__ __device__ cumat2 operator+(cumat2 b) { return vect_detail::elementwise(*this, b, vect_detail::plus()); }
    __host__ __device__ cumat2 operator-(cumat2 b) { return vect_detail::elementwise(*this, b, vect_detail::minus()); }
    __host__ __device__ cumat2 operator*(double s) { return vect_detail::with_scalar(*this, s, vect_detail::times()); }
    // Every element divided by s (a true division).
    __host__ __device__ cumat2 operator/(double s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::divided_by());
    }

    // Column vector product: r_i accumulates (i,j)*v_j onto zero, j = 0 then 1.
    __host__ __device__ cuvect2 operator*(cuvect2 v) { return vect_detail::product_from_zero<2>(m, v); }

    // this * b, each element summed onto zero; b may be this matrix.
    __host__ __device__ cumat2 operator*(cumat2 b) { return vect_detail::product_from_zero(*this, b); }

    // (m(0,0)*m(1,1) + 0) - m(1,0)*m(0,1).
    __host__ __device__ double det() { return mat2_detail::det(m); }

    // New matrix with (0,1) and (1,0) exchanged; this matrix is unchanged.
    __host__ __device__ cumat2 transpose() { return vect_detail::transposed(*this); }

    // Adjugate divided by the determinant (true divisions); four +infinity when
    // the determinant is exactly zero. Any non-zero determinant is inverted.
    __host__ __device__ cumat2 inverse()
    {
        cumat2 r;
        mat2_detail::inverse(m, r.m, inf);
        return r;
    }
};
static_assert(std::is_trivially_copyable_v<cumat2>, "cumat2 is passed to kernels by value, which copies it bitwise");

// ---- free functions -----------------------------------------------------------

// a.x*b.x + a.y*b.y.
__host__ __device__ inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return mat2_detail::dot(a, b); }

// a.x*b.y - a.y*b.x: positive when b lies counter-clockwise of a.
__host__ __device__ inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return mat2_detail::cross(a, b); }

// Double-precision length, sqrt(x*x + y*y), with no scaling against overflow.
__host__ __device__ inline double cuvect2_norm(cuvect2 a) { return mat2_detail::length(a); }

// a divided by its length; (0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvect2 cuvect2_normalize(cuvect2 a) { return mat2_detail::normalized(a); }

// Projection of a onto the direction of b; (0, 0) when b has zero length.
__host__ __device__ inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b) { return mat2_detail::projection(a, b); }

// (-x, -y): a sign flip, so 0 becomes -0.
__host__ __device__ inline cuvect2 operator-(cuvect2 a) { return cuvect2(-a.x, -a.y); }

// Every element negated.
__host__ __device__ inline cumat2 operator-(cumat2 a) { return vect_detail::negated(a); }

// ---- raw routines on four doubles -------------------------------------------
// Each pointer designates four doubles; a null pointer makes a routine do
// nothing (and mat2_mult(a, v) return (0, 0)).

// dst[k] = src[k], k = 0..3.
__host__ __device__ inline void mat2_copy(double* dst, const double* src) { mat2_detail::flat_copy(dst, src); }

// Exchanges a[1] and a[2].
__host__ __device__ inline void mat2_transpose(double* a)
{
    if (a == nullptr) return;
    const double t = a[1];
    a[1] = a[2];
    a[2] = t;
}

// In place inverse in either storage order: d = a[0]*a[3] - a[2]*a[1],
// a = [a3, -a1, -a2, a0] / d. No test of d: singular input gives IEEE
// quotients (infinities or NaN).
__host__ __device__ inline void mat2_inverse(double* a) { mat2_detail::flat_inverse(a); }

// out = [cos, sin, -sin, cos] of theta: in the cumat2 layout, the
// counter-clockwise rotation of column vectors by theta.
__host__ __device__ inline void mat2_rot_from_angle(double theta, double* out)
{
    double s, c;
    ::sincos(theta, &s, &c);
    mat2_detail::flat_rotation(c, s, out);
}

// c = a * b with all three read row-major (flat index 2*row + column); for
// arrays in the cumat2 layout that is b * a. c may be a or b. Writes nothing
// if any pointer is null.
__host__ __device__ inline void mat2_mult(double* a, double* b, double* c) { mat2_detail::flat_mult(a, b, c); }

// (a[0]*v.x + a[1]*v.y, a[2]*v.x + a[3]*v.y): a read row-major times v, so
// for an array in the cumat2 layout, its transpose times v.
__host__ __device__ inline cuvect2 mat2_mult(double* a, cuvect2 v) { return mat2_detail::flat_mult_vector(a, v); }

// Host only; does nothing and returns.
void test_cuvect2_1();

}  // namespace zozerar
