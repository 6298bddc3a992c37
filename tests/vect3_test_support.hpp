// Helpers of the tests of the 3-D vector modules: the two precisions as
// traits, exact and tolerant comparisons, fixtures, the functors that run the
// same code on the host and in a kernel, and the check of the self-tests'
// output. The typed suites built on them are vect3_family_cases.hpp and
// mat3_flat_cases.hpp.
#pragma once

#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect3f_legacy.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace vect3_test {

using rezirave2_test::identical;

// ---- the two precisions ----------------------------------------------------

// Tolerances: `identity_tol` bounds M * inverse(M) - I for the
// well-conditioned fixtures; `rotation_tol` bounds a rotation against the
// formula evaluated in double, as rotations carry single-precision sines in
// both families. How far a kernel's result may be from the host's is bounded
// per result (agreement bounds, below).
struct Double3 {
    using T = double;
    using V = zozerar::cuvect3;
    using M = zozerar::cumat3;
    static constexpr double identity_tol = 1e-13;
    static constexpr double rotation_tol = 1e-6;
    __host__ __device__ static T dot(const V& a, const V& b) { return zozerar::cuvect3_dot(a, b); }
    __host__ __device__ static V cross(const V& a, const V& b) { return zozerar::cuvect3_cross(a, b); }
    __host__ __device__ static T norm(const V& a) { return zozerar::cuvect3_norm(a); }
    __host__ __device__ static V normalize(const V& a) { return zozerar::cuvect3_normalize(a); }
    __host__ __device__ static V proj(const V& a, const V& b) { return zozerar::cuvect3_proj(a, b); }
    __host__ __device__ static M eye() { return zozerar::cumat3_eye(); }
    __host__ __device__ static M zeros() { return zozerar::cumat3_zeros(); }
};

struct Float3 {
    using T = float;
    using V = zozerar::cuvect3f;
    using M = zozerar::cumat3f;
    static constexpr double identity_tol = 1e-5;
    static constexpr double rotation_tol = 1e-5;
    __host__ __device__ static T dot(const V& a, const V& b) { return zozerar::cuvect3f_dot(a, b); }
    __host__ __device__ static V cross(const V& a, const V& b) { return zozerar::cuvect3f_cross(a, b); }
    __host__ __device__ static T norm(const V& a) { return zozerar::cuvect3f_norm(a); }
    __host__ __device__ static V normalize(const V& a) { return zozerar::cuvect3f_normalize(a); }
    __host__ __device__ static V proj(const V& a, const V& b) { return zozerar::cuvect3f_proj(a, b); }
    __host__ __device__ static M eye() { return zozerar::cumat3f_eye(); }
    __host__ __device__ static M zeros() { return zozerar::cumat3f_zeros(); }
};

// ---- comparisons -------------------------------------------------------------

template <typename T>
std::string text(T v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    return buf;
}

// Within tol * (1 + |want|) of want; tol == 0 asks for identical values.
template <typename T>
bool close(T got, T want, double tol)
{
    if (tol == 0 || std::isnan(want) || std::isinf(want)) return identical(got, want);
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <= tol * (1 + std::fabs(static_cast<double>(want)));
}

// Within an absolute bound of want; bound 0, or a non-finite want, asks for
// identical values.
template <typename T>
bool close_within(T got, T want, double bound)
{
    if (bound == 0 || !std::isfinite(want)) return identical(got, want);
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <= bound;
}

template <typename T>
testing::AssertionResult elements_close(const T* got, const T* want, int n, double tol)
{
    for (int k = 0; k < n; ++k)
        if (!close(got[k], want[k], tol))
            return testing::AssertionFailure() << "element " << k << ": got " << text(got[k]) << ", want " << text(want[k]);
    return testing::AssertionSuccess();
}

// Nine elements against nine values in storage order (m[0] to m[8]).
template <typename T>
testing::AssertionResult storage_is(const T (&got)[9], const std::vector<T>& want, double tol = 0)
{
    return elements_close(got, want.data(), 9, tol);
}

template <typename M>
testing::AssertionResult matrix_is(const M& got, const M& want, double tol = 0)
{
    return elements_close(got.m, want.m, 9, tol);
}

template <typename V>
using element_of = std::remove_reference_t<decltype(std::declval<V&>().x)>;

template <typename V>
testing::AssertionResult vector_is(const V& got, element_of<V> x, element_of<V> y, element_of<V> z, double tol = 0)
{
    const element_of<V> g[3] = {got.x, got.y, got.z};
    const element_of<V> w[3] = {x, y, z};
    return elements_close(g, w, 3, tol);
}

