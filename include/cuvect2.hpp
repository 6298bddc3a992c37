// Double-precision plane geometry: the 2-vector cuvect2, the 2x2 matrix cumat2
// (column-major: element (i,j) is m[i + 2*j]), their free functions, and raw
// routines mat2_* on plain arrays of four doubles.
//
// Everything except test_cuvect2_1 is callable from host and device code.
// Operands and results are passed by value. Nothing allocates, reports errors
// or keeps state.
#pragma once

#include "rezirave2.hpp"
#include "detail/cuvect_detail.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// ---- shared 2x2 arithmetic ---------------------------------------------------
// Written once for both precisions; the single-precision family includes this
// header and uses the same routines on float arrays.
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

}  // namespace mat2_detail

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
    __host__ __device__ cumat2 operator/(double s) { return vect_detail::with_scalar(*this, s, vect_detail::divided_by()); }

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
__host__ __device__ inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return a.x * b.x + a.y * b.y; }

// a.x*b.y - a.y*b.x: positive when b lies counter-clockwise of a.
__host__ __device__ inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return a.x * b.y - a.y * b.x; }

// Double-precision length, sqrt(x*x + y*y), with no scaling against overflow.
__host__ __device__ inline double cuvect2_norm(cuvect2 a) { return ::sqrt(a.x * a.x + a.y * a.y); }

// a divided by its length; (0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvect2 cuvect2_normalize(cuvect2 a)
{
    const double n = cuvect2_norm(a);
    if (n > 0.0) return cuvect2(a.x / n, a.y / n);
    return cuvect2();
}

// Projection of a onto the direction of b; (0, 0) when b has zero length.
__host__ __device__ inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b)
{
    cuvect2 u = cuvect2_normalize(b);
    const double s = cuvect2_dot(a, u);
    return u * s;
}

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
