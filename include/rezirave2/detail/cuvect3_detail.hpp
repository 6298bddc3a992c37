// The 3x3 formulas of the 3-D families of both precisions (cuvect3.hpp,
// cuvect3f.hpp, cuvect3f_legacy.hpp), each written once. Matrices are
// nine-element column-major arrays: element (i, j) at index i + 3j. Callable
// from host and device code.
#pragma once

#include "../rezirave2.hpp"
#include "cuvect_detail.hpp"

#include <cmath>

namespace zozerar {

namespace mat3_detail {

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

// M v with r_i = (M(i,0) v.x + M(i,1) v.y) + M(i,2) v.z.
template <typename T, typename V>
__host__ __device__ inline V matvec(const T* m, const V& v)
{
    V r;
    for (int i = 0; i < 3; ++i) r[i] = (m[i] * v.x + m[i + 3] * v.y) + m[i + 6] * v.z;
    return r;
}

// r = the adjugate of m divided by det(m): true quotients, or, ByReciprocal,
// products with the one rounded reciprocal 1 / det. Nine `infinity` when the
// determinant is exactly 0.
template <bool ByReciprocal, typename T>
__host__ __device__ inline void inverse(const T* m, T* r, T infinity)
{
    const T d = det(m);
    if (d == 0) {
        for (int k = 0; k < 9; ++k) r[k] = infinity;
        return;
    }
    T adj[9];
    adjugate(m, adj);
    if (ByReciprocal) {
        const T rd = T(1) / d;
        for (int k = 0; k < 9; ++k) r[k] = adj[k] * rd;
    } else {
        for (int k = 0; k < 9; ++k) r[k] = adj[k] / d;
    }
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
    vect_detail::product_from_zero<3>(h, h, h2);
    for (int k = 0; k < 9; ++k) {
        const T identity = (k % 4 == 0) ? T(1) : T(0);
        out[k] = (s * h[k] + (h2[k] + identity)) - c * h2[k];
    }
}

// ---- vector formulas --------------------------------------------------------
// V is cuvect3 or cuvect3f, T its component type; M the matching matrix type.

// (a.x b.x + a.y b.y) + a.z b.z.
template <typename V>
__host__ __device__ inline auto dot(const V& a, const V& b) -> decltype(a.x)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The right-handed cross product a x b.
template <typename V>
__host__ __device__ inline V cross(const V& a, const V& b)
{
    return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The float root of the sum of squares (a.x a.x + a.y a.y) + a.z a.z, formed
// in T and rounded to float (no rounding for float vectors).
template <typename V>
__host__ __device__ inline float length_as_float(const V& a)
{
    using T = decltype(a.x);
    const T s = (a.x * a.x + a.y * a.y) + a.z * a.z;
    return ::sqrtf(static_cast<float>(s));
}

// a divided by its float length (widened to T); V() when that length is 0
// or NaN.
template <typename V>
__host__ __device__ inline V normalized(const V& a)
{
    using T = decltype(a.x);
    const float n = length_as_float(a);
    if (!(n > 0.0f)) return V();
    const T nt = n;
    return V(a.x / nt, a.y / nt, a.z / nt);
}

// u (a . u) with u = normalized(b).
template <typename V>
__host__ __device__ inline V projection(const V& a, const V& b)
{
    const V u = normalized(b);
    return u * dot(a, u);
}

// The identity matrix.
template <typename M>
__host__ __device__ inline M identity()
{
    M r;
    r.m[0] = r.m[4] = r.m[8] = 1;
    return r;
}

// hodge_matrix of v as a matrix type.
template <typename M, typename V>
__host__ __device__ inline M hodge_dual_matrix(const V& v)
{
    M h;
    hodge_matrix(v.x, v.y, v.z, h.m);
    return h;
}

// hodge_vector of a as a vector type.
template <typename V, typename M>
__host__ __device__ inline V hodge_dual_vector(const M& a)
{
    V v;
    hodge_vector(a.m, v.x, v.y, v.z);
    return v;
}

}  // namespace mat3_detail

}  // namespace zozerar