// Checks f's results on the host, then f on the same inputs inside a kernel
// (`check` learns which through its second argument). Where no GPU can run
// kernels the test is marked skipped once its host half has run.
template <typename Out, typename In, typename F, typename Check>
void on_host_and_in_kernel(F f, const std::vector<In>& inputs, Check check)
{
    {
        SCOPED_TRACE("on the host");
        check(rezirave2_test::run_on_host<Out>(f, inputs), false);
    }
    if (!rezirave2_test::gpu_available()) GTEST_SKIP() << "the kernel half needs a CUDA device; none is present";
    SCOPED_TRACE("inside a kernel");
    check(rezirave2_test::run_on_device<Out>(f, inputs), true);
}

// ---- fixtures ----------------------------------------------------------------

// Rows (1,2,3), (4,5,6), (7,8,10): det -3, integer products, inverse rows
// (-2/3, -4/3, 1), (-2/3, 11/3, -2), (1, -2, 1).
template <typename M>
M matrix_a()
{
    return M(1, 2, 3, 4, 5, 6, 7, 8, 10);
}

// Rows (2,0,1), (1,3,0), (0,1,4).
template <typename M>
M matrix_b()
{
    return M(2, 0, 1, 1, 3, 0, 0, 1, 4);
}

// The singular matrix with rows (1,2,3), (4,5,6), (7,8,9).
template <typename M>
M matrix_singular()
{
    return M(1, 2, 3, 4, 5, 6, 7, 8, 9);
}

// Seeded random values: matrices in [-1, 1] plus 3 I (diagonally dominant, so
// well conditioned), vectors in [-2, 2], angles in [-pi, pi].
template <typename P>
struct RandomSource {
    using T = typename P::T;
    std::mt19937 gen;
    explicit RandomSource(unsigned seed) : gen(seed) {}
    T uniform(double lo, double hi) { return static_cast<T>(std::uniform_real_distribution<double>(lo, hi)(gen)); }
    typename P::M matrix()
    {
        typename P::M m;
        for (int k = 0; k < 9; ++k) m.m[k] = uniform(-1, 1) + (k % 4 == 0 ? T(3) : T(0));
        return m;
    }
    typename P::V vector() { return typename P::V(uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)); }
    T angle() { return uniform(-3.14159, 3.14159); }
};

// ---- functors run on the host and in kernels ---------------------------------

template <typename P>
struct VectorPair {
    typename P::V a, b;
    typename P::T s;
};

template <typename P>
struct VectorResults {
    typename P::V sum, diff, scaled, quotient, plus_eq, minus_eq, times_eq, div_eq, cross;
    typename P::T dot;
};

template <typename P>
struct VectorArithmetic {
    __host__ __device__ VectorResults<P> operator()(const VectorPair<P>& in) const
    {
        VectorResults<P> r;
        r.sum = in.a + in.b;
        r.diff = in.a - in.b;
        r.scaled = in.a * in.s;
        r.quotient = in.a / in.s;
        r.plus_eq = in.a;
        r.plus_eq += in.b;
        r.minus_eq = in.a;
        r.minus_eq -= in.b;
        r.times_eq = in.a;
        r.times_eq *= in.s;
        r.div_eq = in.a;
        r.div_eq /= in.s;
        r.cross = P::cross(in.a, in.b);
        r.dot = P::dot(in.a, in.b);
        return r;
    }
};

template <typename P>
struct LengthResults {
    typename P::T norm;
    typename P::V unit, proj;
};

// Norm and normalisation of a, and the projection of b onto a.
template <typename P>
struct Lengths {
    __host__ __device__ LengthResults<P> operator()(const VectorPair<P>& in) const
    {
        LengthResults<P> r;
        r.norm = P::norm(in.a);
        r.unit = P::normalize(in.a);
        r.proj = P::proj(in.b, in.a);
        return r;
    }
};

template <typename P>
struct MatrixPair {
    typename P::M a, b;
    typename P::V v;
    typename P::T s;
};

template <typename P>
struct MatrixResults {
    typename P::M sum, diff, scaled, quotient, neg, product, transposed, inverse, hodge;
    typename P::M plus_eq, minus_eq, times_eq, div_eq, product_eq, square;
    typename P::V mv, hodge_vec;
    typename P::T det;
};

