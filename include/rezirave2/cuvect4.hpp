// Double-precision 4-D linear algebra: the 4-vector cuvect4, the 4x4 matrix
// cumat4 (column-major: element (i,j) is m[i + 4*j]), the general inverse
// minverse, and free functions on vectors.
//
// Everything is callable from host and device code and defined in this
// header so kernels inline it. Operands and results are passed by value.
// Nothing allocates, reports errors or keeps state.
#pragma once

#include "rezirave2.hpp"
#include "detail/cuvect_detail.hpp"

#include <cmath>

namespace zozerar {

// Formulas shared by the 4x4 matrices of both precisions, each written once.
// Matrices are sixteen-element column-major arrays.
namespace mat4_detail {

// m(0,a) * m(1,b) * m(2,c) * m(3,d), multiplied from row 0 on.
template <typename T>
__host__ __device__ inline T leibniz_term(const T* m, int a, int b, int c, int d)
{
    return ((m[4 * a] * m[1 + 4 * b]) * m[2 + 4 * c]) * m[3 + 4 * d];
}

// Full Leibniz expansion over the 24 column permutations (a, b, c, d), no
// pivoting, accumulated from the first term in this fixed order: grouped by
// the column of row 3 (0, 1, 2, 3), each term signed by its parity.
template <typename T>
__host__ __device__ inline T det(const T* m)
{
    T d = leibniz_term(m, 3, 2, 1, 0);
    d = d - leibniz_term(m, 2, 3, 1, 0);
    d = d - leibniz_term(m, 3, 1, 2, 0);
    d = d + leibniz_term(m, 1, 3, 2, 0);
    d = d + leibniz_term(m, 2, 1, 3, 0);
    d = d - leibniz_term(m, 1, 2, 3, 0);

    d = d - leibniz_term(m, 3, 2, 0, 1);
    d = d + leibniz_term(m, 2, 3, 0, 1);
    d = d + leibniz_term(m, 3, 0, 2, 1);
    d = d - leibniz_term(m, 0, 3, 2, 1);
    d = d - leibniz_term(m, 2, 0, 3, 1);
    d = d + leibniz_term(m, 0, 2, 3, 1);

    d = d + leibniz_term(m, 3, 1, 0, 2);
    d = d - leibniz_term(m, 1, 3, 0, 2);
    d = d - leibniz_term(m, 3, 0, 1, 2);
    d = d + leibniz_term(m, 0, 3, 1, 2);
    d = d + leibniz_term(m, 1, 0, 3, 2);
    d = d - leibniz_term(m, 0, 1, 3, 2);

    d = d - leibniz_term(m, 2, 1, 0, 3);
    d = d + leibniz_term(m, 1, 2, 0, 3);
    d = d + leibniz_term(m, 2, 0, 1, 3);
    d = d - leibniz_term(m, 0, 2, 1, 3);
    d = d - leibniz_term(m, 1, 0, 2, 3);
    d = d + leibniz_term(m, 0, 1, 2, 3);
    return d;
}

// The cofactor of element (row, col): the signed determinant of the 3x3 minor
// without that row and column, a sum of six products of three elements.
template <typename T>
__host__ __device__ inline T cofactor(const T* m, int row, int col)
{
    // Rows and columns of the minor, in increasing order.
    const int r0 = row <= 0 ? 1 : 0, r1 = row <= 1 ? 2 : 1, r2 = row <= 2 ? 3 : 2;
    const int c0 = col <= 0 ? 1 : 0, c1 = col <= 1 ? 2 : 1, c2 = col <= 2 ? 3 : 2;
    const T a00 = m[r0 + 4 * c0], a01 = m[r0 + 4 * c1], a02 = m[r0 + 4 * c2];
    const T a10 = m[r1 + 4 * c0], a11 = m[r1 + 4 * c1], a12 = m[r1 + 4 * c2];
    const T a20 = m[r2 + 4 * c0], a21 = m[r2 + 4 * c1], a22 = m[r2 + 4 * c2];
    const T s = ((((a00 * a11 * a22 + a01 * a12 * a20) + a02 * a10 * a21) - a02 * a11 * a20) - a00 * a12 * a21) -
                a01 * a10 * a22;
    return ((row + col) % 2 == 0) ? s : -s;
}

}  // namespace mat4_detail

// ---- cuvect4 ------------------------------------------------------------------

// Double 4-vector (x, y, z, w); default-constructed as (0, 0, 0, 0).
struct cuvect4 {
    double x;
    double y;
    double z;
    double w;

    __host__ __device__ cuvect4() : x(0.0), y(0.0), z(0.0), w(0.0) {}
    __host__ __device__ cuvect4(double vx, double vy, double vz, double vw) : x(vx), y(vy), z(vz), w(vw) {}
    ~cuvect4() = default;

    // x, y, z, w for i = 0..3; x for every other i.
    __host__ __device__ double& operator[](int i) { return vect_detail::component_or_x(i, x, y, z, w); }
    __host__ __device__ const double& operator[](int i) const { return vect_detail::component_or_x(i, x, y, z, w); }

    __host__ __device__ cuvect4 operator+(cuvect4 b) { return cuvect4(x + b.x, y + b.y, z + b.z, w + b.w); }
    __host__ __device__ cuvect4 operator-(cuvect4 b) { return cuvect4(x - b.x, y - b.y, z - b.z, w - b.w); }
    __host__ __device__ cuvect4 operator*(double s) { return cuvect4(x * s, y * s, z * s, w * s); }
    // Each component divided by s (a true division).
    __host__ __device__ cuvect4 operator/(double s) { return cuvect4(x / s, y / s, z / s, w / s); }
};
static_assert(std::is_trivially_copyable_v<cuvect4>, "cuvect4 is passed to kernels by value, which copies it bitwise");

// ---- cumat4 -------------------------------------------------------------------

// Double 4x4 matrix, column-major: (i,j) = m[i + 4*j]. Default-constructed as
// the zero matrix. No constructor from elements: set them through the
// accessors.
struct cumat4 {
    double m[16];

