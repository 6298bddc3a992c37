// Single-precision 4-D linear algebra: the 4-vector cuvect4f and the 4x4
// matrix cumat4f (column-major: element (i,j) is m[i + 4*j]) with its own
// inverse, and free functions on vectors.
//
// The twins of cuvect4.hpp in single precision. Operands are passed by
// constant reference, except that the free vector functions take non-constant
// references. The matrix inverse differs from minverse in threshold, singular
// result and scaling. Everything is callable from host and device code.
#pragma once

#include "cuvect4.hpp"
#include "detail/cuvect_detail.hpp"
#include "rezirave2.hpp"

namespace zozerar {

// ---- cuvect4f -----------------------------------------------------------------

// Float 4-vector (x, y, z, w); default-constructed as (0, 0, 0, 0).
struct cuvect4f {
    float x;
    float y;
    float z;
    float w;

    __host__ __device__ cuvect4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    __host__ __device__ cuvect4f(const float& vx, const float& vy, const float& vz, const float& vw)
        : x(vx), y(vy), z(vz), w(vw)
    {
    }
    ~cuvect4f() = default;

    // x, y, z, w for i = 0..3; x for every other i.
    __host__ __device__ float& operator[](const int& i) { return vect_detail::component_or_x(i, x, y, z, w); }
    __host__ __device__ const float& operator[](const int& i) const
    {
        return vect_detail::component_or_x(i, x, y, z, w);
    }

    __host__ __device__ cuvect4f operator+(const cuvect4f& b) { return cuvect4f(x + b.x, y + b.y, z + b.z, w + b.w); }
    __host__ __device__ cuvect4f operator-(const cuvect4f& b) { return cuvect4f(x - b.x, y - b.y, z - b.z, w - b.w); }
    __host__ __device__ cuvect4f operator*(const float& s) { return cuvect4f(x * s, y * s, z * s, w * s); }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect4f operator/(const float& s) { return cuvect4f(x / s, y / s, z / s, w / s); }

    // In place; each returns this vector.
    __host__ __device__ cuvect4f& operator+=(const cuvect4f& b) { return *this = *this + b; }
    __host__ __device__ cuvect4f& operator-=(const cuvect4f& b) { return *this = *this - b; }
    // The new value is formed in full before it is stored, so the scalar may
    // be a component of this vector.
    __host__ __device__ cuvect4f& operator*=(const float& s) { return *this = *this * s; }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect4f& operator/=(const float& s) { return *this = *this / s; }
};
static_assert(std::is_trivially_copyable_v<cuvect4f>,
              "cuvect4f is passed to kernels by value, which copies it bitwise");

// ---- cumat4f ------------------------------------------------------------------

// Float 4x4 matrix, column-major: (i,j) = m[i + 4*j]. Default-constructed as
// the zero matrix.
struct cumat4f {
    float m[16];

    __host__ __device__ cumat4f() : m{} {}
    // Elements in row order: argument 4r + c + 1 is element (r, c).
    __host__ __device__ cumat4f(const float& a00, const float& a01, const float& a02, const float& a03,
                                const float& a10, const float& a11, const float& a12, const float& a13,
                                const float& a20, const float& a21, const float& a22, const float& a23,
                                const float& a30, const float& a31, const float& a32, const float& a33)
        : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33}
    {
    }
    // m[k] = p[k]: sixteen floats in storage (column-major) order; a null p
    // gives the zero matrix.
    __host__ __device__ cumat4f(const float* p) : m{} { vect_detail::copy_from(*this, p); }
    ~cumat4f() = default;