template <typename P>
struct MatrixArithmetic {
    __host__ __device__ MatrixResults<P> operator()(const MatrixPair<P>& in) const
    {
        MatrixResults<P> r;
        r.sum = in.a + in.b;
        r.diff = in.a - in.b;
        r.scaled = in.a * in.s;
        r.quotient = in.a / in.s;
        r.neg = -in.a;
        r.product = in.a * in.b;
        r.transposed = in.a.transpose();
        r.inverse = in.a.inverse();
        r.hodge = hodge_dual(in.v);
        r.plus_eq = in.a;
        r.plus_eq += in.b;
        r.minus_eq = in.a;
        r.minus_eq -= in.b;
        r.times_eq = in.a;
        r.times_eq *= in.s;
        r.div_eq = in.a;
        r.div_eq /= in.s;
        r.product_eq = in.a;
        r.product_eq *= in.b;
        r.square = in.a;
        r.square *= r.square;
        r.mv = in.a * in.v;
        r.hodge_vec = hodge_dual(in.a);
        r.det = in.a.det();
        return r;
    }
};

template <typename P>
struct AxisAngle {
    typename P::V axis;
    typename P::T theta;
};

template <typename P>
struct RotationResults {
    typename P::M rotation, inverse, transposed;
};

// The rotation, its inverse and its transpose, which should agree.
template <typename P>
struct RotationRoundTrip {
    __host__ __device__ RotationResults<P> operator()(const AxisAngle<P>& in) const
    {
        RotationResults<P> r;
        r.rotation = rotmat_from_axisangle(in.axis, in.theta);
        r.inverse = r.rotation.inverse();
        r.transposed = r.rotation.transpose();
        return r;
    }
};

// Default-constructed values, and the identity built from the zero matrix.
template <typename P>
struct Defaults {
    __host__ __device__ MatrixPair<P> operator()(const int&) const
    {
        MatrixPair<P> r;
        r.b = P::zeros();
        r.b += P::eye();
        r.s = 0;
        return r;
    }
};

// Elements written through every out-of-range accessor of a matrix and a vector.
template <typename P>
struct FallbackWrites {
    __host__ __device__ MatrixPair<P> operator()(const int& index) const
    {
        MatrixPair<P> r;
        r.a(index, 0) += 1;
        r.a(0, index) += 10;
        r.a.at(index, 1) += 100;
        r.a.at(2, index) += 1000;
        r.a[index * 3] += 10000;
        r.v[index] += 1;
        r.s = 0;
        return r;
    }
};

// The fields of a result struct made only of T, in order.
template <typename T, typename R>
std::vector<T> scalars_of(const R& r)
{
    static_assert(sizeof(R) % sizeof(T) == 0 && std::is_trivially_copyable<R>::value, "a struct of T only");
    std::vector<T> out(sizeof(R) / sizeof(T));
    std::memcpy(out.data(), &r, sizeof(R));
    return out;
}

// ---- host against kernel: exact results and bounded ones ---------------------
//
// A kernel's result must be bit-identical to the host's (the host builds
// without contraction) wherever the device evaluates the same IEEE operations:
// copies, negations, single additions or multiplications, divisions,
// reciprocals and square roots (all correctly rounded by default). Where a
// product feeds an addition the device may fuse the two into one fused
// multiply-add: the compiler emits fma for some of them and leaves others as a
// multiplication and an addition without a rounding mode, which the assembler
// is still free to fuse (it does so for the cross product). Those results get
// a bound; so do results that use sinf and cosf, which the device's math
// library computes within 2 ulp, not correctly rounded.
//
// A bounds record has the type of the results it bounds: 0 asks for identical
// values, a positive element for |kernel - host| <= bound (non-finite host
// values must still be matched exactly).

constexpr double eps_float = std::numeric_limits<float>::epsilon();

// The bound for a sum of products that each side evaluates with at most
// `roundings` roundings, fused or not. Every partial value is at most
// `magnitude` (the sum of the magnitudes of the products), so each rounding
// is off by at most eps/2 times it and each side is within roundings * eps/2
// * magnitude of the exact value (to first order; one more rounding covers the
// rest): the two differ by at most (roundings + 1) * eps * magnitude. A few of
// the smallest subnormals cover a product that underflows on one side only.
template <typename T>
T fused_bound(double magnitude, int roundings)
{
    return static_cast<T>((roundings + 1) * std::numeric_limits<T>::epsilon() * magnitude +
                          roundings * static_cast<double>(std::numeric_limits<T>::denorm_min()));
}

