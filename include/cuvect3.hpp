// Double-precision 3-vectors and 3x3 matrices, and the 3x3 routines that work
// on plain arrays of nine doubles. Everything here is callable from host and
// device code and defined in this header so kernels inline it.
//
// Matrices are column-major: element (i, j), row i and column j, is m[i + 3j].
// Products and sums follow the stated operation orders. The length of a vector
// and the sine and cosine of a rotation are taken in single precision.
#pragma once

#include "rezirave2.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// Formulas shared by the 3-D types and routines of both precisions, each
// written once. Matrices are nine-element column-major arrays.
namespace mat3_detail {

// i + 3j for i and j in 0..2, otherwise 0.
__host__ __device__ inline int index_or_first(int i, int j)
{
    return (i >= 0 && i < 3 && j >= 0 && j < 3) ? i + 3 * j : 0;
}

// k for k in 0..8, otherwise 0.
__host__ __device__ inline int index_or_first(int k)
{
    return (k >= 0 && k < 9) ? k : 0;
}

// Rule of Sarrus accumulated from 0: the three positive terms, then
// M11 M20 M02, M12 M21 M00, M22 M10 M01 subtracted in that order.
template <typename T>
__host__ __device__ inline T det(const T* m)
{
    T d = 0;
    d = d + (m[0] * m[4]) * m[8];
    d = d + (m[3] * m[7]) * m[2];
    d = d + (m[6] * m[1]) * m[5];
    d = d - (m[4] * m[2]) * m[6];
    d = d - (m[7] * m[5]) * m[0];
    d = d - (m[8] * m[1]) * m[3];
    return d;
}

// The flat routines' order: the same positive terms, then M00 M12 M21,
// M01 M10 M22, M11 M02 M20 subtracted in that order.
template <typename T>
__host__ __device__ inline T flat_det(const T* m)
{
    T d = (m[0] * m[4]) * m[8] + T(0);
    d = (m[3] * m[7]) * m[2] + d;
    d = (m[6] * m[1]) * m[5] + d;
    d = d - (m[0] * m[7]) * m[5];
    d = d - (m[3] * m[1]) * m[8];
    d = d - (m[4] * m[6]) * m[2];
    return d;
}

// r = the transposed matrix of signed cofactors of m (the adjugate), each
// a difference of two products with its sign applied. r must not alias m.
template <typename T>
__host__ __device__ inline void adjugate(const T* m, T* r)
{
    r[0] = m[4] * m[8] - m[7] * m[5];
    r[1] = -(m[1] * m[8] - m[7] * m[2]);
    r[2] = m[1] * m[5] - m[4] * m[2];
    r[3] = -(m[3] * m[8] - m[6] * m[5]);
    r[4] = m[0] * m[8] - m[6] * m[2];
    r[5] = -(m[0] * m[5] - m[3] * m[2]);
    r[6] = m[3] * m[7] - m[6] * m[4];
    r[7] = -(m[0] * m[7] - m[6] * m[1]);
    r[8] = m[0] * m[4] - m[3] * m[1];
}

// c = a b with c(i,j) = (a(i,0) b(0,j) + a(i,1) b(1,j)) + a(i,2) b(2,j).
// c must not alias a or b.
template <typename T>
__host__ __device__ inline void matmul(const T* a, const T* b, T* c)
{
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            c[i + 3 * j] = (a[i] * b[3 * j] + a[i + 3] * b[1 + 3 * j]) + a[i + 6] * b[2 + 3 * j];
}

// c = a b, each element accumulated from 0; all inputs are read before c is
// written, so c may alias a or b.
template <typename T>
__host__ __device__ inline void flat_matmul(const T* a, const T* b, T* c)
{
    T r[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            T s = 0;
            for (int k = 0; k < 3; ++k) s = s + a[i + 3 * k] * b[k + 3 * j];
            r[i + 3 * j] = s;
        }
    for (int k = 0; k < 9; ++k) c[k] = r[k];
}

// a v, each element accumulated from 0.
template <typename T, typename V>
__host__ __device__ inline V flat_matvec(const T* a, const V& v)
{
    V r;
    for (int i = 0; i < 3; ++i) {
        T s = 0;
        for (int j = 0; j < 3; ++j) s = s + a[i + 3 * j] * v[j];
        r[i] = s;
    }
    return r;
}

// dst[k] = src[k] for k = 0 to 8 in increasing order; nothing if either is null.
template <typename T>
__host__ __device__ inline void flat_copy(T* dst, const T* src)
{
    if (dst == nullptr || src == nullptr) return;
    for (int k = 0; k < 9; ++k) dst[k] = src[k];
}

template <typename T>
__host__ __device__ inline void swap_elements(T* a, int p, int q)
{
    const T t = a[p];
    a[p] = a[q];
    a[q] = t;
}

template <typename T>
__host__ __device__ inline void flat_transpose(T* a)
{
    swap_elements(a, 1, 3);
    swap_elements(a, 2, 6);
    swap_elements(a, 5, 7);
}

// a = the inverse of a: adjugate divided by the flat determinant, with no
// singular test (IEEE quotients for a zero determinant).
template <typename T>
__host__ __device__ inline void flat_inverse(T* a)
{
    const T d = flat_det(a);
    T r[9];
    adjugate(a, r);
    for (int k = 0; k < 9; ++k) a[k] = r[k] / d;
}

// The antisymmetric matrix [0, -z, y, z, 0, -x, -y, x, 0] of (x, y, z);
// applied to w it gives w x (x, y, z).
template <typename T>
__host__ __device__ inline void hodge_matrix(T x, T y, T z, T* m)
{
    m[0] = 0;
    m[1] = -z;
    m[2] = y;
    m[3] = z;
    m[4] = 0;
    m[5] = -x;
    m[6] = -y;
    m[7] = x;
    m[8] = 0;
}

// The vector of the antisymmetric part of m, the inverse of hodge_matrix.
template <typename T>
__host__ __device__ inline void hodge_vector(const T* m, T& x, T& y, T& z)
{
    x = (m[7] - m[5]) * T(0.5);
    y = (m[2] - m[6]) * T(0.5);
    z = (m[3] - m[1]) * T(0.5);
}

// R = I + s H + (1 - c) H^2 for the matrix types, formed as
// ((0 + H s) - H^2 c) + (H^2 + I).
template <typename M, typename T>
__host__ __device__ inline M rotation(const M& h, const T& s, const T& c, const M& eye)
{
    M r;
    r += h * s;
    const M h2 = h * h;
    r -= h2 * c;
    r += (h2 + eye);
    return r;
}

// The same rotation on flat arrays, formed as (s H + (H^2 + I)) - c H^2.
template <typename T>
__host__ __device__ inline void flat_rotation(const T* h, T s, T c, T* out)
{
    T h2[9];
    flat_matmul(h, h, h2);
    for (int k = 0; k < 9; ++k) {
        const T identity = (k % 4 == 0) ? T(1) : T(0);
        out[k] = (s * h[k] + (h2[k] + identity)) - c * h2[k];
    }
}

}  // namespace mat3_detail

