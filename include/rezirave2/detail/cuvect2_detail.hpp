// The 2-D formulas of both precisions (cuvect2.hpp, cuvect2f.hpp), each
// written once: the 2x2 arithmetic on four-element arrays (column-major in the
// matrix types, row-major in the raw routines where stated) and the vector
// formulas. Callable from host and device code.
#pragma once

#include "../rezirave2.hpp"

#include <cmath>

namespace zozerar {

namespace mat2_detail {

// (m[0]*m[3] + 0) - m[2]*m[1], for a 2x2 matrix in either storage order.
template <typename T>
__host__ __device__ inline T det(const T* m)
{
    return (m[0] * m[3] + T(0)) - m[2] * m[1];
}

// r = the inverse of column-major m (adjugate divided by the determinant), or
// four +infinity when the determinant compares equal to zero.
// On a GPU the determinant's products may be fused into a multiply-add, which
// rounds once where the host rounds twice: for a singular matrix the host's
// determinant can be exactly 0 (four +infinity) where the device's is a tiny
// residue (huge finite elements), and other results may differ in the last bits.
template <typename T>
__host__ __device__ inline void inverse(const T* m, T* r, T infinity)
{
    const T d = det(m);
    if (d == T(0)) {
        r[0] = infinity;
        r[2] = infinity;
        r[1] = infinity;
        r[3] = infinity;
        return;
    }
    r[0] = m[3] / d;
    r[2] = (-m[2]) / d;
    r[1] = (-m[1]) / d;
    r[3] = m[0] / d;
}

template <typename T>
__host__ __device__ inline void flat_copy(T* dst, const T* src)
{
    if (dst == nullptr || src == nullptr) return;
    for (int k = 0; k < 4; ++k) dst[k] = src[k];
}

// In place, from the values held before the call, with no test of d.
template <typename T>
__host__ __device__ inline void flat_inverse(T* a)
{
    if (a == nullptr) return;
    const T a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const T d = a0 * a3 - a2 * a1;
    a[0] = a3 / d;
    a[1] = (-a1) / d;
    a[2] = (-a2) / d;
    a[3] = a0 / d;
}

// c = a * b read row-major; inputs are copied first so c may alias a or b.
template <typename T>
__host__ __device__ inline void flat_mult(const T* a, const T* b, T* c)
{
    if (a == nullptr || b == nullptr || c == nullptr) return;
    const T a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const T b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    c[0] = a0 * b0 + a1 * b2;
    c[1] = a0 * b1 + a1 * b3;
    c[2] = a2 * b0 + a3 * b2;
    c[3] = a2 * b1 + a3 * b3;
}

// (a[0]*v.x + a[1]*v.y, a[2]*v.x + a[3]*v.y): a read row-major times v; the
// zero vector for a null a.
template <typename T, typename V>
__host__ __device__ inline V flat_mult_vector(const T* a, const V& v)
{
    if (a == nullptr) return V();
    return V(a[0] * v.x + a[1] * v.y, a[2] * v.x + a[3] * v.y);
}

// out = [c, s, -s, c].
template <typename T>
__host__ __device__ inline void flat_rotation(T c, T s, T* out)
{
    if (out == nullptr) return;
    out[0] = c;
    out[1] = s;
    out[2] = -s;
    out[3] = c;
}

// ---- vector formulas ----------------------------------------------------------
// V is cuvect2 or cuvect2f; T its component type.

// The precision's own square root: sqrt for double, sqrtf for float.
__host__ __device__ inline double root(double s) { return ::sqrt(s); }
__host__ __device__ inline float root(float s) { return ::sqrtf(s); }

// a.x*b.x + a.y*b.y.
template <typename V>
__host__ __device__ inline auto dot(const V& a, const V& b) -> decltype(a.x)
{
    return a.x * b.x + a.y * b.y;
}

// a.x*b.y - a.y*b.x.
template <typename V>
__host__ __device__ inline auto cross(const V& a, const V& b) -> decltype(a.x)
{
    return a.x * b.y - a.y * b.x;
}

// root(x*x + y*y), with no scaling against overflow.
template <typename V>
__host__ __device__ inline auto length(const V& a) -> decltype(a.x)
{
    return root(a.x * a.x + a.y * a.y);
}

// a divided by its length; V() when the length is zero or NaN.
template <typename V>
__host__ __device__ inline V normalized(const V& a)
{
    using T = decltype(a.x);
    const T n = length(a);
    if (n > T(0)) return V(a.x / n, a.y / n);
    return V();
}

// u * (a . u) with u = normalized(b).
template <typename V>
__host__ __device__ inline V projection(const V& a, const V& b)
{
    using T = decltype(a.x);
    V u = normalized(b);
    const T s = dot(a, u);
    return u * s;
}

}  // namespace mat2_detail

}  // namespace zozerar
