// Double-precision 3-vectors and 3x3 matrices, and the 3x3 routines that work
// on plain arrays of nine doubles. Everything here is callable from host and
// device code and defined in this header so kernels inline it.
//
// Matrices are column-major: element (i, j), row i and column j, is m[i + 3j].
// Products and sums follow the stated operation orders. The length of a vector
// and the sine and cosine of a rotation are taken in single precision.
#pragma once

#include "rezirave2.hpp"
#include "detail/cuvect3_detail.hpp"
#include "detail/cuvect_detail.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// Double 3-vector (x, y, z); default-constructed as (0, 0, 0).
struct cuvect3 {
    double x;
    double y;
    double z;

    __host__ __device__ cuvect3() : x(0), y(0), z(0) {}
    __host__ __device__ cuvect3(const double& vx, const double& vy, const double& vz) : x(vx), y(vy), z(vz) {}

    // x, y, z for i = 0, 1, 2; x for any other i.
    __host__ __device__ double& operator[](const int& i) { return vect_detail::component_or_x(i, x, y, z); }
    __host__ __device__ const double& operator[](const int& i) const { return vect_detail::component_or_x(i, x, y, z); }

    __host__ __device__ cuvect3 operator+(const cuvect3& b) const { return cuvect3(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvect3 operator-(const cuvect3& b) const { return cuvect3(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvect3 operator*(const double& s) const { return cuvect3(x * s, y * s, z * s); }
    // Each element divided by s (IEEE infinities and NaN for s = 0).
    __host__ __device__ cuvect3 operator/(const double& s) const { return cuvect3(x / s, y / s, z / s); }

    __host__ __device__ cuvect3& operator+=(const cuvect3& b) { return *this = *this + b; }
    __host__ __device__ cuvect3& operator-=(const cuvect3& b) { return *this = *this - b; }
    // The new value is formed in full before it is stored, so the scalar may
    // be an element of this vector.
    __host__ __device__ cuvect3& operator*=(const double& s) { return *this = *this * s; }
    __host__ __device__ cuvect3& operator/=(const double& s) { return *this = *this / s; }
};
static_assert(std::is_trivially_copyable_v<cuvect3>, "cuvect3 is passed to kernels by value, which copies it bitwise");

// Double 3x3 matrix, column-major: M(i,j) = m[i + 3j]. Default-constructed
// as the zero matrix.
struct cumat3 {
    double m[9];

    __host__ __device__ cumat3() : m{} {}
    // Elements in row order: M(i,j) = aij.
    __host__ __device__ cumat3(const double& a00, const double& a01, const double& a02, const double& a10,
                               const double& a11, const double& a12, const double& a20, const double& a21,
                               const double& a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22}
    {
    }

    // m[k] for k in 0..8; m[0] for any other k.
    __host__ __device__ double& operator[](const int& k) { return m[vect_detail::index_or_first<9>(k)]; }
    __host__ __device__ const double& operator[](const int& k) const { return m[vect_detail::index_or_first<9>(k)]; }
    // M(i,j) for i and j in 0..2; m[0] if either is outside.
    __host__ __device__ double& operator()(const int& i, const int& j)
    {
        return m[vect_detail::index_or_first<3>(i, j)];
    }
    __host__ __device__ const double& operator()(const int& i, const int& j) const
    {
        return m[vect_detail::index_or_first<3>(i, j)];
    }
    __host__ __device__ double& at(const int& i, const int& j) { return (*this)(i, j); }
    __host__ __device__ const double& at(const int& i, const int& j) const { return (*this)(i, j); }
    __host__ __device__ double* data() { return m; }
    __host__ __device__ const double* data() const { return m; }

    __host__ __device__ cumat3 operator+(const cumat3& b) const
    {
        return vect_detail::elementwise(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat3 operator-(const cumat3& b) const
    {
        return vect_detail::elementwise(*this, b, vect_detail::minus());
    }
    __host__ __device__ cumat3 operator*(const double& s) const
    {
        return vect_detail::with_scalar(*this, s, vect_detail::times());
    }
    // Each element divided by s (IEEE infinities and NaN for s = 0).
    __host__ __device__ cumat3 operator/(const double& s) const
    {
        return vect_detail::with_scalar(*this, s, vect_detail::divided_by());
    }
    // M v, r_i = (M(i,0) v.x + M(i,1) v.y) + M(i,2) v.z.
    __host__ __device__ cuvect3 operator*(const cuvect3& v) const { return mat3_detail::matvec(m, v); }
    // This matrix times b.
    __host__ __device__ cumat3 operator*(const cumat3& b) const
    {
        cumat3 r;
        mat3_detail::matmul(m, b.m, r.m);
        return r;
    }

    // Rule of Sarrus, accumulated in a fixed order; NaN if an element is NaN.
    __host__ __device__ double det() const { return mat3_detail::det(m); }
    __host__ __device__ cumat3 transpose() const { return vect_detail::transposed(*this); }
    // Adjugate divided by det() element by element. A determinant of exactly
    // 0 gives nine +infinity elements; a NaN one gives NaNs; no pivoting.
    // On a GPU det()'s and the cofactors' products may be fused into
    // multiply-adds (one rounding where the host has two): for a singular
    // matrix whose host determinant is exactly 0 the device's can be a tiny
    // residue such as 5.7e-14, and its inverse then huge finite values (about
    // 1e14) instead of nine +infinity; other results may differ in the last bits.
    __host__ __device__ cumat3 inverse() const
    {
        cumat3 r;
        mat3_detail::inverse<false>(m, r.m, inf);
        return r;
    }

    __host__ __device__ cumat3& operator+=(const cumat3& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat3& operator-=(const cumat3& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::minus());
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this matrix.
    __host__ __device__ cumat3& operator*=(const double& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::times());
    }
    __host__ __device__ cumat3& operator/=(const double& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::divided_by());
    }
    // This = this times b, from the values before the call (b may be *this).
    __host__ __device__ cumat3& operator*=(const cumat3& b) { return *this = *this * b; }
};
static_assert(std::is_trivially_copyable_v<cumat3>, "cumat3 is passed to kernels by value, which copies it bitwise");

// (a.x b.x + a.y b.y) + a.z b.z.
__host__ __device__ inline double cuvect3_dot(const cuvect3& a, const cuvect3& b) { return mat3_detail::dot(a, b); }

// The right-handed cross product a x b.
__host__ __device__ inline cuvect3 cuvect3_cross(const cuvect3& a, const cuvect3& b)
{
    return mat3_detail::cross(a, b);
}

// Length with only single precision: the float root of the double sum of
// squares rounded to float. +infinity when that sum leaves the float range
// (a component above about 1.8e19), 0 when it rounds to zero (for instance
// every component 1e-23 or less in magnitude), NaN for a NaN element.
__host__ __device__ inline double cuvect3_norm(const cuvect3& a)
{
    return static_cast<double>(mat3_detail::length_as_float(a));
}

// a divided by its single-precision length; the zero vector when that length
// is 0 or NaN (zero, tiny or NaN vectors) and (0, 0, 0) for finite vectors
// whose length overflows the float range.
__host__ __device__ inline cuvect3 cuvect3_normalize(const cuvect3& a) { return mat3_detail::normalized(a); }

// The component of a along b: u (a . u) with u = cuvect3_normalize(b); the
// zero vector when b normalises to zero.
__host__ __device__ inline cuvect3 cuvect3_proj(const cuvect3& a, const cuvect3& b)
{
    return mat3_detail::projection(a, b);
}

// Every element negated.
__host__ __device__ inline cumat3 operator-(const cumat3& a) { return vect_detail::negated(a); }

// The identity matrix.
__host__ __device__ inline cumat3 cumat3_eye() { return mat3_detail::identity<cumat3>(); }

// The zero matrix.
__host__ __device__ inline cumat3 cumat3_zeros() { return cumat3(); }

// The antisymmetric matrix H of v with H w = w x v: rows (0, v.z, -v.y),
// (-v.z, 0, v.x), (v.y, -v.x, 0).
__host__ __device__ inline cumat3 hodge_dual(const cuvect3& v) { return mat3_detail::hodge_dual_matrix<cumat3>(v); }

// ((a(1,2) - a(2,1)) / 2, (a(2,0) - a(0,2)) / 2, (a(0,1) - a(1,0)) / 2): the
// inverse of hodge_dual(v); zero for a symmetric matrix.
__host__ __device__ inline cuvect3 hodge_dual(const cumat3& a) { return mat3_detail::hodge_dual_vector<cuvect3>(a); }

// I + s H + (1 - c) H^2 with H = hodge_dual(cuvect3_normalize(axis)) and s, c
// the float sine and cosine of theta rounded to float. As M v it turns v
// clockwise by theta about the axis; exactly the identity for an axis that
// normalises to zero (and finite theta).
__host__ __device__ inline cumat3 rotmat_from_axisangle(const cuvect3& axis, const double& theta)
{
    const float t = static_cast<float>(theta);
    return mat3_detail::rotation(hodge_dual(cuvect3_normalize(axis)), static_cast<double>(::sinf(t)),
                                 static_cast<double>(::cosf(t)), cumat3_eye());
}

// ---- the same 3x3 work on plain arrays of nine doubles, column-major ------
// Every pointer must address nine elements; only mat3f_copy tests for null.

// Transposes a in place.
__host__ __device__ inline void mat3f_transpose(double* a) { mat3_detail::flat_transpose(a); }

// dst[k] = src[k] for k = 0 to 8 in increasing order; nothing if either is null.
__host__ __device__ inline void mat3f_copy(double* dst, const double* src) { mat3_detail::flat_copy(dst, src); }

// Determinant of a; subtracts its negative terms in another order than
// cumat3::det, so the two can differ in the last place.
__host__ __device__ inline double mat3f_det(double* a) { return mat3_detail::flat_det(a); }

// Replaces a by its inverse, each cofactor divided by mat3f_det(a). No
// singular test: a zero determinant gives signed infinities and NaNs.
__host__ __device__ inline void mat3f_inverse(double* a) { mat3_detail::flat_inverse(a); }

// a v, each element accumulated from 0.
__host__ __device__ inline cuvect3 mat3f_mult(double* a, const cuvect3& v)
{
    return vect_detail::product_from_zero<3>(a, v);
}

// c = a b; c may be the same array as a or b.
__host__ __device__ inline void mat3f_mult(double* a, double* b, double* c)
{
    vect_detail::product_from_zero<3>(a, b, c);
}

// Writes the matrix of hodge_dual(v) into a.
__host__ __device__ inline void mat3f_hodgedual(const cuvect3& v, double* a)
{
    mat3_detail::hodge_matrix(v.x, v.y, v.z, a);
}

// Writes the vector of the antisymmetric part of a into v.
__host__ __device__ inline void mat3f_hodgedual(double* a, cuvect3& v) { mat3_detail::hodge_vector(a, v.x, v.y, v.z); }

// Writes the matrix of rotmat_from_axisangle(axis, theta) into out, its sums
// in another order (the last place may differ); the identity for an axis
// that normalises to zero.
__host__ __device__ inline void mat3f_rot_from_axisangle(cuvect3 axis, double theta, double* out)
{
    axis = cuvect3_normalize(axis);
    double h[9];
    mat3_detail::hodge_matrix(axis.x, axis.y, axis.z, h);
    const float t = static_cast<float>(theta);
    mat3_detail::flat_rotation(h, static_cast<double>(::sinf(t)), static_cast<double>(::cosf(t)), out);
}

// Prints the results of the double 3-D routines on a random matrix and fixed
// vectors to standard output. Host only; draws nine values from rand().
void test_cudavect_logic1();

}  // namespace zozerar