// Double 3-vector (x, y, z); default-constructed as (0, 0, 0).
struct cuvect3 {
    double x;
    double y;
    double z;

    __host__ __device__ cuvect3() : x(0), y(0), z(0) {}
    __host__ __device__ cuvect3(const double& vx, const double& vy, const double& vz) : x(vx), y(vy), z(vz) {}

    // x, y, z for i = 0, 1, 2; x for any other i.
    __host__ __device__ double& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
    __host__ __device__ const double& operator[](const int& i) const { return i == 1 ? y : (i == 2 ? z : x); }

    __host__ __device__ cuvect3 operator+(const cuvect3& b) const { return cuvect3(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvect3 operator-(const cuvect3& b) const { return cuvect3(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvect3 operator*(const double& s) const { return cuvect3(x * s, y * s, z * s); }
    // Each element divided by s (IEEE infinities and NaN for s = 0).
    __host__ __device__ cuvect3 operator/(const double& s) const { return cuvect3(x / s, y / s, z / s); }

    __host__ __device__ cuvect3& operator+=(const cuvect3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    __host__ __device__ cuvect3& operator-=(const cuvect3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this vector.
    __host__ __device__ cuvect3& operator*=(const double& s)
    {
        const double f = s;
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    __host__ __device__ cuvect3& operator/=(const double& s)
    {
        const double f = s;
        x /= f;
        y /= f;
        z /= f;
        return *this;
    }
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
    __host__ __device__ double& operator[](const int& k) { return m[mat3_detail::index_or_first(k)]; }
    __host__ __device__ const double& operator[](const int& k) const { return m[mat3_detail::index_or_first(k)]; }
    // M(i,j) for i and j in 0..2; m[0] if either is outside.
    __host__ __device__ double& operator()(const int& i, const int& j) { return m[mat3_detail::index_or_first(i, j)]; }
    __host__ __device__ const double& operator()(const int& i, const int& j) const
    {
        return m[mat3_detail::index_or_first(i, j)];
    }
    __host__ __device__ double& at(const int& i, const int& j) { return (*this)(i, j); }
    __host__ __device__ const double& at(const int& i, const int& j) const { return (*this)(i, j); }
    __host__ __device__ double* data() { return m; }
    __host__ __device__ const double* data() const { return m; }

    __host__ __device__ cumat3 operator+(const cumat3& b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat3 operator-(const cumat3& b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat3 operator*(const double& s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] * s;
        return r;
    }
    // Each element divided by s (IEEE infinities and NaN for s = 0).
    __host__ __device__ cumat3 operator/(const double& s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // M v, r_i = (M(i,0) v.x + M(i,1) v.y) + M(i,2) v.z.
    __host__ __device__ cuvect3 operator*(const cuvect3& v) const
    {
        cuvect3 r;
        for (int i = 0; i < 3; ++i) r[i] = (m[i] * v.x + m[i + 3] * v.y) + m[i + 6] * v.z;
        return r;
    }
    // This matrix times b.
    __host__ __device__ cumat3 operator*(const cumat3& b) const
    {
        cumat3 r;
        mat3_detail::matmul(m, b.m, r.m);
        return r;
    }

    // Rule of Sarrus, accumulated in a fixed order; NaN if an element is NaN.
    __host__ __device__ double det() const { return mat3_detail::det(m); }
    __host__ __device__ cumat3 transpose() const
    {
        cumat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[i + 3 * j] = m[j + 3 * i];
        return r;
    }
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
        const double d = det();
        if (d == 0) {
            for (int k = 0; k < 9; ++k) r.m[k] = inf;
            return r;
        }
        double adj[9];
        mat3_detail::adjugate(m, adj);
        for (int k = 0; k < 9; ++k) r.m[k] = adj[k] / d;
        return r;
    }

    __host__ __device__ cumat3& operator+=(const cumat3& b)
    {
        for (int k = 0; k < 9; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat3& operator-=(const cumat3& b)
    {
        for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
        return *this;
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this matrix.
    __host__ __device__ cumat3& operator*=(const double& s)
    {
        const double f = s;
        for (int k = 0; k < 9; ++k) m[k] *= f;
        return *this;
    }
    __host__ __device__ cumat3& operator/=(const double& s)
    {
        const double f = s;
        for (int k = 0; k < 9; ++k) m[k] /= f;
        return *this;
    }
    // This = this times b, from the values before the call (b may be *this).
    __host__ __device__ cumat3& operator*=(const cumat3& b)
    {
        *this = *this * b;
        return *this;
    }
};
static_assert(std::is_trivially_copyable_v<cumat3>, "cumat3 is passed to kernels by value, which copies it bitwise");

namespace mat3_detail {

// The single-precision length: the double sum of squares rounded to float,
// then its float square root.
__host__ __device__ inline float length_as_float(const cuvect3& a)
{
    const double s = (a.x * a.x + a.y * a.y) + a.z * a.z;
    return ::sqrtf(static_cast<float>(s));
}

}  // namespace mat3_detail

// (a.x b.x + a.y b.y) + a.z b.z.
__host__ __device__ inline double cuvect3_dot(const cuvect3& a, const cuvect3& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The right-handed cross product a x b.
__host__ __device__ inline cuvect3 cuvect3_cross(const cuvect3& a, const cuvect3& b)
{
    return cuvect3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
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
__host__ __device__ inline cuvect3 cuvect3_normalize(const cuvect3& a)
{
    const float n = mat3_detail::length_as_float(a);
    if (!(n > 0.0f)) return cuvect3();
    const double nd = n;
    return cuvect3(a.x / nd, a.y / nd, a.z / nd);
}

// The component of a along b: u (a . u) with u = cuvect3_normalize(b); the
// zero vector when b normalises to zero.
__host__ __device__ inline cuvect3 cuvect3_proj(const cuvect3& a, const cuvect3& b)
{
    const cuvect3 u = cuvect3_normalize(b);
    return u * cuvect3_dot(a, u);
}

// Every element negated.
__host__ __device__ inline cumat3 operator-(const cumat3& a)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.m[k] = -a.m[k];
    return r;
}

// The identity matrix.
__host__ __device__ inline cumat3 cumat3_eye()
{
    cumat3 r;
    r.m[0] = r.m[4] = r.m[8] = 1;
    return r;
}

// The zero matrix.
__host__ __device__ inline cumat3 cumat3_zeros()
{
    return cumat3();
}

// The antisymmetric matrix H of v with H w = w x v: rows (0, v.z, -v.y),
// (-v.z, 0, v.x), (v.y, -v.x, 0).
__host__ __device__ inline cumat3 hodge_dual(const cuvect3& v)
{
    cumat3 h;
    mat3_detail::hodge_matrix(v.x, v.y, v.z, h.m);
    return h;
}

// ((a(1,2) - a(2,1)) / 2, (a(2,0) - a(0,2)) / 2, (a(0,1) - a(1,0)) / 2): the
// inverse of hodge_dual(v); zero for a symmetric matrix.
__host__ __device__ inline cuvect3 hodge_dual(const cumat3& a)
{
    cuvect3 v;
    mat3_detail::hodge_vector(a.m, v.x, v.y, v.z);
    return v;
}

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
__host__ __device__ inline void mat3f_transpose(double* a)
{
    mat3_detail::flat_transpose(a);
}

// dst[k] = src[k] for k = 0 to 8 in increasing order; nothing if either is null.
__host__ __device__ inline void mat3f_copy(double* dst, const double* src)
{
    mat3_detail::flat_copy(dst, src);
}

// Determinant of a; subtracts its negative terms in another order than
// cumat3::det, so the two can differ in the last place.
__host__ __device__ inline double mat3f_det(double* a)
{
    return mat3_detail::flat_det(a);
}

// Replaces a by its inverse, each cofactor divided by mat3f_det(a). No
// singular test: a zero determinant gives signed infinities and NaNs.
__host__ __device__ inline void mat3f_inverse(double* a)
{
    mat3_detail::flat_inverse(a);
}

// a v, each element accumulated from 0.
__host__ __device__ inline cuvect3 mat3f_mult(double* a, const cuvect3& v)
{
    return mat3_detail::flat_matvec(a, v);
}

// c = a b; c may be the same array as a or b.
__host__ __device__ inline void mat3f_mult(double* a, double* b, double* c)
{
    mat3_detail::flat_matmul(a, b, c);
}

// Writes the matrix of hodge_dual(v) into a.
__host__ __device__ inline void mat3f_hodgedual(const cuvect3& v, double* a)
{
    mat3_detail::hodge_matrix(v.x, v.y, v.z, a);
}

// Writes the vector of the antisymmetric part of a into v.
__host__ __device__ inline void mat3f_hodgedual(double* a, cuvect3& v)
{
    mat3_detail::hodge_vector(a, v.x, v.y, v.z);
}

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
