// The allowances by which a kernel's 3-D results may differ from the host's
// (see vect_agreement.hpp), one record of allowances per record of results.
#pragma once

#include "vect3_test_support.hpp"

#include <cmath>
#include <limits>

namespace vect3_test {

// ---- host against kernel: exact results and bounded ones -------------------
//
// A kernel's result must be bit-identical to the host's (the host builds
// without contraction) wherever the device evaluates the same IEEE operations:
// copies, negations, single additions or multiplications, divisions,
// reciprocals and square roots (all correctly rounded by default). Where a
// product feeds an addition the device may fuse the two into one fused
// multiply-add: the compiler emits fma for some of them and leaves others as a
// multiplication and an addition without a rounding mode, which the assembler
// is still free to fuse (it does so for the cross product). Those results get
// an allowance; so do results that use sinf and cosf, which the device's math
// library computes within 2 ulp, not correctly rounded.
//
// A record of allowances has the type of the results it bounds: 0 asks for
// identical values, a positive element for |kernel - host| <= allowance
// (non-finite values must still be matched exactly); expect_agree_within
// applies it.

constexpr double eps_float = std::numeric_limits<float>::epsilon();

// The allowance for a sum of products that each side evaluates with at most
// `roundings` roundings, fused or not. Every partial value is at most
// `magnitude` (the sum of the magnitudes of the products), so each rounding
// is off by at most eps/2 times it and each side is within roundings * eps/2
// * magnitude of the exact value (to first order; one more rounding covers the
// rest): the two differ by at most (roundings + 1) * eps * magnitude. A few of
// the smallest subnormals cover a product that underflows on one side only.
template <typename T>
T fused_allowance(double magnitude, int roundings)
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

// Allowances for the inverse of m: adjugate over the determinant d (the host's),
// the determinant rounded at most `det_roundings` times, each adjugate element
// (two products and a difference) 3 times. With |d'| >= |d| - dd the quotient
// moves by at most (dadj + |inv| dd) / (|d| - dd); the final division (or
// reciprocal and product) rounds at most twice on each side.
template <typename T>
void inverse_allowances(const T* m, double d, const T* inv, int det_roundings, T* out)
{
    const double dd = fused_allowance<T>(det_magnitude(m), det_roundings);
    double adj[9];
    adjugate_magnitudes(m, adj);
    if (!(std::fabs(d) > 2 * dd)) ADD_FAILURE() << "determinant " << d << " too close to 0 for an allowance";
    for (int k = 0; k < 9; ++k) {
        const double dadj = fused_allowance<T>(adj[k], 3), q = std::fabs(static_cast<double>(inv[k]));
        out[k] = static_cast<T>((dadj + q * dd) / (std::fabs(d) - dd) + 2 * std::numeric_limits<T>::epsilon() * q);
    }
}

// Allowances of the results of VectorArithmetic: sums, differences, products and
// quotients by the scalar are exact; each element of the cross product is two
// products and a difference (3 roundings), the dot product three products
// and two sums (5).
template <typename P>
VectorResults<P> vector_allowances(const VectorPair<P>& in)
{
    using T = typename P::T;
    const auto a = abs_vector(in.a), b = abs_vector(in.b);
    VectorResults<P> r;
    r.cross = typename P::V(fused_allowance<T>(a.y * b.z + a.z * b.y, 3), fused_allowance<T>(a.z * b.x + a.x * b.z, 3),
                            fused_allowance<T>(a.x * b.y + a.y * b.x, 3));
    r.dot = fused_allowance<T>(P::dot(a, b), 5);
    return r;
}

// Allowances of the results of Lengths, from the host's results `want`.
// The sum of squares (positive terms, so its magnitude is itself) differs by
// at most 6 eps of its own precision; the double family rounds it to float,
// which may then differ by one float ulp. The float root halves that relative
// difference and rounds once on each side: the lengths differ by less than
// 4 float eps relative, and the unit vector's elements, one correctly
// rounded division by the length, by less than 5. The projection u (b . u)
// moves by 5 float eps times D = sum |b_j u_j| through u, by the dot
// product's fused allowance (5 roundings, 6 eps D) and by one product on each
// side: below (10 eps_float + 7 eps) |u_i| D.
template <typename P>
LengthResults<P> length_allowances(const VectorPair<P>& in, const LengthResults<P>& want)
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

// Allowances of the results of MatrixArithmetic, from the host's results `want`.
// Exact: sums, differences, scaling, division by the scalar (a division, or
// one reciprocal and a product), negation, transposition, both Hodge duals
// (a difference, then halving). Bounded: the matrix products (three products
// and two sums per element), M v (the same), the determinant (twelve products
// and six sums) and the inverse.
template <typename P>
MatrixResults<P> matrix_allowances(const MatrixPair<P>& in, const MatrixResults<P>& want)
{
    using T = typename P::T;
    using M = typename P::M;
    const M a = abs_matrix(in.a), ab = a * abs_matrix(in.b), aa = a * a;
    const auto av = a * abs_vector(in.v);
    MatrixResults<P> r;
    for (int k = 0; k < 9; ++k) {
        r.product.m[k] = r.product_eq.m[k] = fused_allowance<T>(ab.m[k], 5);
        r.square.m[k] = fused_allowance<T>(aa.m[k], 5);
    }
    r.mv = typename P::V(fused_allowance<T>(av.x, 5), fused_allowance<T>(av.y, 5), fused_allowance<T>(av.z, 5));
    r.det = fused_allowance<T>(det_magnitude(in.a.m), 18);
    inverse_allowances(in.a.m, want.det, want.inverse.m, 18, r.inverse.m);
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
    for (int k = 0; k < 9; ++k)
        r.m[k] = static_cast<typename P::T>(s * h.m[k] + (1 + c) * h2.m[k] + (k % 4 == 0 ? 1 : 0));
    return r;
}

// A rotation, host against kernel. The device's sinf and cosf are within
// 2 ulp and the host's within 1, so s and c differ by at most 3 float eps
// relative; the unit axis by 5 (see length_allowances), so s H_k by 8; H2 by
// twice 5 plus its own products (at most 6 roundings, 7 eps), 17; c H2 by
// 20. The final combination rounds at most 6 times on each side (7 eps S_k).
// So the elements differ by at most 27 float eps times S_k; 28 is used.
// Elements with H_k and H2_k both zero are exactly I_k: every product in
// them is an exact zero.
template <typename P>
typename P::M rotation_allowance(const AxisAngle<P>& in)
{
    using T = typename P::T;
    const typename P::M h = hodge_dual(P::normalize(in.axis)), h2 = h * h, mag = rotation_magnitudes(in);
    typename P::M r;
    for (int k = 0; k < 9; ++k) r.m[k] = h.m[k] == 0 && h2.m[k] == 0 ? T(0) : static_cast<T>(28 * eps_float * mag.m[k]);
    return r;
}

// Allowances of the results of RotationRoundTrip. The transpose moves the
// rotation's allowances; the inverse of a rotation R + dR is R^T - R^T dR R^T to
// first order, whose elements move by at most the sum of all of dR's allowances
// (R's elements are at most 1 in magnitude), plus the inverse's own
// arithmetic (inverse_allowances with the host's rotation and its determinant, 1).
template <typename P>
RotationResults<P> rotation_allowances(const AxisAngle<P>& in, const RotationResults<P>& want)
{
    using T = typename P::T;
    RotationResults<P> r;
    r.rotation = rotation_allowance(in);
    r.transposed = r.rotation.transpose();
    double total = 0;
    for (T e : r.rotation.m) total += e;
    inverse_allowances(want.rotation.m, static_cast<double>(want.rotation.det()), want.inverse.m, 18, r.inverse.m);
    // An exact identity (total 0) has an exact inverse.
    for (T& e : r.inverse.m) e = total == 0 ? T(0) : static_cast<T>(e + total);
    return r;
}

}  // namespace vect3_test
