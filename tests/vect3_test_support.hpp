// Helpers of the tests of the 3-D vector modules: the two precisions as
// traits, fixtures, the functors that run the same code on the host and in a
// kernel, and the check of the self-tests' output. The shared vocabulary is
// vect_checks.hpp and vect_agreement.hpp; the allowances of the 3-D results
// are vect3_allowances.hpp. The typed suites built on them are
// vect3_family_cases.hpp, vect3_geometry_cases.hpp and mat3_flat_cases.hpp.
#pragma once

#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect3f_legacy.hpp"
#include "test_support.hpp"
#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vect3_test {

using rezirave2_test::close;
using rezirave2_test::close_within;
using rezirave2_test::element_of;
using rezirave2_test::elements_close;
using rezirave2_test::expect_host_and_kernel_agree;
using rezirave2_test::identical;
using rezirave2_test::matrix_is;
using rezirave2_test::on_host_and_in_kernel;
using rezirave2_test::storage_is;
using rezirave2_test::text;
using rezirave2_test::vector_is;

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
