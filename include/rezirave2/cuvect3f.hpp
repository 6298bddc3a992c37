// Single-precision 3-vectors and 3x3 matrices, the twins of cuvect3 and
// cumat3 with the same layout, orders and degenerate results. They differ in
// three places: the length is a plain float computation, and a matrix divided
// by a scalar and the matrix inverse multiply by one float reciprocal instead
// of dividing each element. Callable from host and device code.
#pragma once

#include "rezirave2.hpp"
#include "cuvect3.hpp"
#include "detail/cuvect3_detail.hpp"
#include "detail/cuvect_detail.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// Float 3-vector (x, y, z); default-constructed as (0, 0, 0).
struct cuvect3f {
    float x;
    float y;
    float z;

    __host__ __device__ cuvect3f() : x(0), y(0), z(0) {}
    __host__ __device__ cuvect3f(const float& vx, const float& vy, const float& vz) : x(vx), y(vy), z(vz) {}

    // x, y, z for i = 0, 1, 2; x for any other i.
    __host__ __device__ float& operator[](const int& i) { return vect_detail::component_or_x(i, x, y, z); }
    __host__ __device__ const float& operator[](const int& i) const { return vect_detail::component_or_x(i, x, y, z); }

    __host__ __device__ cuvect3f operator+(const cuvect3f& b) const { return cuvect3f(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvect3f operator-(const cuvect3f& b) const { return cuvect3f(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvect3f operator*(const float& s) const { return cuvect3f(x * s, y * s, z * s); }
    // Each element divided by s (a true division, unlike cumat3f's).
    __host__ __device__ cuvect3f operator/(const float& s) const { return cuvect3f(x / s, y / s, z / s); }

    __host__ __device__ cuvect3f& operator+=(const cuvect3f& b) { return *this = *this + b; }
    __host__ __device__ cuvect3f& operator-=(const cuvect3f& b) { return *this = *this - b; }
    // The new value is formed in full before it is stored, so the scalar may
    // be an element of this vector.
    __host__ __device__ cuvect3f& operator*=(const float& s) { return *this = *this * s; }
    __host__ __device__ cuvect3f& operator/=(const float& s) { return *this = *this / s; }
};
static_assert(std::is_trivially_copyable_v<cuvect3f>,
              "cuvect3f is passed to kernels by value, which copies it bitwise");

// Float 3x3 matrix, column-major: M(i,j) = m[i + 3j]. Default-constructed as
// the zero matrix.
struct cumat3f {
    float m[9];

    __host__ __device__ cumat3f() : m{} {}
    // Elements in row order: M(i,j) = aij.
    __host__ __device__ cumat3f(const float& a00, const float& a01, const float& a02, const float& a10,
                                const float& a11, const float& a12, const float& a20, const float& a21,
                                const float& a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22}
    {
    }
    // p[0..8] copied unchanged into m, so p is read column-major. p must
    // address nine floats; null gives the zero matrix (as for the 2-D and 4-D
    // float matrices), so a stray literal 0 never reads through null.
    __host__ __device__ cumat3f(const float* p) : m{} { vect_detail::copy_from(*this, p); }

    // m[k] for k in 0..8; m[0] for any other k.
    __host__ __device__ float& operator[](const int& k) { return m[vect_detail::index_or_first<9>(k)]; }
    __host__ __device__ const float& operator[](const int& k) const { return m[vect_detail::index_or_first<9>(k)]; }
    // M(i,j) for i and j in 0..2; m[0] if either is outside.
    __host__ __device__ float& operator()(const int& i, const int& j)
    {
        return m[vect_detail::index_or_first<3>(i, j)];
    }
    __host__ __device__ const float& operator()(const int& i, const int& j) const
    {
        return m[vect_detail::index_or_first<3>(i, j)];
    }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)(i, j); }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)(i, j); }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat3f operator+(const cumat3f& b) const
    {
        return vect_detail::elementwise(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat3f operator-(const cumat3f& b) const
    {
        return vect_detail::elementwise(*this, b, vect_detail::minus());
    }
    __host__ __device__ cumat3f operator*(const float& s) const
    {
        return vect_detail::with_scalar(*this, s, vect_detail::times());
    }
    // Every element times the float reciprocal 1 / s: may differ from the
    // quotient in the last place; for |s| below about 2.94e-39 the reciprocal
    // overflows and nonzero elements become infinities (zeros NaN).
    __host__ __device__ cumat3f operator/(const float& s) const { return *this * (1.0f / s); }
    // M v, r_i = (M(i,0) v.x + M(i,1) v.y) + M(i,2) v.z.
    __host__ __device__ cuvect3f operator*(const cuvect3f& v) const { return mat3_detail::matvec(m, v); }
    // This matrix times b.
    __host__ __device__ cumat3f operator*(const cumat3f& b) const
    {
        cumat3f r;
        mat3_detail::matmul(m, b.m, r.m);
        return r;
    }

    // Rule of Sarrus, accumulated in a fixed order; NaN if an element is NaN.
    __host__ __device__ float det() const { return mat3_detail::det(m); }
    __host__ __device__ cumat3f transpose() const { return vect_detail::transposed(*this); }
    // Adjugate times the float reciprocal of det(). A determinant of exactly
    // 0 gives nine +infinity elements; one below about 2.94e-39 in magnitude
    // gives infinities or NaNs where the quotients would be finite.
    // As for cumat3::inverse, a GPU may fuse the products into multiply-adds:
    // a host determinant of exactly 0 can be tiny but non-zero on the device,
    // which then returns huge finite elements instead of infinities.
    __host__ __device__ cumat3f inverse() const
    {
        cumat3f r;
        mat3_detail::inverse<true>(m, r.m, finf);
        return r;
    }

    __host__ __device__ cumat3f& operator+=(const cumat3f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat3f& operator-=(const cumat3f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::minus());
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this matrix.
    __host__ __device__ cumat3f& operator*=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::times());
    }
    // Every element times the float reciprocal 1 / s, as operator/.
    __host__ __device__ cumat3f& operator/=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, 1.0f / s, vect_detail::times());
    }
    // This = this times b, from the values before the call (b may be *this).
    __host__ __device__ cumat3f& operator*=(const cumat3f& b) { return *this = *this * b; }
};
static_assert(std::is_trivially_copyable_v<cumat3f>, "cumat3f is passed to kernels by value, which copies it bitwise");