    __host__ __device__ cumat4() : m{} {}
    ~cumat4() = default;

    // m[k] in storage order; m[0] for k outside 0..15.
    __host__ __device__ double& operator[](int k) { return m[vect_detail::index_or_first<16>(k)]; }
    // Element (i,j) = m[i + 4*j]; m[0] when i or j lies outside 0..3.
    __host__ __device__ double& operator()(int i, int j) { return m[vect_detail::index_or_first<4>(i, j)]; }
    // Same element as operator().
    __host__ __device__ double& at(int i, int j) { return (*this)(i, j); }

    __host__ __device__ cumat4 operator+(cumat4 b) { return vect_detail::elementwise(*this, b, vect_detail::plus()); }
    __host__ __device__ cumat4 operator-(cumat4 b) { return vect_detail::elementwise(*this, b, vect_detail::minus()); }
    __host__ __device__ cumat4 operator*(double s) { return vect_detail::with_scalar(*this, s, vect_detail::times()); }
    // Every element divided by s (a true division).
    __host__ __device__ cumat4 operator/(double s)
    {
        return vect_detail::with_scalar(*this, s, vect_detail::divided_by());
    }

    // Column vector product: r_i accumulates (i,j)*v_j onto zero, j = 0..3.
    __host__ __device__ cuvect4 operator*(cuvect4 v) { return vect_detail::product_from_zero<4>(m, v); }

    // this * b, each element summed onto zero; b may be this matrix.
    __host__ __device__ cumat4 operator*(cumat4 b) { return vect_detail::product_from_zero(*this, b); }

    // New matrix with r(j,i) = this(i,j); this matrix is unchanged.
    __host__ __device__ cumat4 transpose() { return vect_detail::transposed(*this); }

    // The 24-term Leibniz expansion in its fixed order.
    __host__ __device__ double det() { return mat4_detail::det(m); }

    // minverse of a copy of this matrix: the zero matrix when nearly singular.
    __host__ __device__ cumat4 inverse();
};
static_assert(std::is_trivially_copyable_v<cumat4>, "cumat4 is passed to kernels by value, which copies it bitwise");

// ---- free functions -----------------------------------------------------------

// The inverse of a, each element its cofactor divided (truly) by det; the zero
// matrix when det*det <= 1e-30 or det is NaN. The threshold is absolute: it
// does not scale with the elements, so 1e-4 times the identity counts as
// singular.
//
// Registers: the sixteen cofactors are all formed before the first division,
// so the divisions' temporaries are not live alongside the minors' products;
// each element is still one rounded cofactor and one true division, the same
// values either way. A kernel whose threads call minverse (load, invert,
// store) compiles to 144 registers a thread for sm_75 and sm_80 and 126 for
// sm_90 (ptxas, CUDA 13; 160 on all three when each division followed its
// cofactor). A block holds at most 65,536 registers, so the largest block that
// launches is 448 threads for sm_75 and sm_80 (14 warps of 32 x 144) and 512
// for sm_90; 512 threads (tovcu_defnthreads) fail on sm_75 and sm_80 with
// cudaErrorLaunchOutOfResources. Declaring the kernel __launch_bounds__(512)
// makes ptxas fit it in 128 registers, without spills, on all three. Other
// work in the same kernel adds registers: check with nvcc -Xptxas -v.
//
// On a GPU, det's and the cofactors' products may be fused into multiply-adds
// (nvcc's default), rounding once where the host rounds twice; results may
// then differ from the host's in the last bits, and a determinant that the
// host computes as exactly 0 (zero matrix) can come out tiny but with
// d*d > 1e-30 on the device, which then returns huge finite elements.
__host__ __device__ inline cumat4 minverse(cumat4 a)
{
    cumat4 r;
    const double d = mat4_detail::det(a.m);
    if (d * d > 1e-30) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[i + 4 * j] = mat4_detail::cofactor(a.m, j, i);
        for (int k = 0; k < 16; ++k) r.m[k] = r.m[k] / d;
    }
    return r;
}

__host__ __device__ inline cumat4 cumat4::inverse()
{
    const cumat4 copy = *this;
    return minverse(copy);
}

// ((a.x*b.x + a.y*b.y) + a.z*b.z) + a.w*b.w.
__host__ __device__ inline double cuvect4_dot(cuvect4 a, cuvect4 b)
{
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

// Double-precision length, sqrt(cuvect4_dot(a, a)), with no scaling.
__host__ __device__ inline double cuvect4_norm(cuvect4 a) { return ::sqrt(cuvect4_dot(a, a)); }

// a divided by its length; the zero vector when the length is zero or NaN.
__host__ __device__ inline cuvect4 cuvect4_normalize(cuvect4 a)
{
    cuvect4 r;
    const double n = cuvect4_norm(a);
    if (n > 0.0) r = a / n;
    return r;
}

// Projection of a onto the direction of b; zero when b has zero length.
__host__ __device__ inline cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b)
{
    cuvect4 u = cuvect4_normalize(b);
    const double s = cuvect4_dot(a, u);
    return u * s;
}

// Every component negated (a sign flip).
__host__ __device__ inline cuvect4 operator-(cuvect4 a) { return cuvect4(-a.x, -a.y, -a.z, -a.w); }

// Every element negated (a sign flip).
__host__ __device__ inline cumat4 operator-(cumat4 a) { return vect_detail::negated(a); }

}  // namespace zozerar
