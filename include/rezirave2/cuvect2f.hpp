// Single-precision plane geometry: the 2-vector cuvect2f, the 2x2 matrix
// cumat2f (column-major: element (i,j) is m[i + 2*j]), their free functions,
// the rotation cumat2f_rot_from_angle, and raw routines mat2f_* on plain
// arrays of four floats.
//
// The twins of cuvect2.hpp, with all arithmetic in single precision. Operands
// are passed by constant reference; the float family also has compound
// assignments and total matrix accessors. Everything except test_cuvect2f_1
// is callable from host and device code.
#pragma once

#include "cuvect2.hpp"
#include "detail/cuvect2_detail.hpp"
#include "detail/cuvect_detail.hpp"
#include "rezirave2.hpp"

#include <cmath>
#include <type_traits>

namespace zozerar {

// ---- cuvect2f -----------------------------------------------------------------

// Float 2-vector (x, y); default-constructed as (0, 0).
struct cuvect2f {
    float x;
    float y;

    __host__ __device__ cuvect2f() : x(0.0f), y(0.0f) {}
    __host__ __device__ cuvect2f(const float& vx, const float& vy) : x(vx), y(vy) {}
    ~cuvect2f() = default;

    // y for i == 1; x for every other i.
    __host__ __device__ float& operator[](const int& i) { return vect_detail::component_or_x(i, x, y); }
    __host__ __device__ const float& operator[](const int& i) const { return vect_detail::component_or_x(i, x, y); }

    __host__ __device__ cuvect2f operator+(const cuvect2f& b) { return cuvect2f(x + b.x, y + b.y); }
    __host__ __device__ cuvect2f operator-(const cuvect2f& b) { return cuvect2f(x - b.x, y - b.y); }
    __host__ __device__ cuvect2f operator*(const float& s) { return cuvect2f(x * s, y * s); }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect2f operator/(const float& s) { return cuvect2f(x / s, y / s); }

    // In place; each returns this vector.
    __host__ __device__ cuvect2f& operator+=(const cuvect2f& b) { return *this = *this + b; }
    __host__ __device__ cuvect2f& operator-=(const cuvect2f& b) { return *this = *this - b; }
    // The new value is formed in full before it is stored, so the scalar may
    // be a component of this vector.
    __host__ __device__ cuvect2f& operator*=(const float& s) { return *this = *this * s; }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect2f& operator/=(const float& s) { return *this = *this / s; }
};
static_assert(std::is_trivially_copyable_v<cuvect2f>,
              "cuvect2f is passed to kernels by value, which copies it bitwise");

// ---- cumat2f ------------------------------------------------------------------

// Float 2x2 matrix, column-major: (i,j) = m[i + 2*j]. Default-constructed as
// the zero matrix.
struct cumat2f {
    float m[4];

    __host__ __device__ cumat2f() : m{0.0f, 0.0f, 0.0f, 0.0f} {}
    // Elements in row order: (0,0) = a, (0,1) = b, (1,0) = c, (1,1) = d.
    __host__ __device__ cumat2f(const float& a, const float& b, const float& c, const float& d) : m{a, c, b, d} {}
    // m[k] = p[k]: four floats in storage (column-major) order; a null p gives
    // the zero matrix.
    __host__ __device__ cumat2f(const float* p) : m{0.0f, 0.0f, 0.0f, 0.0f} { mat2_detail::flat_copy(m, p); }
    ~cumat2f() = default;

    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    // m[k] for k in 0..3; m[0] for every other k.
    __host__ __device__ float& operator[](const int& k) { return m[vect_detail::index_or_first<4>(k)]; }
    __host__ __device__ const float& operator[](const int& k) const { return m[vect_detail::index_or_first<4>(k)]; }
    // Element (i,j) = m[i + 2*j]; m[0] when i or j lies outside 0..1.
    __host__ __device__ float& operator()(const int& i, const int& j)
    {
        return m[vect_detail::index_or_first<2>(i, j)];
    }
    __host__ __device__ const float& operator()(const int& i, const int& j) const
    {
        return m[vect_detail::index_or_first<2>(i, j)];
    }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)(i, j); }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)(i, j); }

    __host__ __device__ cumat2f operator+(const cumat2f& b)
    {
        return vect_detail::elementwise(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat2f operator-(const cumat2f& b)
    {
        return vect_detail::elementwise(*this, b, vect_detail::minus());
    }
    __host__ __device__ cumat2f operator*(const float& s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::times());
    }
    // Every element divided by s (a true division).
    __host__ __device__ cumat2f operator/(const float& s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::divided_by());
    }

    // (m[0]*v.x + m[2]*v.y, m[1]*v.x + m[3]*v.y).
    __host__ __device__ cuvect2f operator*(const cuvect2f& v)
    {
        return cuvect2f(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }

    // this * b: (i,k) = this(i,0)*b(0,k) + this(i,1)*b(1,k); b may be this matrix.
    __host__ __device__ cumat2f operator*(const cumat2f& b)
    {
        cumat2f r;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) r.m[i + 2 * k] = m[i] * b.m[2 * k] + m[i + 2] * b.m[1 + 2 * k];
        return r;
    }

    // In place; each returns this matrix.
    __host__ __device__ cumat2f& operator+=(const cumat2f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat2f& operator-=(const cumat2f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::minus());
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this matrix.
    __host__ __device__ cumat2f& operator*=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::times());
    }
    // Every element divided by s (a true division).
    __host__ __device__ cumat2f& operator/=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::divided_by());
    }
    // this becomes this * b; the product is complete before it is stored, so
    // a *= a squares a.
    __host__ __device__ cumat2f& operator*=(const cumat2f& b) { return *this = *this * b; }

    // (m[0]*m[3] + 0) - m[2]*m[1].
    __host__ __device__ float det() { return mat2_detail::det(m); }

    // New matrix with (0,1) and (1,0) exchanged; this matrix is unchanged.
    __host__ __device__ cumat2f transpose() { return vect_detail::transposed(*this); }

    // Adjugate divided by the determinant (true divisions); four +infinity when
    // the determinant is exactly zero. A GPU may fuse the determinant's products
    // (see mat2_detail::inverse): exactly 0 on the host can be a tiny non-zero
    // determinant there, giving huge finite elements instead of infinities.
    __host__ __device__ cumat2f inverse()
    {
        cumat2f r;
        mat2_detail::inverse(m, r.m, finf);
        return r;
    }
};
static_assert(std::is_trivially_copyable_v<cumat2f>, "cumat2f is passed to kernels by value, which copies it bitwise");