    // m[k] for k in 0..15; m[0] for every other k.
    __host__ __device__ float& operator[](const int& k) { return m[vect_detail::index_or_first<16>(k)]; }
    __host__ __device__ const float& operator[](const int& k) const { return m[vect_detail::index_or_first<16>(k)]; }
    // The flat index k = i + 4*j looked up as by operator[]: a pair whose k
    // lies in 0..15 selects m[k] even when i or j is outside 0..3.
    __host__ __device__ float& operator()(const int& i, const int& j)
    {
        return m[vect_detail::index_sum_or_first<4>(i, j)];
    }
    __host__ __device__ const float& operator()(const int& i, const int& j) const
    {
        return m[vect_detail::index_sum_or_first<4>(i, j)];
    }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)(i, j); }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)(i, j); }

    __host__ __device__ cumat4f operator+(const cumat4f& b)
    {
        return vect_detail::elementwise(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat4f operator-(const cumat4f& b)
    {
        return vect_detail::elementwise(*this, b, vect_detail::minus());
    }
    __host__ __device__ cumat4f operator*(const float& s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::times());
    }
    // Every element divided by s (a true division; compare operator/=).
    __host__ __device__ cumat4f operator/(const float& s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::divided_by());
    }

    // r_i = ((m(i,0)*v.x + m(i,1)*v.y) + m(i,2)*v.z) + m(i,3)*v.w.
    __host__ __device__ cuvect4f operator*(const cuvect4f& v)
    {
        cuvect4f r;
        for (int i = 0; i < 4; ++i) r[i] = ((m[i] * v.x + m[i + 4] * v.y) + m[i + 8] * v.z) + m[i + 12] * v.w;
        return r;
    }

    // this * b, each element ((A(i,0)B(0,k) + A(i,1)B(1,k)) + A(i,2)B(2,k)) +
    // A(i,3)B(3,k); b may be this matrix.
    __host__ __device__ cumat4f operator*(const cumat4f& b)
    {
        cumat4f r;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) {
                const float* col = b.m + 4 * k;
                r.m[i + 4 * k] = ((m[i] * col[0] + m[i + 4] * col[1]) + m[i + 8] * col[2]) + m[i + 12] * col[3];
            }
        return r;
    }

    // In place; each returns this matrix.
    __host__ __device__ cumat4f& operator+=(const cumat4f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::plus());
    }
    __host__ __device__ cumat4f& operator-=(const cumat4f& b)
    {
        return vect_detail::elementwise_into(*this, b, vect_detail::minus());
    }
    // The scalar is read once, before any element changes, so it may be an
    // element of this matrix.
    __host__ __device__ cumat4f& operator*=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, s, vect_detail::times());
    }
    // Every element times t = 1/s, rounded once: not a true division, so an
    // element can differ from operator/ in the last place (5/3: 1.66666675
    // here, 1.66666663 by operator/).
    __host__ __device__ cumat4f& operator/=(const float& s)
    {
        return vect_detail::with_scalar_into(*this, 1.0f / s, vect_detail::times());
    }
    // this becomes this * b, computed from a copy, so a *= a squares a.
    __host__ __device__ cumat4f& operator*=(const cumat4f& b) { return *this = *this * b; }

    // New matrix with r(j,i) = this(i,j); this matrix is unchanged.
    __host__ __device__ cumat4f transpose() { return vect_detail::transposed(*this); }

    // The 24-term Leibniz expansion of cumat4::det, in single precision.
    __host__ __device__ float det() { return mat4_detail::det(m); }

    // Each element its cofactor times t = 1/det (t rounded once) when |det|,
    // widened to double, exceeds 1e-7; otherwise (NaN included) sixteen
    // +infinity. This matrix is unchanged.
    // A GPU may fuse det()'s and the cofactors' products into multiply-adds
    // (one rounding where the host has two), so results may differ from the
    // host's in the last bits, and a determinant near the threshold may fall on
    // the other side of it. Registers: a kernel that only loads, inverts and
    // stores needs 79 a thread for sm_75 and sm_80 and 64 for sm_90 (ptxas,
    // CUDA 13): 65,536 registers admit blocks of up to 800 threads (25 warps)
    // for sm_75 and sm_80 and 1,024 for sm_90.
    __host__ __device__ cumat4f inverse()
    {
        cumat4f r;
        const float d = det();
        const double dd = d;
        if (dd > 1e-7 || dd < -1e-7) {
            const float t = 1.0f / d;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) r.m[i + 4 * j] = mat4_detail::cofactor(m, j, i) * t;
        } else {
            for (int k = 0; k < 16; ++k) r.m[k] = finf;
        }
        return r;
    }
};
static_assert(std::is_trivially_copyable_v<cumat4f>, "cumat4f is passed to kernels by value, which copies it bitwise");

// ---- free functions -----------------------------------------------------------
// The vector functions take non-constant references (they do not modify their
// arguments, but cannot be called on constant vectors or temporaries).

// ((a.x*b.x + a.y*b.y) + a.z*b.z) + a.w*b.w.
__host__ __device__ inline float cuvect4f_dot(cuvect4f& a, cuvect4f& b)
{
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// Single-precision length, sqrtf(cuvect4f_dot(a, a)).
__host__ __device__ inline float cuvect4f_norm(cuvect4f& a) { return ::sqrtf(cuvect4f_dot(a, a)); }

// a divided by its length; the zero vector when the length is zero or NaN.
__host__ __device__ inline cuvect4f cuvect4f_normalize(cuvect4f& a)
{
    cuvect4f r;
    const float n = cuvect4f_norm(a);
    if (n > 0.0f) r = a / n;
    return r;
}

// Projection of a onto the direction of b; zero when b has zero length.
__host__ __device__ inline cuvect4f cuvect4f_proj(cuvect4f& a, cuvect4f& b)
{
    cuvect4f u = cuvect4f_normalize(b);
    const float s = cuvect4f_dot(a, u);
    return u * s;
}

// Every component negated.
__host__ __device__ inline cuvect4f operator-(const cuvect4f& a) { return cuvect4f(-a.x, -a.y, -a.z, -a.w); }

// Every element negated.
__host__ __device__ inline cumat4f operator-(const cumat4f& a) { return vect_detail::negated(a); }

}  // namespace zozerar
