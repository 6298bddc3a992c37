// The allowances of the 4-D host-and-kernel records that both precisions
// derive with the same formulas (see vect_agreement.hpp). T is the precision
// of the results; every bound is computed in double and stored as T.
#pragma once

#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>

namespace vect4_test {

// Length: a four-term sum, a root and a quotient (k = 6 covers them all).
// s = u . n(v): n(v) within gamma_6, one product and three additions more
// per term, so s within gamma_10 sum|u_j n_j|; then s n_i rounded once:
// within gamma_17 |n_i| sum|u_j n_j| on each side.
template <typename T, typename V>
void unit_and_projection_allowances(const V& u, const V& v, const V& host_unit, V& unit, V& projected)
{
    using rezirave2_test::relative_allowance;
    for (int i = 0; i < 4; ++i) unit[i] = static_cast<T>(relative_allowance<T>(6, host_unit[i]));
    const double uu[4] = {u.x, u.y, u.z, u.w}, vv[4] = {v.x, v.y, v.z, v.w};
    const double lv = std::sqrt(vv[0] * vv[0] + vv[1] * vv[1] + vv[2] * vv[2] + vv[3] * vv[3]);
    if (lv > 0) {
        double s = 0;
        for (int j = 0; j < 4; ++j) s += std::fabs(uu[j] * vv[j] / lv);
        for (int i = 0; i < 4; ++i) projected[i] = static_cast<T>(relative_allowance<T>(17, vv[i] / lv * s));
    }
}

// u . v: four products summed.
template <typename T, typename V>
T dot_allowance(const V& u, const V& v)
{
    const double ux = u.x, uy = u.y, uz = u.z, uw = u.w;
    return static_cast<T>(rezirave2_test::terms_allowance<T>({ux * v.x, uy * v.y, uz * v.z, uw * v.w}));
}

// Element (i, k) of x y: four products summed.
template <typename T, typename M>
double product_allowance(const M& x, const M& y, int i, int k)
{
    const auto* yk = y.m + 4 * k;
    const double x0 = x.m[i], x1 = x.m[i + 4], x2 = x.m[i + 8], x3 = x.m[i + 12];
    return rezirave2_test::terms_allowance<T>({x0 * yk[0], x1 * yk[1], x2 * yk[2], x3 * yk[3]});
}

// a v, each component four products summed.
template <typename T, typename M, typename V>
V matrix_vector_allowances(const M& a, const V& v)
{
    V r;
    for (int i = 0; i < 4; ++i) {
        const double a0 = a.m[i], a1 = a.m[i + 4], a2 = a.m[i + 8], a3 = a.m[i + 12];
        r[i] = static_cast<T>(rezirave2_test::terms_allowance<T>({a0 * v.x, a1 * v.y, a2 * v.z, a3 * v.w}));
    }
    return r;
}

// One side's error of det(m): 24 terms of three products each, accumulated
// in 23 additions, at most 26 roundings per term, out of the sum of their
// magnitudes, the permanent of |m|.
template <typename T, typename M>
double det_error(const M& m)
{
    return rezirave2_test::sum_allowance<T>(26, rezirave2_test::abs_permanent(m.m, 4)) / 2;
}

// Element (i,j) of the inverse of m is cofactor(j,i) over the determinant,
// with `roundings` roundings after the cofactor, which has six terms of two
// products each in five additions (within gamma_7 of the permanent of
// |minor|). Nothing is written where `accepts(det)` is false: the tests'
// cases below the inverse's threshold have a single non-zero term or integer
// elements, whose determinant is exact on both sides.
template <typename T, typename M, typename Accept>
void inverse_allowances(const M& m, Accept accepts, int roundings, M& out)
{
    using rezirave2_test::laplace_det;
    const double d = static_cast<double>(laplace_det(m.m, 4));
    if (!accepts(d)) return;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            rezirave2_test::element_of<M> minor[9];
            rezirave2_test::minor_of(m.m, j, i, minor);
            const double cof = ((i + j) % 2 == 0 ? 1 : -1) * static_cast<double>(laplace_det(minor, 3));
            const double cof_err = rezirave2_test::sum_allowance<T>(7, rezirave2_test::abs_permanent(minor, 3)) / 2;
            out.m[i + 4 * j] =
                static_cast<T>(rezirave2_test::quotient_allowance<T>(cof, cof_err, d, det_error<T>(m), roundings));
        }
}

}  // namespace vect4_test