// (a.x b.x + a.y b.y) + a.z b.z.
__host__ __device__ inline float cuvect3f_dot(const cuvect3f& a, const cuvect3f& b) { return mat3_detail::dot(a, b); }

// The right-handed cross product a x b.
__host__ __device__ inline cuvect3f cuvect3f_cross(const cuvect3f& a, const cuvect3f& b)
{
    return mat3_detail::cross(a, b);
}

// Length in single precision; +infinity when the sum of squares overflows
// (a component above about 1.8e19), NaN for a NaN element.
__host__ __device__ inline float cuvect3f_norm(const cuvect3f& a) { return mat3_detail::length_as_float(a); }

// a divided by its length; the zero vector when the length is 0 or NaN, and
// (0, 0, 0) for finite vectors whose length overflows.
__host__ __device__ inline cuvect3f cuvect3f_normalize(const cuvect3f& a) { return mat3_detail::normalized(a); }

// The component of a along b: u (a . u) with u = cuvect3f_normalize(b); the
// zero vector when b normalises to zero.
__host__ __device__ inline cuvect3f cuvect3f_proj(const cuvect3f& a, const cuvect3f& b)
{
    return mat3_detail::projection(a, b);
}

// Every element negated.
__host__ __device__ inline cumat3f operator-(const cumat3f& a) { return vect_detail::negated(a); }

// The identity matrix.
__host__ __device__ inline cumat3f cumat3f_eye() { return mat3_detail::identity<cumat3f>(); }

// The zero matrix.
__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The antisymmetric matrix H of v with H w = w x v: rows (0, v.z, -v.y),
// (-v.z, 0, v.x), (v.y, -v.x, 0).
__host__ __device__ inline cumat3f hodge_dual(const cuvect3f& v) { return mat3_detail::hodge_dual_matrix<cumat3f>(v); }

// ((a(1,2) - a(2,1)) / 2, (a(2,0) - a(0,2)) / 2, (a(0,1) - a(1,0)) / 2): the
// inverse of hodge_dual(v); zero for a symmetric matrix.
__host__ __device__ inline cuvect3f hodge_dual(const cumat3f& a) { return mat3_detail::hodge_dual_vector<cuvect3f>(a); }

// I + s H + (1 - c) H^2 with H = hodge_dual(cuvect3f_normalize(axis)), s and
// c the float sine and cosine of theta. As M v it turns v clockwise by theta
// about the axis; exactly the identity for an axis that normalises to zero.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvect3f& axis, const float& theta)
{
    return mat3_detail::rotation(hodge_dual(cuvect3f_normalize(axis)), ::sinf(theta), ::cosf(theta), cumat3f_eye());
}

// Prints the results of the float 3-D routines on a random matrix and fixed
// vectors to standard output. Host only; draws nine values from rand().
void test_cudavectf_logic1();

}  // namespace zozerar