// ---- free functions -----------------------------------------------------------

// a.x*b.x + a.y*b.y.
__host__ __device__ inline float cuvect2f_dot(const cuvect2f& a, const cuvect2f& b) { return mat2_detail::dot(a, b); }

// a.x*b.y - a.y*b.x: positive when b lies counter-clockwise of a.
__host__ __device__ inline float cuvect2f_cross(const cuvect2f& a, const cuvect2f& b)
{
    return mat2_detail::cross(a, b);
}

// Single-precision length, sqrtf(x*x + y*y), with no scaling against overflow.
__host__ __device__ inline float cuvect2f_norm(const cuvect2f& a) { return mat2_detail::length(a); }

// a divided by its length; (0, 0) when the length is zero or NaN.
__host__ __device__ inline cuvect2f cuvect2f_normalize(const cuvect2f& a) { return mat2_detail::normalized(a); }

// Projection of a onto the direction of b; (0, 0) when b has zero length.
__host__ __device__ inline cuvect2f cuvect2f_proj(const cuvect2f& a, const cuvect2f& b)
{
    return mat2_detail::projection(a, b);
}

// (-x, -y).
__host__ __device__ inline cuvect2f operator-(cuvect2f a) { return cuvect2f(-a.x, -a.y); }

// Every element negated. Only this constant-reference form is declared: a
// second, by-value overload would make every call on a named matrix ambiguous.
__host__ __device__ inline cumat2f operator-(const cumat2f& a) { return vect_detail::negated(a); }

// Rows (cos, -sin) and (sin, cos), storage [cos, sin, -sin, cos]: turns column
// vectors counter-clockwise by theta. Sine and cosine are separate
// single-precision evaluations.
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& theta)
{
    cumat2f r;
    r(0, 0) = ::cosf(theta);
    r(1, 0) = ::sinf(theta);
    r(0, 1) = -(::sinf(theta));
    r(1, 1) = ::cosf(theta);
    return r;
}

// ---- raw routines on four floats --------------------------------------------
// As the mat2_* routines, in single precision; a null pointer makes a routine
// do nothing (and mat2f_mult(a, v) return (0, 0)).

// dst[k] = src[k], k = 0..3.
__host__ __device__ inline void mat2f_copy(float* dst, const float* src) { mat2_detail::flat_copy(dst, src); }

// In place inverse in either storage order, a = [a3, -a1, -a2, a0] / d with
// d = a[0]*a[3] - a[2]*a[1]; no test of d (IEEE quotients when singular).
__host__ __device__ inline void mat2f_inverse(float* a) { mat2_detail::flat_inverse(a); }

// out = [cos, sin, -sin, cos] of theta, sine and cosine computed together.
__host__ __device__ inline void mat2f_rot_from_angle(float theta, float* out)
{
    float s, c;
    ::sincosf(theta, &s, &c);
    mat2_detail::flat_rotation(c, s, out);
}

// c = a * b with all three read row-major; c may be a or b. Writes nothing if
// any pointer is null.
__host__ __device__ inline void mat2f_mult(float* a, float* b, float* c) { mat2_detail::flat_mult(a, b, c); }

// (a[0]*v.x + a[1]*v.y, a[2]*v.x + a[3]*v.y): a read row-major times v.
__host__ __device__ inline cuvect2f mat2f_mult(float* a, const cuvect2f& v)
{
    return mat2_detail::flat_mult_vector(a, v);
}

// Host only; does nothing and returns.
void test_cuvect2f_1();

}  // namespace zozerar