// |v| and |M| element by element, so that products of them give the sums of
// the magnitudes of the terms of the corresponding products.
template <typename V>
V abs_vector(const V& v)
{
    return V(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
}

template <typename M>
M abs_matrix(const M& a)
{
    M r;
    for (int k = 0; k < 9; ++k) r.m[k] = std::fabs(a.m[k]);
    return r;
}

// The six products of the determinant, summed in magnitude.
template <typename T>
double det_magnitude(const T* m)
{
    const double a[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    return std::fabs(a[0] * a[4] * a[8]) + std::fabs(a[3] * a[7] * a[2]) + std::fabs(a[6] * a[1] * a[5]) +
           std::fabs(a[4] * a[2] * a[6]) + std::fabs(a[7] * a[5] * a[0]) + std::fabs(a[8] * a[1] * a[3]);
}

// The two products of each element of the adjugate (transposed cofactors),
// summed in magnitude.
template <typename T>
void adjugate_magnitudes(const T* m, double* r)
{
    const auto p = [m](int i, int j, int k, int l) {
        return std::fabs(static_cast<double>(m[i]) * m[j]) + std::fabs(static_cast<double>(m[k]) * m[l]);
    };
    r[0] = p(4, 8, 7, 5);
    r[1] = p(1, 8, 7, 2);
    r[2] = p(1, 5, 4, 2);
    r[3] = p(3, 8, 6, 5);
    r[4] = p(0, 8, 6, 2);
    r[5] = p(0, 5, 3, 2);
    r[6] = p(3, 7, 6, 4);
    r[7] = p(0, 7, 6, 1);
    r[8] = p(0, 4, 3, 1);
}

// Bounds for the inverse of m: adjugate over the determinant d (the host's),
// the determinant rounded at most `det_roundings` times, each adjugate element
// (two products and a difference) 3 times. With |d'| >= |d| - dd the quotient
// moves by at most (dadj + |inv| dd) / (|d| - dd); the final division (or
// reciprocal and product) rounds at most twice on each side.
template <typename T>
void inverse_bounds(const T* m, double d, const T* inv, int det_roundings, T* out)
{
    const double dd = fused_bound<T>(det_magnitude(m), det_roundings);
    double adj[9];
    adjugate_magnitudes(m, adj);
    if (!(std::fabs(d) > 2 * dd)) ADD_FAILURE() << "determinant " << d << " too close to 0 for a bound";
    for (int k = 0; k < 9; ++k) {
        const double dadj = fused_bound<T>(adj[k], 3), q = std::fabs(static_cast<double>(inv[k]));
        out[k] = static_cast<T>((dadj + q * dd) / (std::fabs(d) - dd) + 2 * std::numeric_limits<T>::epsilon() * q);
    }
}

// Bounds of the results of VectorArithmetic: sums, differences, products and
// quotients by the scalar are exact; each element of the cross product is two
// products and a difference (3 roundings), the dot product three products
// and two sums (5).
template <typename P>
VectorResults<P> vector_bounds(const VectorPair<P>& in)
{
    using T = typename P::T;
    const auto a = abs_vector(in.a), b = abs_vector(in.b);
    VectorResults<P> r;
    r.cross = typename P::V(fused_bound<T>(a.y * b.z + a.z * b.y, 3), fused_bound<T>(a.z * b.x + a.x * b.z, 3),
                            fused_bound<T>(a.x * b.y + a.y * b.x, 3));
    r.dot = fused_bound<T>(P::dot(a, b), 5);
    return r;
}

// Bounds of the results of Lengths, from the host's results `want`.
// The sum of squares (positive terms, so its magnitude is itself) differs by
// at most 6 eps of its own precision; the double family rounds it to float,
// which may then differ by one float ulp. The float root halves that relative
// difference and rounds once on each side: the lengths differ by less than
// 4 float eps relative, and the unit vector's elements, one correctly
// rounded division by the length, by less than 5. The projection u (b . u)
// moves by 5 float eps times D = sum |b_j u_j| through u, by the dot
// product's fused bound (5 roundings, 6 eps D) and by one product on each
// side: below (10 eps_float + 7 eps) |u_i| D.
template <typename P>
LengthResults<P> length_bounds(const VectorPair<P>& in, const LengthResults<P>& want)
{
    using T = typename P::T;
    using V = typename P::V;
    const double eps = std::numeric_limits<T>::epsilon();
    LengthResults<P> r;
    r.norm = static_cast<T>(4 * eps_float * std::fabs(want.norm));
    const V u = abs_vector(want.unit);
    r.unit = V(static_cast<T>(5 * eps_float * u.x), static_cast<T>(5 * eps_float * u.y),
               static_cast<T>(5 * eps_float * u.z));
    const double d = P::dot(abs_vector(in.b), u), f = (10 * eps_float + 7 * eps) * d;
    r.proj = V(static_cast<T>(f * u.x), static_cast<T>(f * u.y), static_cast<T>(f * u.z));
    return r;
}

// Bounds of the results of MatrixArithmetic, from the host's results `want`.
// Exact: sums, differences, scaling, division by the scalar (a division, or
// one reciprocal and a product), negation, transposition, both Hodge duals
// (a difference, then halving). Bounded: the matrix products (three products
// and two sums per element), M v (the same), the determinant (twelve products
// and six sums) and the inverse.
template <typename P>
MatrixResults<P> matrix_bounds(const MatrixPair<P>& in, const MatrixResults<P>& want)
{
    using T = typename P::T;
    using M = typename P::M;
    const M a = abs_matrix(in.a), ab = a * abs_matrix(in.b), aa = a * a;
    const auto av = a * abs_vector(in.v);
    MatrixResults<P> r;
    for (int k = 0; k < 9; ++k) {
        r.product.m[k] = r.product_eq.m[k] = fused_bound<T>(ab.m[k], 5);
        r.square.m[k] = fused_bound<T>(aa.m[k], 5);
    }
    r.mv = typename P::V(fused_bound<T>(av.x, 5), fused_bound<T>(av.y, 5), fused_bound<T>(av.z, 5));
    r.det = fused_bound<T>(det_magnitude(in.a.m), 18);
    inverse_bounds(in.a.m, want.det, want.inverse.m, 18, r.inverse.m);
    return r;
}

// For a rotation built from the axis and angle `in`, element k is
// I_k + s H_k + (1 - c) H2_k, with s, c the float sine and cosine, H the
// Hodge matrix of the unit axis and H2 = H H. Its magnitude S_k is
// |s H_k| + (1 + |c|) |H|^2_k + I_k, the sum of the magnitudes of its terms.
template <typename P>
typename P::M rotation_magnitudes(const AxisAngle<P>& in)
{
    using M = typename P::M;
    const float t = static_cast<float>(in.theta);
    const double s = std::fabs(std::sin(t)), c = std::fabs(std::cos(t));
    const M h = abs_matrix(hodge_dual(P::normalize(in.axis))), h2 = h * h;
    M r;
    for (int k = 0; k < 9; ++k) r.m[k] = static_cast<typename P::T>(s * h.m[k] + (1 + c) * h2.m[k] + (k % 4 == 0 ? 1 : 0));
    return r;
}

// A rotation, host against kernel. The device's sinf and cosf are within
// 2 ulp and the host's within 1, so s and c differ by at most 3 float eps
// relative; the unit axis by 5 (see length_bounds), so s H_k by 8; H2 by
// twice 5 plus its own products (at most 6 roundings, 7 eps), 17; c H2 by
// 20. The final combination rounds at most 6 times on each side (7 eps S_k).
// So the elements differ by at most 27 float eps times S_k; 28 is used.
// Elements with H_k and H2_k both zero are exactly I_k: every product in
// them is an exact zero.
template <typename P>
typename P::M rotation_bound(const AxisAngle<P>& in)
{
    using T = typename P::T;
    const typename P::M h = hodge_dual(P::normalize(in.axis)), h2 = h * h, mag = rotation_magnitudes(in);
    typename P::M r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = h.m[k] == 0 && h2.m[k] == 0 ? T(0) : static_cast<T>(28 * eps_float * mag.m[k]);
    return r;
}

// Bounds of the results of RotationRoundTrip. The transpose moves the
// rotation's bounds; the inverse of a rotation R + dR is R^T - R^T dR R^T to
// first order, whose elements move by at most the sum of all of dR's bounds
// (R's elements are at most 1 in magnitude), plus the inverse's own
// arithmetic (inverse_bounds with the host's rotation and its determinant, 1).
template <typename P>
RotationResults<P> rotation_bounds(const AxisAngle<P>& in, const RotationResults<P>& want)
{
    using T = typename P::T;
    RotationResults<P> r;
    r.rotation = rotation_bound(in);
    r.transposed = r.rotation.transpose();
    double total = 0;
    for (T e : r.rotation.m) total += e;
    inverse_bounds(want.rotation.m, static_cast<double>(want.rotation.det()), want.inverse.m, 18, r.inverse.m);
    // An exact identity (total 0) has an exact inverse.
    for (T& e : r.inverse.m) e = total == 0 ? T(0) : static_cast<T>(e + total);
    return r;
}

// got[i] against want[i], field by field, with bounds[i] as above.
template <typename T, typename R>
void expect_agreement(const std::vector<R>& got, const std::vector<R>& want, const std::vector<R>& bounds)
{
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(bounds.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::vector<T> g = scalars_of<T>(got[i]), w = scalars_of<T>(want[i]), b = scalars_of<T>(bounds[i]);
        for (std::size_t k = 0; k < g.size(); ++k) {
            const bool exact = b[k] == 0 || !std::isfinite(w[k]);
            EXPECT_TRUE(close_within(g[k], w[k], b[k])) << "input " << i << ", scalar " << k << " of the record: kernel " << text(g[k]) << ", host "
                            << text(w[k]) << (exact ? ", must be identical" : ", bound " + text(b[k]));
        }
    }
}

// Runs f on the host and in a kernel and compares the two with the bounds
// that `bounds(input, host result)` gives.
template <typename T, typename R, typename In, typename F, typename B>
void expect_host_and_kernel_within(F f, const std::vector<In>& inputs, B bounds)
{
    const std::vector<R> want = rezirave2_test::run_on_host<R>(f, inputs);
    std::vector<R> limits;
    for (std::size_t i = 0; i < inputs.size(); ++i) limits.push_back(bounds(inputs[i], want[i]));
    expect_agreement<T>(rezirave2_test::run_on_device<R>(f, inputs), want, limits);
}

// ---- the self-tests' output -------------------------------------------------

// Runs a self-test after srand(seed) and checks all of its lines. `scale`
// turns a rand() value into a matrix element as the self-test does.
template <typename P>
void check_selftest_output(void (*selftest)(), typename P::T (*scale)(int), unsigned seed)
{
    using T = typename P::T;
    std::srand(seed);
    T draws[9];
    for (T& d : draws) d = scale(std::rand());
    std::srand(seed);
    const std::vector<std::string> lines = rezirave2_test::lines_of(rezirave2_test::capture_stdout(selftest));
    ASSERT_EQ(lines.size(), 47u);
    EXPECT_EQ(lines[0], "3 dim vector and matrix functional tests on host side");

    // The nine draws fill the matrix row by row; mb is its inverse and mc
    // the product, which prints as the identity.
    const zozerar::cumat3 ma(draws[0], draws[1], draws[2], draws[3], draws[4], draws[5], draws[6], draws[7], draws[8]);
    const zozerar::cumat3 mb = ma.inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int k = 3 * i + j;
            char want[64];
            std::snprintf(want, sizeof want, "ma[%d,%d] = %1.3f", i, j, static_cast<double>(draws[k]));
            EXPECT_EQ(lines[static_cast<std::size_t>(1 + k)], want);
            int pi = -1, pj = -1;
            double value = 0;
            const std::string& inv = lines[static_cast<std::size_t>(10 + k)];
            ASSERT_EQ(std::sscanf(inv.c_str(), "mb[%d,%d] = %lf", &pi, &pj, &value), 3) << inv;
            EXPECT_EQ(pi * 3 + pj, k) << inv;
            EXPECT_NEAR(value, mb(i, j), 0.001 + 1e-4 * std::fabs(mb(i, j))) << inv;
            const std::string& id = lines[static_cast<std::size_t>(19 + k)];
            const std::string pos = "mc[" + std::to_string(i) + "," + std::to_string(j) + "] = ";
            if (i == j)
                EXPECT_EQ(id, pos + "1.000");
            else
                EXPECT_TRUE(id == pos + "0.000" || id == pos + "-0.000") << id;
        }
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(lines[static_cast<std::size_t>(28 + i)], "a[" + n + "] = 1.000, b[" + n + "] = 1.000");
    }

    const std::vector<std::string> fixed = {
        "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000",
        "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000",
        "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000",
        "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500",
        "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500",
        "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000",
        "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000",
        "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000",
        "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000",
        "c dot a = 0.000, c dot b = 0.000",
        "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732",
        "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577",
        "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577",
        "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577",
        "c dot a = 0.000, c dot b = 0.000",
        "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000",
    };
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(lines[31 + i], fixed[i]) << "line " << 31 + i;
}

}  // namespace vect3_test
