// Cases shared by the tests of the 3-D vector modules. The double and float
// families obey the same rules apart from a few stated differences, so the
// common behaviour is written once here as typed test suites; each module's
// test file instantiates them for its precision and adds what is its own.
//
//   Vect3Family - cuvect3/cumat3 and cuvect3f/cumat3f with their free functions
//   Mat3Flat    - the mat3f_* routines on plain nine-element arrays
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
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

namespace vect3_test {

// ---- the two precisions ----------------------------------------------------

// Tolerances: `kernel_tol` bounds, relative to 1 + |host value|, how far a
// kernel's result may drift where the device fuses a multiplication and an
// addition; `identity_tol` bounds M * inverse(M) - I for the well-conditioned
// fixtures; rotations carry single-precision sines in both families.
struct Double3 {
    using T = double;
    using V = zozerar::cuvect3;
    using M = zozerar::cumat3;
    // close() scales this by 1 + |want|: for a host value of 9 a kernel may be off by 1e-12 * 10 =
    // 1e-11.
    static constexpr double kernel_tol = 1e-12;
    static constexpr double identity_tol = 1e-13;
    // Close to eight float epsilons even for the double family, whose rotations use float sines
    // and cosines.
    static constexpr double rotation_tol = 1e-6;
    // Both specifiers are needed because the functors below call these wrappers on the host and
    // inside kernels.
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
    // About 84 float epsilons, applied in the same relative way as the double bound.
    static constexpr double kernel_tol = 1e-5;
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
    // The longest result is 24 characters (sign, 17 digits, point and an exponent such as e-308),
    // so 40 leaves room for the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    return buf;
}

// Identical values: the same bits (so +0 and -0 differ), or both NaN.
template <typename T>
bool same(T a, T b)
{
    // NaNs are settled before the byte comparison because two NaNs may carry different signs or
    // payloads.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Within tol * (1 + |want|) of want; tol == 0 asks for identical values.
template <typename T>
bool close(T got, T want, double tol)
{
    // Non-finite expectations are matched exactly: inf - inf is NaN, and the comparison below
    // would then reject even a correct infinity.
    if (tol == 0 || std::isnan(want) || std::isinf(want)) return same(got, want);
    // A NaN or infinite `got` against a finite `want` makes this comparison false, so it is
    // reported as a mismatch.
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <= tol * (1 + std::fabs(static_cast<double>(want)));
}

// Stops at the first mismatch and names its index. For a matrix, element k is row k % 3, column k
// / 3.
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
    // T is deduced from `got` alone, so a braced list of literals converts to the element type.
    // The list has to hold nine values, since nine are read through the pointer.
    return elements_close(got, want.data(), 9, tol);
}

template <typename M>
testing::AssertionResult matrix_is(const M& got, const M& want, double tol = 0)
{
    // Both sides have the same storage order, so comparing m against m compares element by
    // element.
    return elements_close(got.m, want.m, 9, tol);
}

template <typename V>
using element_of = std::remove_reference_t<decltype(std::declval<V&>().x)>;

// The element_of parameters are not deduced, so calls may pass int or double literals for a float
// vector. An integer -0 has no sign, though: a negative zero must be written -0.0 or -T(0).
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
        // The inner block ends this trace before the kernel half begins, so a failure message
        // names one half only.
        SCOPED_TRACE("on the host");
        check(rezirave2_test::run_on_host<Out>(f, inputs), false);
    }
    // GTEST_SKIP returns from this helper, not from the calling test: checks that a test makes
    // after the call still run without a GPU.
    if (!rezirave2_test::gpu_available()) GTEST_SKIP() << "the kernel half needs a CUDA device; none is present";
    SCOPED_TRACE("inside a kernel");
    // The same functor runs in both halves. The flag lets `check` loosen its tolerance where the
    // device may fuse operations.
    check(rezirave2_test::run_on_device<Out>(f, inputs), true);
}

// ---- fixtures ----------------------------------------------------------------

// Rows (1,2,3), (4,5,6), (7,8,10): det -3, integer products, inverse rows
// (-2/3, -4/3, 1), (-2/3, 11/3, -2), (1, -2, 1).
template <typename M>
M matrix_a()
{
    // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = 2 + 4 - 9 = -3. Small integers stay exact in
    // float, so tests can compare results bit for bit.
    return M(1, 2, 3, 4, 5, 6, 7, 8, 10);
}

// Rows (2,0,1), (1,3,0), (0,1,4).
template <typename M>
M matrix_b()
{
    // Does not commute with matrix_a: element (0, 0) of A B is 4 and that of B A is 9, so
    // exchanged operands show up.
    return M(2, 0, 1, 1, 3, 0, 0, 1, 4);
}

// The singular matrix with rows (1,2,3), (4,5,6), (7,8,9).
template <typename M>
M matrix_singular()
{
    // The determinant -3 + 12 - 9 is exactly 0 in both precisions, with no rounding residue.
    return M(1, 2, 3, 4, 5, 6, 7, 8, 9);
}

// Seeded random values: matrices in [-1, 1] plus 3 I (diagonally dominant, so
// well conditioned), vectors in [-2, 2], angles in [-pi, pi].
template <typename P>
struct RandomSource {
    using T = typename P::T;
    // Each draw advances this state, so a sample depends on the calls made before it; inserting a
    // draw changes the later fixtures.
    std::mt19937 gen;
    explicit RandomSource(unsigned seed) : gen(seed) {}
    // Drawn in double and then rounded to T, so both families consume the generator alike and see
    // the same samples up to rounding.
    T uniform(double lo, double hi) { return static_cast<T>(std::uniform_real_distribution<double>(lo, hi)(gen)); }
    typename P::M matrix()
    {
        typename P::M m;
        // k % 4 == 0 selects m[0], m[4] and m[8], the diagonal. It lies in [2, 4], while the two
        // other elements of a row add up to at most 2 in magnitude.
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
    // Made of T elements alone, as scalars_of requires. An index it reports divided by 3 gives the
    // vector: element 25 is cross.y, and dot is element 27.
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
        // The compound operators work on a copy of a, so they must reproduce the results of the
        // binary operators above.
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
    // In scalars_of order the norm is element 0, the unit vector 1 to 3 and the projection 4 to 6.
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
        // The second argument is the direction, so a case that wants to project onto a vector puts
        // that vector in `a`.
        r.proj = P::proj(in.b, in.a);
        return r;
    }
};

template <typename P>
struct MatrixPair {
    // Serves as the input of MatrixArithmetic and also as the result record of Defaults and
    // FallbackWrites.
    typename P::M a, b;
    typename P::V v;
    typename P::T s;
};

template <typename P>
struct MatrixResults {
    // Fifteen matrices come first, so a reported index divided by 9 names the matrix: element 65
    // is inverse.m[2]. mv starts at 135, hodge_vec at 138, and det is 141.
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
        // A vector argument gives the matrix form; further down the same name applied to a matrix
        // gives the vector form.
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
        // Operand and target are the same object, so the product is right only if the old elements
        // are kept until the last one is computed.
        r.square *= r.square;
        r.mv = in.a * in.v;
        r.hodge_vec = hodge_dual(in.a);
        r.det = in.a.det();
        return r;
    }
};

template <typename P>
struct AxisAngle {
    // The axis need not have unit length; the tests pass longer, zero and NaN axes on purpose.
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
        // Both come from the computed rotation, so their difference shows how far that matrix is
        // from orthogonal.
        r.inverse = r.rotation.inverse();
        r.transposed = r.rotation.transpose();
        return r;
    }
};

// Default-constructed values, and the identity built from the zero matrix.
template <typename P>
struct Defaults {
    // The argument is unused; a single dummy input makes the functor run once.
    __host__ __device__ MatrixPair<P> operator()(const int&) const
    {
        // r.a and r.v are returned untouched, so the caller sees what default construction left in
        // them.
        MatrixPair<P> r;
        r.b = P::zeros();
        r.b += P::eye();
        // The scalar is a plain T without an initial value of its own, so it is set before the
        // record is copied out.
        r.s = 0;
        return r;
    }
};

// Elements written through every out-of-range accessor of a matrix and a vector.
template <typename P>
struct FallbackWrites {
    __host__ __device__ MatrixPair<P> operator()(const int& index) const
    {
        // Starting from zero, the five additions use different decimal digits. If they all reach
        // m[0] it holds 11111, and a missing digit tells which accessor went elsewhere.
        MatrixPair<P> r;
        r.a(index, 0) += 1;
        r.a(0, index) += 10;
        r.a.at(index, 1) += 100;
        r.a.at(2, index) += 1000;
        // Index 3 becomes 9 and index -1 becomes -3, both outside the nine elements; 3 itself
        // would be a valid linear index.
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
    // memcpy needs a trivially copyable struct, and the size must be a whole number of T for the
    // bytes to split into elements.
    static_assert(sizeof(R) % sizeof(T) == 0 && std::is_trivially_copyable<R>::value, "a struct of T only");
    std::vector<T> out(sizeof(R) / sizeof(T));
    std::memcpy(out.data(), &r, sizeof(R));
    return out;
}

// Every result of `got` within tol of the corresponding host result.
template <typename T, typename R>
void expect_results_close(const std::vector<R>& got, const std::vector<R>& want, double tol)
{
    // ASSERT, because the loop indexes both vectors by the size of `got`.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::vector<T> g = scalars_of<T>(got[i]), w = scalars_of<T>(want[i]);
        // The index in the failure message counts scalars through the whole struct, in the order
        // its fields are declared.
        EXPECT_TRUE(elements_close(g.data(), w.data(), static_cast<int>(g.size()), tol)) << "input " << i;
    }
}

// ==== Vect3Family: the vector and matrix types ===================================

template <typename P>
class Vect3Family : public testing::Test {};
// This only declares the suite; its cases run once a test file instantiates it with a precision
// record.
TYPED_TEST_SUITE_P(Vect3Family);

TYPED_TEST_P(Vect3Family, ArePlainValuesThatStartAtZero)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // With no padding or extra members the result structs are plain runs of T, which scalars_of
    // depends on.
    static_assert(sizeof(V) == 3 * sizeof(T) && sizeof(M) == 9 * sizeof(T), "nothing but the elements");
    static_assert(std::is_trivially_copyable<V>::value && std::is_trivially_copyable<M>::value, "member-wise copies");
    // Standard layout is also what makes the offsetof checks below well defined.
    static_assert(std::is_standard_layout<V>::value && std::is_standard_layout<M>::value, "plain layout");
    static_assert(offsetof(V, x) == 0 && offsetof(V, y) == sizeof(T) && offsetof(V, z) == 2 * sizeof(T), "x, y, z");
    // vector<int>{0} is one element of value 0, so the functor runs exactly once.
    on_host_and_in_kernel<MatrixPair<TypeParam>>(Defaults<TypeParam>{}, std::vector<int>{0},
                                                 [](const std::vector<MatrixPair<TypeParam>>& r, bool) {
        EXPECT_TRUE(storage_is(r[0].a.m, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(storage_is(r[0].b.m, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_TRUE(vector_is(r[0].v, 0, 0, 0));
    });
    // The host-only calls come after the helper and are reached even if its kernel half was
    // skipped.
    EXPECT_TRUE(storage_is(TypeParam::eye().m, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(vector_is(V(), 0, 0, 0));
}

TYPED_TEST_P(Vect3Family, RowOrderConstructorFillsColumnMajorStorage)
{
    using M = typename TypeParam::M;
    const M a = matrix_singular<M>();
    // Element (i, j) is m[i + 3 * j]: (2, 1) is m[5] = 8 and (0, 1) is m[3] = 2. Nine different
    // values make an exchanged row and column visible.
    EXPECT_TRUE(storage_is(a.m, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(a(0, 1), 2);
    EXPECT_EQ(a(1, 0), 4);
    EXPECT_EQ(a.at(2, 1), 8);
    EXPECT_EQ(a[3], 2);
    EXPECT_EQ(a.data(), &a.m[0]);
}

TYPED_TEST_P(Vect3Family, OutOfRangeIndicesSelectElementZero)
{
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    M a = matrix_singular<M>();
    const M& ca = a;
    // 3 is past a row or column but valid as a linear index, 9 is the first index past the
    // storage, and 3 * 2^30 overflows an int, so the range test must come before any offset is
    // computed.
    const int bad[] = {-1, 3, 9, 1 << 30};
    for (int k : bad) {
        SCOPED_TRACE(k);
        EXPECT_EQ(&a(k, 0), &a.m[0]);
        EXPECT_EQ(&a(0, k), &a.m[0]);
        EXPECT_EQ(&a.at(k, 2), &a.m[0]);
        EXPECT_EQ(&ca(1, k), &a.m[0]);
        EXPECT_EQ(&ca.at(k, k), &a.m[0]);
        // operator[] takes the linear index, for which 3 is a real element and not a fallback.
        if (k < 0 || k > 8) {
            EXPECT_EQ(&a[k], &a.m[0]);
            EXPECT_EQ(&ca[k], &a.m[0]);
        }
        V v(1, 2, 3);
        const V& cv = v;
        EXPECT_EQ(&v[k], &v.x);
        EXPECT_EQ(&cv[k], &v.x);
    }
    // The last valid positions must reach the last element, which catches a range test that is one
    // too strict.
    EXPECT_EQ(&a(2, 2), &a.m[8]);
    EXPECT_EQ(&a[8], &a.m[8]);

    // Inside a kernel: every write through a bad index lands on element 0.
    on_host_and_in_kernel<MatrixPair<TypeParam>>(FallbackWrites<TypeParam>{}, std::vector<int>{3, -1},
                                                 [](const std::vector<MatrixPair<TypeParam>>& r, bool) {
        for (const auto& x : r) {
            // 1 + 10 + 100 + 1000 + 10000 on element 0 and zeros elsewhere, for index 3 as well as
            // for -1.
            EXPECT_TRUE(storage_is(x.a.m, {11111, 0, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_TRUE(vector_is(x.v, 1, 0, 0));
        }
    });
}

TYPED_TEST_P(Vect3Family, VectorArithmeticAndProducts)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    // The expected values of the compound assignments are not listed, since they must equal those
    // of the binary operators.
    struct Case {
        VectorPair<TypeParam> in;
        V sum, diff, scaled, quotient, cross;
        T dot;
    };
    // In the third case the cross product is (-4 * 1 - 5 * 6, 5 * -2 - 3 * 1, 3 * 6 - -4 * -2) =
    // (-34, -13, 10) and the dot product -6 - 24 + 5 = -25.
    const std::vector<Case> cases = {
        {{V(1, 0, 0), V(0, 1, 0), 2}, V(1, 1, 0), V(1, -1, 0), V(2, 0, 0), V(0.5, 0, 0), V(0, 0, 1), 0},
        {{V(1, 0, 1), V(0, 1, -1), 2}, V(1, 1, 0), V(1, -1, 2), V(2, 0, 2), V(0.5, 0, 0.5), V(-1, 1, 1), -1},
        {{V(3, -4, 5), V(-2, 6, 1), -4}, V(1, 2, 6), V(5, -10, 4), V(-12, 16, -20), V(-0.75, 1, -1.25), V(-34, -13, 10),
         -25},
        // Division by zero follows IEEE: signed infinities, NaN for 0 / 0.
        {{V(1, -1, 0), V(1, -1, 0), 0}, V(2, -2, 0), V(0, 0, 0), V(0, -0.0, 0), V(inf, -inf, qnan), V(0, 0, 0), 2},
    };
    std::vector<VectorPair<TypeParam>> inputs;
    for (const Case& c : cases) inputs.push_back(c.in);
    on_host_and_in_kernel<VectorResults<TypeParam>>(VectorArithmetic<TypeParam>{}, inputs,
                                                    [&](const std::vector<VectorResults<TypeParam>>& got, bool) {
        // No tolerance in either half: these products and sums are exact, so a fused multiply-add
        // gives the same bits.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            const Case& c = cases[i];
            const VectorResults<TypeParam>& r = got[i];
            EXPECT_TRUE(vector_is(r.sum, c.sum.x, c.sum.y, c.sum.z));
            EXPECT_TRUE(vector_is(r.diff, c.diff.x, c.diff.y, c.diff.z));
            EXPECT_TRUE(vector_is(r.scaled, c.scaled.x, c.scaled.y, c.scaled.z));
            EXPECT_TRUE(vector_is(r.quotient, c.quotient.x, c.quotient.y, c.quotient.z));
            EXPECT_TRUE(vector_is(r.plus_eq, c.sum.x, c.sum.y, c.sum.z));
            EXPECT_TRUE(vector_is(r.minus_eq, c.diff.x, c.diff.y, c.diff.z));
            EXPECT_TRUE(vector_is(r.times_eq, c.scaled.x, c.scaled.y, c.scaled.z));
            EXPECT_TRUE(vector_is(r.div_eq, c.quotient.x, c.quotient.y, c.quotient.z));
            EXPECT_TRUE(vector_is(r.cross, c.cross.x, c.cross.y, c.cross.z));
            EXPECT_EQ(r.dot, c.dot);
        }
    });
}

TYPED_TEST_P(Vect3Family, CompoundAssignmentsReadTheirOperandsFirst)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    V v(4, 2, -8);
    // The divisor is a reference into v. If it were read again after x had become 1, y and z would
    // stay 2 and -8 instead of becoming 0.5 and -2.
    v /= v.x;
    EXPECT_TRUE(vector_is(v, T(1), T(0.5), T(-2)));
    v *= v.z;
    EXPECT_TRUE(vector_is(v, T(-2), T(-1), T(4)));
    v += v;
    EXPECT_TRUE(vector_is(v, T(-4), T(-2), T(8)));

    M a = matrix_a<M>();
    // The factor is the element 10 at (2, 2), the last one in storage; the division below uses the
    // first, which has become 10.
    a *= a(2, 2);
    EXPECT_TRUE(matrix_is(a, matrix_a<M>() * T(10)));
    a /= a.m[0];
    EXPECT_TRUE(matrix_is(a, matrix_a<M>()));
    // Element (0, 0) is 1 * 1 + 2 * 4 + 3 * 7 = 30; a product that stored results into its own
    // operand would go on with 30 in place of 1.
    a *= a;
    EXPECT_TRUE(matrix_is(a, M(30, 36, 45, 66, 81, 102, 109, 134, 169)));
    a -= a;
    EXPECT_TRUE(matrix_is(a, M()));
}

TYPED_TEST_P(Vect3Family, MatrixArithmeticOnIntegerFixtures)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // The scalar 2 keeps the quotients exact: halving the integers gives values such as 0.5 and
    // 2.5.
    const MatrixPair<TypeParam> in{matrix_a<M>(), matrix_b<M>(), V(1, -1, 2), 2};
    on_host_and_in_kernel<MatrixResults<TypeParam>>(MatrixArithmetic<TypeParam>{}, std::vector<MatrixPair<TypeParam>>{in},
                                                    [&](const std::vector<MatrixResults<TypeParam>>& got, bool) {
        const MatrixResults<TypeParam>& r = got[0];
        EXPECT_TRUE(matrix_is(r.sum, M(3, 2, 4, 5, 8, 6, 7, 9, 14)));
        EXPECT_TRUE(matrix_is(r.diff, M(-1, 2, 2, 3, 2, 6, 7, 7, 6)));
        EXPECT_TRUE(matrix_is(r.scaled, M(2, 4, 6, 8, 10, 12, 14, 16, 20)));
        EXPECT_TRUE(matrix_is(r.quotient, M(0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5)));
        EXPECT_TRUE(matrix_is(r.neg, M(-1, -2, -3, -4, -5, -6, -7, -8, -10)));
        // Element (0, 0) is 1 * 2 + 2 * 1 + 3 * 0 = 4.
        EXPECT_TRUE(matrix_is(r.product, M(4, 9, 13, 13, 21, 28, 22, 34, 47)));
        EXPECT_TRUE(matrix_is(r.transposed, M(1, 4, 7, 2, 5, 8, 3, 6, 10)));
        EXPECT_TRUE(matrix_is(r.plus_eq, r.sum));
        EXPECT_TRUE(matrix_is(r.minus_eq, r.diff));
        EXPECT_TRUE(matrix_is(r.times_eq, r.scaled));
        EXPECT_TRUE(matrix_is(r.div_eq, r.quotient));
        EXPECT_TRUE(matrix_is(r.product_eq, r.product));
        EXPECT_TRUE(matrix_is(r.square, M(30, 36, 45, 66, 81, 102, 109, 134, 169)));
        // By rows: 1 - 2 + 6 = 5, 4 - 5 + 12 = 11 and 7 - 8 + 20 = 19.
        EXPECT_TRUE(vector_is(r.mv, T(5), T(11), T(19)));
        // Half the differences of mirrored elements: (6 - 8) / 2 = -1, (7 - 3) / 2 = 2 and (2 - 4)
        // / 2 = -1.
        EXPECT_TRUE(vector_is(r.hodge_vec, T(-1), T(2), T(-1)));
        EXPECT_EQ(r.det, -3);
    });
    // transpose() and the products leave their operands alone.
    const M a = matrix_a<M>();
    (void)a.transpose();
    (void)(a * a);
    EXPECT_TRUE(matrix_is(a, matrix_a<M>()));
}

TYPED_TEST_P(Vect3Family, ProductsAddTheirTermsInTheStatedOrder)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // (-0 + -0) + -0 stays -0; a sum that started from +0 would give +0.
    const M neg(-1, -1, -1, -1, -1, -1, -1, -1, -1);
    EXPECT_TRUE(vector_is(neg * V(0, 0, 0), -T(0), -T(0), -T(0)));
    EXPECT_TRUE(storage_is((neg * M()).m, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0}));
    // 2^p + 1 - 2^p: the order decides whether the 1 survives.
    const T big = std::ldexp(T(1), std::numeric_limits<T>::digits);
    // In float, 2^24 + 1 is a tie that rounds back to 2^24, so subtracting 2^24 leaves 0. With the
    // large terms cancelled first, as in the next line, the 1 remains.
    EXPECT_EQ(TypeParam::dot(V(big, 1, -big), V(1, 1, 1)), 0);
    EXPECT_EQ(TypeParam::dot(V(big, -big, 1), V(1, 1, 1)), 1);
    // The matrix-vector product has to add from left to right as well, so its 1 is lost in the
    // same way.
    EXPECT_EQ((M(big, 1, -big, 0, 0, 0, 0, 0, 0) * V(1, 1, 1)).x, 0);
}

TYPED_TEST_P(Vect3Family, MatrixDividedByZeroGivesIeeeResults)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    // In storage order this is {1, 0, 0, -2, 3, 0, 0, 0, -4}: nonzero elements become infinities
    // of their own sign and zeros become NaN.
    const M a(1, -2, 0, 0, 3, 0, 0, 0, -4);
    M b = a;
    b /= T(0);
    for (const M& r : {a / T(0), b}) EXPECT_TRUE(storage_is(r.m, {inf, qnan, qnan, -inf, inf, qnan, qnan, qnan, -inf}));
}

TYPED_TEST_P(Vect3Family, NormAndNormalizeEdgeCases)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        V a;
        T norm;
        V unit;
    };
    // The length passes through float in the double family too, so float limits apply to both:
    // 1e20 squared is 1e40 and 2e19 squared is 4e38, both above about 3.4e38, though a double
    // holds them.
    const std::vector<Case> cases = {
        {V(3, 4, 0), 5, V(0.6, 0.8, 0)},
        {V(-3, 0, 4), 5, V(-0.6, 0, 0.8)},
        {V(0, 0, 2), 2, V(0, 0, 1)},
        // The single-precision root of 3, not the double one (1.7320508075688772).
        {V(1, 1, 1), T(1.7320507764816284), V(T(1) / T(1.7320507764816284), T(1) / T(1.7320507764816284),
                                              T(1) / T(1.7320507764816284))},
        {V(0, 0, 0), 0, V(0, 0, 0)},
        {V(qnan, 1, 1), qnan, V(0, 0, 0)},
        // Squares below the float range: length 0, so the zero vector.
        {V(T(1e-30), 0, 0), 0, V(0, 0, 0)},
        // Squares above the float range: length +infinity; finite elements / inf
        // give zeros, an infinite one NaN.
        {V(T(1e20), 0, 0), inf, V(0, 0, 0)},
        {V(T(2e19), 0, 0), inf, V(0, 0, 0)},
        {V(T(1e20), T(-1e20), 5), inf, V(0, -0.0, 0)},
        {V(inf, 0, 0), inf, V(qnan, 0, 0)},
    };
    std::vector<VectorPair<TypeParam>> inputs;
    // Lengths also computes a projection, so a second vector is supplied; its result is not
    // examined in this test.
    for (const Case& c : cases) inputs.push_back({c.a, V(1, 2, 3), 0});
    on_host_and_in_kernel<LengthResults<TypeParam>>(Lengths<TypeParam>{}, inputs,
                                                    [&](const std::vector<LengthResults<TypeParam>>& got, bool) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            // same() lets a NaN norm match the expected NaN, which EXPECT_EQ would reject.
            EXPECT_TRUE(same(got[i].norm, cases[i].norm)) << text(got[i].norm);
            EXPECT_TRUE(vector_is(got[i].unit, cases[i].unit.x, cases[i].unit.y, cases[i].unit.z));
        }
    });
}

TYPED_TEST_P(Vect3Family, ProjectionCases)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        V onto, a, proj;
    };
    // For the direction (-2, 0, 0) the unit vector is (-1, 0, 0) and the dot product -1, so x is 1
    // and the zero elements become 0 * -1 = -0.
    const std::vector<Case> cases = {
        {V(0, 0, 5), V(1, 2, 3), V(0, 0, 3)},
        {V(-2, 0, 0), V(1, 2, 3), V(1, -0.0, -0.0)},
        {V(0, 0, -3), V(1, 2, 3), V(-0.0, -0.0, 3)},
        {V(0, 0, 0), V(1, 2, 3), V(0, 0, 0)},
        {V(qnan, 0, 0), V(1, 2, 3), V(0, 0, 0)},
    };
    std::vector<VectorPair<TypeParam>> inputs;
    // The direction goes into the pair's first member because Lengths projects b onto a.
    for (const Case& c : cases) inputs.push_back({c.onto, c.a, 0});
    on_host_and_in_kernel<LengthResults<TypeParam>>(Lengths<TypeParam>{}, inputs,
                                                    [&](const std::vector<LengthResults<TypeParam>>& got, bool kernel) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE("case " + std::to_string(i));
            const V& p = cases[i].proj;
            // With a nonzero tolerance -0 and +0 count as equal, so the signs of the zeros are
            // checked on the host half only.
            EXPECT_TRUE(vector_is(got[i].proj, p.x, p.y, p.z, kernel ? TypeParam::kernel_tol : 0));
        }
    });
}

TYPED_TEST_P(Vect3Family, DeterminantAndInverseOfDegenerateMatrices)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    const std::vector<T> nine_inf(9, inf), nine_nan(9, qnan);
    // For float this is about 3.7e-23, whose cube of about 5e-68 is far below the smallest
    // subnormal, so a matrix that is invertible on paper gets a zero determinant.
    const T tiny = std::sqrt(std::numeric_limits<T>::denorm_min());  // tiny^3 underflows to 0
    struct Case {
        const char* what;
        M a;
        T det;
        std::vector<T> inverse;
    };
    // The diagonal case gives 32 / 64, 16 / 64 and 8 / 64. Zeros where i + j is odd are negative,
    // and the bitwise comparison insists on that.
    const std::vector<Case> cases = {
        {"rows 1..9", matrix_singular<M>(), 0, nine_inf},
        {"zero matrix", M(), 0, nine_inf},
        {"determinant underflows", M(tiny, 0, 0, 0, tiny, 0, 0, 0, tiny), 0, nine_inf},
        {"NaN element", M(1, 0, 0, 0, qnan, 0, 0, 0, 1), qnan, nine_nan},
        {"diagonal", M(2, 0, 0, 0, 4, 0, 0, 0, 8), 64, {0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 0.125}},
        {"identity", TypeParam::eye(), 1, {1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1}},
    };
    std::vector<MatrixPair<TypeParam>> inputs;
    // The second matrix, the vector and the scalar are fillers: MatrixArithmetic needs them, but
    // this test looks at det and inverse alone.
    for (const Case& c : cases) inputs.push_back({c.a, M(), typename TypeParam::V(), 1});
    on_host_and_in_kernel<MatrixResults<TypeParam>>(MatrixArithmetic<TypeParam>{}, inputs,
                                                    [&](const std::vector<MatrixResults<TypeParam>>& got, bool) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            EXPECT_TRUE(same(got[i].det, cases[i].det)) << text(got[i].det);
            EXPECT_TRUE(storage_is(got[i].inverse.m, cases[i].inverse));
        }
    });
    // The zero test covers -0 too, and inverse() leaves its matrix alone.
    M negzero = M() * T(-1);
    EXPECT_TRUE(storage_is(negzero.inverse().m, nine_inf));
    // Compared bit for bit, so the nine negative zeros must have kept their signs.
    EXPECT_TRUE(matrix_is(negzero, M() * T(-1)));
}

TYPED_TEST_P(Vect3Family, InverseTimesMatrixIsNearIdentity)
{
    using M = typename TypeParam::M;
    RandomSource<TypeParam> rnd(7);
    for (int i = 0; i < 200; ++i) {
        const M a = rnd.matrix();
        const M inv = a.inverse();
        // ASSERT stops at the first bad sample rather than reporting up to 200 of them. Both
        // orders are tested because a rounded inverse need not be equally good on each side.
        ASSERT_TRUE(matrix_is(a * inv, TypeParam::eye(), TypeParam::identity_tol)) << "sample " << i;
        ASSERT_TRUE(matrix_is(inv * a, TypeParam::eye(), TypeParam::identity_tol)) << "sample " << i;
    }
}

TYPED_TEST_P(Vect3Family, HodgeDualLayoutAndIdentities)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // For (x, y, z) the storage is {0, -z, y, z, 0, -x, -y, x, 0}, that is rows (0, 3, -2), (-3,
    // 0, 1) and (2, -1, 0) here.
    EXPECT_TRUE(storage_is(hodge_dual(V(1, 2, 3)).m, {0, -3, 2, 3, 0, -1, -2, 1, 0}));
    // The vector form takes differences of mirrored elements, so a symmetric matrix gives zero.
    EXPECT_TRUE(vector_is(hodge_dual(M(1, 2, 3, 2, 5, 6, 3, 6, 9)), T(0), T(0), T(0)));
    RandomSource<TypeParam> rnd(11);
    for (int i = 0; i < 200; ++i) {
        const V v = rnd.vector(), w = rnd.vector();
        // H w = w x v, the negative of the usual cross-product matrix.
        const V hw = hodge_dual(v) * w, cross = TypeParam::cross(w, v);
        // Compared with ==, so zeros of opposite sign count as equal: the matrix product has an
        // extra term with the zero diagonal that the cross product lacks.
        ASSERT_TRUE(hw.x == cross.x && hw.y == cross.y && hw.z == cross.z) << "sample " << i;
        // Each element comes back as (x - -x) / 2; doubling and halving are exact here, so no
        // tolerance is needed.
        ASSERT_TRUE(vector_is(hodge_dual(hodge_dual(v)), v.x, v.y, v.z)) << "sample " << i;
    }
}

TYPED_TEST_P(Vect3Family, QuarterTurnAboutZTurnsClockwise)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    // The float sine of the float nearest pi/2 is exactly 1; its cosine is
    // -4.37e-8 (the double cosine would be 6.1e-17).
    const T c = T(-4.3711388286737929e-08);
    // The second axis has length 2 and must give the same rotation, which shows that the axis is
    // normalised first.
    std::vector<AxisAngle<TypeParam>> inputs = {{V(0, 0, 1), T(zozerar::pi / 2)}, {V(0, 0, 2), T(zozerar::pi / 2)}};
    on_host_and_in_kernel<RotationResults<TypeParam>>(RotationRoundTrip<TypeParam>{}, inputs,
                                                      [&](const std::vector<RotationResults<TypeParam>>& got, bool kernel) {
        const double tol = kernel ? TypeParam::rotation_tol : 0;
        for (const auto& r : got) {
            // Read by columns, the first column (c, -1, 0) is the image of the x axis: it turns
            // towards -y, which is clockwise seen from +z.
            EXPECT_TRUE(storage_is(r.rotation.m, {c, -1, 0, 1, c, 0, 0, 0, 1}, tol));
            EXPECT_TRUE(vector_is(r.rotation * V(1, 0, 0), c, T(-1), T(0), tol));
        }
        // No tolerance even in a kernel: both axes normalise to (0, 0, 1), so the remaining
        // arithmetic is identical.
        EXPECT_TRUE(matrix_is(got[1].rotation, got[0].rotation));
    });
}

TYPED_TEST_P(Vect3Family, DegenerateAxisGivesExactlyTheIdentity)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    std::vector<AxisAngle<TypeParam>> inputs;
    // Each of these axes normalises to the zero vector: (1e20, 0, 0) has infinite float length and
    // 1e20 / inf is 0, while the squares of 1e-30 vanish. The angle then has nothing to act on,
    // however large it is.
    for (const V& axis : {V(0, 0, 0), V(qnan, 1, 1), V(T(1e20), 0, 0), V(T(1e-30), 0, T(-1e-30))})
        for (T theta : {T(0), T(1), T(-2.5), T(zozerar::pi), T(1e30)}) inputs.push_back({axis, theta});
    on_host_and_in_kernel<RotationResults<TypeParam>>(RotationRoundTrip<TypeParam>{}, inputs,
                                                      [&](const std::vector<RotationResults<TypeParam>>& got, bool) {
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(storage_is(got[i].rotation.m, {1, 0, 0, 0, 1, 0, 0, 0, 1})) << "input " << i;
    });
}

TYPED_TEST_P(Vect3Family, RotationIsOrthogonalAndTurnsByMinusTheta)
{
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // Used in both halves, since a rotation built from rounded sines is not exactly orthogonal on
    // the host either.
    const double tol = TypeParam::rotation_tol;
    RandomSource<TypeParam> rnd(13);
    std::vector<AxisAngle<TypeParam>> inputs;
    for (int i = 0; i < 100; ++i) inputs.push_back({rnd.vector(), rnd.angle()});
    on_host_and_in_kernel<RotationResults<TypeParam>>(RotationRoundTrip<TypeParam>{}, inputs,
                                                      [&](const std::vector<RotationResults<TypeParam>>& got, bool) {
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const M& r = got[i].rotation;
            // For an orthogonal matrix the inverse equals the transpose; a scaled or sheared
            // result would fail here.
            EXPECT_TRUE(matrix_is(got[i].inverse, got[i].transposed, tol));
            EXPECT_TRUE(matrix_is(r.transpose() * r, TypeParam::eye(), tol));
            const V n = TypeParam::normalize(inputs[i].axis);
            EXPECT_TRUE(vector_is(r * n, n.x, n.y, n.z, tol)) << "the axis stays put";
            // The right-handed rotation by -theta: cos I - sin K + (1 - cos) n n^T,
            // with K the usual cross-product matrix of n.
            const double th = inputs[i].theta, cs = std::cos(th), sn = -std::sin(th);
            const double nx = n.x, ny = n.y, nz = n.z;
            // Built in double from the closed formula, independently of the routine. For the z
            // axis and a quarter turn sn is -1, so element (0, 1) is +1, as in the clockwise case
            // above.
            const M want(cs + (1 - cs) * nx * nx, -sn * nz + (1 - cs) * nx * ny, sn * ny + (1 - cs) * nx * nz,
                         sn * nz + (1 - cs) * nx * ny, cs + (1 - cs) * ny * ny, -sn * nx + (1 - cs) * ny * nz,
                         -sn * ny + (1 - cs) * nx * nz, sn * nx + (1 - cs) * ny * nz, cs + (1 - cs) * nz * nz);
            EXPECT_TRUE(matrix_is(r, want, tol));
            // The generator runs on between the halves, so the kernel half tests other vectors
            // than the host half.
            const V v = rnd.vector();
            // Elements lie in [-2, 2], so a length is at most sqrt(12), about 3.46; the factor 4
            // scales the tolerance to match.
            EXPECT_NEAR(TypeParam::norm(r * v), TypeParam::norm(v), tol * 4) << "lengths are kept";
        }
    });
}

TYPED_TEST_P(Vect3Family, HostAndKernelAgreeOnRandomInputs)
{
    // Comes first because this test compares the device with the host and has no host half that
    // could run alone.
    REZIRAVE2_REQUIRE_GPU();
    RandomSource<TypeParam> rnd(17);
    std::vector<MatrixPair<TypeParam>> matrices;
    std::vector<VectorPair<TypeParam>> vectors;
    for (int i = 0; i < 64; ++i) {
        // Scalars from 0.5 to 2 keep the divisions well away from zero.
        matrices.push_back({rnd.matrix(), rnd.matrix(), rnd.vector(), rnd.uniform(0.5, 2)});
        vectors.push_back({rnd.vector(), rnd.vector(), rnd.uniform(0.5, 2)});
    }
    using T = typename TypeParam::T;
    const double tol = TypeParam::kernel_tol;
    // The device results are `got` and the host results `want`, so the tolerance is relative to
    // the host values. One bound covers the whole struct, including fields that need no rounding
    // allowance.
    expect_results_close<T>(rezirave2_test::run_on_device<MatrixResults<TypeParam>>(MatrixArithmetic<TypeParam>{}, matrices),
                            rezirave2_test::run_on_host<MatrixResults<TypeParam>>(MatrixArithmetic<TypeParam>{}, matrices),
                            tol);
    expect_results_close<T>(rezirave2_test::run_on_device<VectorResults<TypeParam>>(VectorArithmetic<TypeParam>{}, vectors),
                            rezirave2_test::run_on_host<VectorResults<TypeParam>>(VectorArithmetic<TypeParam>{}, vectors),
                            tol);
    expect_results_close<T>(rezirave2_test::run_on_device<LengthResults<TypeParam>>(Lengths<TypeParam>{}, vectors),
                            rezirave2_test::run_on_host<LengthResults<TypeParam>>(Lengths<TypeParam>{}, vectors), tol);
}

// GoogleTest treats a case missing from this list as an error, so a new TYPED_TEST_P in this suite
// must be added here.
REGISTER_TYPED_TEST_SUITE_P(Vect3Family, ArePlainValuesThatStartAtZero, RowOrderConstructorFillsColumnMajorStorage,
                            OutOfRangeIndicesSelectElementZero, VectorArithmeticAndProducts,
                            CompoundAssignmentsReadTheirOperandsFirst, MatrixArithmeticOnIntegerFixtures,
                            ProductsAddTheirTermsInTheStatedOrder, MatrixDividedByZeroGivesIeeeResults,
                            NormAndNormalizeEdgeCases, ProjectionCases, DeterminantAndInverseOfDegenerateMatrices,
                            InverseTimesMatrixIsNearIdentity, HodgeDualLayoutAndIdentities,
                            QuarterTurnAboutZTurnsClockwise, DegenerateAxisGivesExactlyTheIdentity,
                            RotationIsOrthogonalAndTurnsByMinusTheta, HostAndKernelAgreeOnRandomInputs);

// ==== Mat3Flat: the mat3f_* routines on plain arrays ===============================

template <typename P>
struct FlatInputs {
    // The arrays keep the matrix family's column-major order, because flat_inputs copies m element
    // by element.
    typename P::T a[9], b[9];
    typename P::V v;
};

template <typename P>
struct FlatResults {
    // A reported index divided by 9 names the array: 0 is transposed, 2 is inverse, 7 is hodge. mv
    // starts at 72, hodge_vec at 75, and det is 78.
    typename P::T transposed[9], copied[9], inverse[9], product[9], product_into_a[9], product_into_b[9], square[9],
        hodge[9];
    typename P::V mv, hodge_vec;
    typename P::T det;
};

// Every flat routine on copies of the inputs; the products are also written
// over either operand.
template <typename P>
struct FlatRoutines {
    __host__ __device__ FlatResults<P> operator()(const FlatInputs<P>& in) const
    {
        using T = typename P::T;
        FlatResults<P> r;
        // Working copies keep the const input untouched, as several routines overwrite the array
        // they are given.
        T a[9], b[9];
        zozerar::mat3f_copy(a, in.a);
        zozerar::mat3f_copy(b, in.b);
        zozerar::mat3f_copy(r.copied, a);
        // The transpose works in place, so the result array is filled with a copy first; the
        // inverse is handled the same way.
        zozerar::mat3f_copy(r.transposed, a);
        zozerar::mat3f_transpose(r.transposed);
        r.det = zozerar::mat3f_det(a);
        zozerar::mat3f_copy(r.inverse, a);
        zozerar::mat3f_inverse(r.inverse);
        zozerar::mat3f_mult(a, b, r.product);
        zozerar::mat3f_copy(r.product_into_a, a);
        // Output and first operand are the same array here, the second operand next, and both for
        // the square. Each must equal the product into a separate array.
        zozerar::mat3f_mult(r.product_into_a, b, r.product_into_a);
        zozerar::mat3f_copy(r.product_into_b, b);
        zozerar::mat3f_mult(a, r.product_into_b, r.product_into_b);
        zozerar::mat3f_copy(r.square, a);
        zozerar::mat3f_mult(r.square, r.square, r.square);
        zozerar::mat3f_hodgedual(in.v, r.hodge);
        // The overloads run both ways: vector to array above, and array to a vector filled through
        // a reference here.
        zozerar::mat3f_hodgedual(a, r.hodge_vec);
        r.mv = zozerar::mat3f_mult(a, in.v);
        return r;
    }
};

template <typename P>
struct BothRotations {
    typename P::M matrix;
    typename P::T flat[9];
};

// The rotation of the matrix family and of the flat routine for one input.
template <typename P>
struct RotationBothWays {
    __host__ __device__ BothRotations<P> operator()(const AxisAngle<P>& in) const
    {
        BothRotations<P> r;
        // Both rotations are built within one call, so in either half they come from the same
        // device and math library.
        r.matrix = rotmat_from_axisangle(in.axis, in.theta);
        zozerar::mat3f_rot_from_axisangle(in.axis, in.theta, r.flat);
        return r;
    }
};

template <typename P>
FlatInputs<P> flat_inputs(const typename P::M& a, const typename P::M& b, const typename P::V& v)
{
    FlatInputs<P> in;
    for (int k = 0; k < 9; ++k) {
        // Copies by storage index, not by row and column, so no transposition takes place.
        in.a[k] = a.m[k];
        in.b[k] = b.m[k];
    }
    in.v = v;
    return in;
}

template <typename P>
class Mat3Flat : public testing::Test {};
TYPED_TEST_SUITE_P(Mat3Flat);

TYPED_TEST_P(Mat3Flat, TransposeAndCopy)
{
    using T = typename TypeParam::T;
    T a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    zozerar::mat3f_transpose(a);
    EXPECT_TRUE(storage_is(a, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // A second transpose must restore the array, which also shows that the first one exchanged
    // elements without losing one.
    zozerar::mat3f_transpose(a);
    EXPECT_TRUE(storage_is(a, {1, 2, 3, 4, 5, 6, 7, 8, 9}));

    T dst[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    // A null source or destination must leave the other array unchanged, which the 9s make
    // visible.
    zozerar::mat3f_copy(dst, nullptr);
    zozerar::mat3f_copy(nullptr, a);
    EXPECT_TRUE(storage_is(dst, {9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(storage_is(a, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    zozerar::mat3f_copy(dst, a);
    EXPECT_TRUE(storage_is(dst, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Copying in increasing order onto an overlapping array one element up
    // repeats the first element.
    T buffer[10] = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Step by step, buffer[1] takes the 5, then buffer[2] takes it from buffer[1], and so on to
    // the end. A copy that handled overlap would give 5, 5, 1, 2 and so on.
    zozerar::mat3f_copy(buffer + 1, buffer);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(buffer[k], 5) << k;

    on_host_and_in_kernel<FlatResults<TypeParam>>(
        FlatRoutines<TypeParam>{}, std::vector<FlatInputs<TypeParam>>{flat_inputs<TypeParam>(
                                       matrix_singular<typename TypeParam::M>(), typename TypeParam::M(), {})},
        [](const std::vector<FlatResults<TypeParam>>& got, bool) {
            // The input has rows 1 to 9, so a plain copy shows its columns one after another and
            // the transposed array counts upwards.
            EXPECT_TRUE(storage_is(got[0].copied, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
            EXPECT_TRUE(storage_is(got[0].transposed, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
        });
}

TYPED_TEST_P(Mat3Flat, IntegerFixtures)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    const auto in = flat_inputs<TypeParam>(matrix_a<M>(), matrix_b<M>(), V(1, -1, 2));
    on_host_and_in_kernel<FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, std::vector<FlatInputs<TypeParam>>{in},
                                                  [](const std::vector<FlatResults<TypeParam>>& got, bool) {
        const FlatResults<TypeParam>& r = got[0];
        EXPECT_TRUE(same(r.det, T(-3)));
        // Each cofactor divided by the determinant: true quotients.
        const T d = -3;
        // In storage order. Dividing by d in T rounds each expected quotient once, so multiplying
        // by a rounded -1/3 could miss the last bit.
        EXPECT_TRUE(storage_is(r.inverse, {2 / d, 2 / d, -3 / d, 4 / d, -11 / d, 6 / d, -3 / d, 6 / d, -3 / d}));
        // The constructor takes rows, and its m then has the storage order of the flat results.
        const M ab(4, 9, 13, 13, 21, 28, 22, 34, 47), aa(30, 36, 45, 66, 81, 102, 109, 134, 169);
        EXPECT_TRUE(elements_close(r.product, ab.m, 9, 0));
        EXPECT_TRUE(elements_close(r.product_into_a, ab.m, 9, 0));
        EXPECT_TRUE(elements_close(r.product_into_b, ab.m, 9, 0));
        EXPECT_TRUE(elements_close(r.square, aa.m, 9, 0));
        // The pattern {0, -z, y, z, 0, -x, -y, x, 0} for (1, -1, 2).
        EXPECT_TRUE(storage_is(r.hodge, {0, -2, -1, 2, 0, -1, 1, 1, 0}));
        EXPECT_TRUE(vector_is(r.hodge_vec, -1, 2, -1));
        EXPECT_TRUE(vector_is(r.mv, 5, 11, 19));
    });
}

TYPED_TEST_P(Mat3Flat, SumsStartFromZero)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // (((0 + -0) + -0) + -0) is +0, where the matrix types give -0.
    const M neg(-1, -1, -1, -1, -1, -1, -1, -1, -1);
    const auto in = flat_inputs<TypeParam>(neg, M(), V());
    on_host_and_in_kernel<FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, std::vector<FlatInputs<TypeParam>>{in},
                                                  [](const std::vector<FlatResults<TypeParam>>& got, bool) {
        // The comparison is bitwise, so these expected zeros must be +0.
        EXPECT_TRUE(vector_is(got[0].mv, 0, 0, 0));
        EXPECT_TRUE(storage_is(got[0].product, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
    });
    // The same product through the matrix type, to hold the difference between the two families in
    // place.
    EXPECT_TRUE(vector_is(neg * V(), -T(0), -T(0), -T(0)));
}

TYPED_TEST_P(Mat3Flat, DegenerateInversesGiveIeeeQuotients)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        const char* what;
        M a;
        T det;
        std::vector<T> inverse;
    };
    // The flat inverse divides without testing the determinant, so a singular matrix gets signed
    // infinities or NaN here, where the matrix type answers with nine +infinity.
    const std::vector<Case> cases = {
        // Cofactors -3 where i + j is even and 6 where it is odd, over +0.
        {"rows 1..9", matrix_singular<M>(), 0, {-inf, inf, -inf, inf, -inf, inf, -inf, inf, -inf}},
        {"zero matrix", M(), 0, std::vector<T>(9, qnan)},
        {"NaN element", M(1, 0, 0, 0, 1, 0, 0, 0, qnan), qnan, std::vector<T>(9, qnan)},
        {"identity", TypeParam::eye(), 1, {1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1}},
        {"diagonal", M(2, 0, 0, 0, 4, 0, 0, 0, 8), 64, {0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 0.125}},
    };
    std::vector<FlatInputs<TypeParam>> inputs;
    // Only the first matrix matters; the zero matrix and zero vector fill the other inputs that
    // FlatRoutines reads.
    for (const Case& c : cases) inputs.push_back(flat_inputs<TypeParam>(c.a, M(), {}));
    on_host_and_in_kernel<FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, inputs,
                                                  [&](const std::vector<FlatResults<TypeParam>>& got, bool) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            EXPECT_TRUE(same(got[i].det, cases[i].det)) << text(got[i].det);
            EXPECT_TRUE(storage_is(got[i].inverse, cases[i].inverse));
        }
    });
}

TYPED_TEST_P(Mat3Flat, InverseTimesMatrixIsNearIdentity)
{
    using T = typename TypeParam::T;
    RandomSource<TypeParam> rnd(19);
    for (int i = 0; i < 200; ++i) {
        typename TypeParam::M a = rnd.matrix();
        T inv[9], prod[9];
        // The inverse replaces its argument, so it works on a copy and `a` stays available for the
        // product.
        zozerar::mat3f_copy(inv, a.m);
        zozerar::mat3f_inverse(inv);
        zozerar::mat3f_mult(a.m, inv, prod);
        ASSERT_TRUE(elements_close(prod, TypeParam::eye().m, 9, TypeParam::identity_tol)) << "sample " << i;
    }
}

TYPED_TEST_P(Mat3Flat, HodgeDualRoundTrip)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    RandomSource<TypeParam> rnd(23);
    for (int i = 0; i < 100; ++i) {
        const V w = rnd.vector();
        T a[9];
        V v;
        zozerar::mat3f_hodgedual(w, a);
        // Exact agreement with the matrix form is expected, since the array holds just copies and
        // negations of the vector's elements.
        ASSERT_TRUE(elements_close(a, hodge_dual(w).m, 9, 0)) << "sample " << i;
        zozerar::mat3f_hodgedual(a, v);
        ASSERT_TRUE(vector_is(v, w.x, w.y, w.z)) << "sample " << i;
    }
    T symmetric[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
    // Starts from 7s so that the expected zeros prove the routine wrote its output.
    V v(7, 7, 7);
    zozerar::mat3f_hodgedual(symmetric, v);
    EXPECT_TRUE(vector_is(v, 0, 0, 0));
}

TYPED_TEST_P(Mat3Flat, RotationMatchesTheMatrixFamily)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T c = T(-4.3711388286737929e-08);  // float cosine of the float nearest pi/2
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    std::vector<AxisAngle<TypeParam>> inputs = {{V(0, 0, 1), T(zozerar::pi / 2)}};
    // Three axes that normalise to zero times four angles fill inputs 1 to 12, after the quarter
    // turn at 0; the random ones follow from 13.
    for (const V& axis : {V(0, 0, 0), V(qnan, 0, 0), V(T(1e20), 1, 1)})
        for (T theta : {T(0), T(-1), T(zozerar::pi), T(1e30)}) inputs.push_back({axis, theta});
    RandomSource<TypeParam> rnd(29);
    for (int i = 0; i < 50; ++i) inputs.push_back({rnd.vector(), rnd.angle()});
    on_host_and_in_kernel<BothRotations<TypeParam>>(RotationBothWays<TypeParam>{}, inputs,
                                                    [&](const std::vector<BothRotations<TypeParam>>& got, bool kernel) {
        const double tol = kernel ? TypeParam::rotation_tol : 0;
        EXPECT_TRUE(storage_is(got[0].flat, {c, -1, 0, 1, c, 0, 0, 0, 1}, tol));
        // The bounds match the order in which the inputs were added: changing the number of
        // degenerate axes or angles means changing the 13.
        for (std::size_t i = 1; i < 13; ++i)
            EXPECT_TRUE(storage_is(got[i].flat, {1, 0, 0, 0, 1, 0, 0, 0, 1})) << "degenerate axis, input " << i;
        // Only the order of the additions differs from the matrix family.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(elements_close(got[i].flat, got[i].matrix.m, 9, 4 * std::numeric_limits<T>::epsilon()))
                << "input " << i;
    });
}

TYPED_TEST_P(Mat3Flat, HostAndKernelAgreeOnRandomInputs)
{
    // Without a device there is nothing to compare, so the requirement comes before the inputs are
    // built.
    REZIRAVE2_REQUIRE_GPU();
    RandomSource<TypeParam> rnd(31);
    std::vector<FlatInputs<TypeParam>> inputs;
    for (int i = 0; i < 64; ++i) inputs.push_back(flat_inputs<TypeParam>(rnd.matrix(), rnd.matrix(), rnd.vector()));
    // The products written over an operand are compared as well, so aliasing is exercised on the
    // device with random values.
    expect_results_close<typename TypeParam::T>(
        rezirave2_test::run_on_device<FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, inputs),
        rezirave2_test::run_on_host<FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, inputs), TypeParam::kernel_tol);
}

// This list has to name the suite's cases in full, as for Vect3Family.
REGISTER_TYPED_TEST_SUITE_P(Mat3Flat, TransposeAndCopy, IntegerFixtures, SumsStartFromZero,
                            DegenerateInversesGiveIeeeQuotients, InverseTimesMatrixIsNearIdentity, HodgeDualRoundTrip,
                            RotationMatchesTheMatrixFamily, HostAndKernelAgreeOnRandomInputs);

// ==== the self-tests' output ======================================================

// Runs a self-test after srand(seed) and checks all of its lines. `scale`
// turns a rand() value into a matrix element as the self-test does.
template <typename P>
void check_selftest_output(void (*selftest)(), typename P::T (*scale)(int), unsigned seed)
{
    using T = typename P::T;
    // Seeded twice: first to learn the nine values in advance, then so that the self-test draws
    // the same ones. This relies on its first nine rand() calls being the matrix elements.
    std::srand(seed);
    T draws[9];
    for (T& d : draws) d = scale(std::rand());
    std::srand(seed);
    const std::vector<std::string> lines = rezirave2_test::lines_of(rezirave2_test::capture_stdout(selftest));
    // One heading, three matrices of nine lines, three lines of ones and sixteen fixed lines: 1 +
    // 27 + 3 + 16 = 47. ASSERT, because the checks below index up to the last line.
    ASSERT_EQ(lines.size(), 47u);
    EXPECT_EQ(lines[0], "3 dim vector and matrix functional tests on host side");

    // The nine draws fill the matrix row by row; mb is its inverse and mc
    // the product, which prints as the identity.
    const zozerar::cumat3 ma(draws[0], draws[1], draws[2], draws[3], draws[4], draws[5], draws[6], draws[7], draws[8]);
    // The reference inverse is computed in double for either precision.
    const zozerar::cumat3 mb = ma.inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Position in printing order, by rows. For i = 1, j = 2 it is 5, so the three matrices
            // are read from lines[6], lines[15] and lines[24].
            const int k = 3 * i + j;
            char want[64];
            std::snprintf(want, sizeof want, "ma[%d,%d] = %1.3f", i, j, static_cast<double>(draws[k]));
            EXPECT_EQ(lines[static_cast<std::size_t>(1 + k)], want);
            int pi = -1, pj = -1;
            double value = 0;
            const std::string& inv = lines[static_cast<std::size_t>(10 + k)];
            // The inverse is parsed rather than compared as text, since a last-digit difference is
            // allowed. ASSERT, because the values are meaningless unless all three fields were
            // read.
            ASSERT_EQ(std::sscanf(inv.c_str(), "mb[%d,%d] = %lf", &pi, &pj, &value), 3) << inv;
            EXPECT_EQ(pi * 3 + pj, k) << inv;
            // Printing three decimals can shift a value by 0.0005; the relative part leaves room
            // for rounding when an element is large.
            EXPECT_NEAR(value, mb(i, j), 0.001 + 1e-4 * std::fabs(mb(i, j))) << inv;
            const std::string& id = lines[static_cast<std::size_t>(19 + k)];
            const std::string pos = "mc[" + std::to_string(i) + "," + std::to_string(j) + "] = ";
            // Off the diagonal a tiny rounding residue may be negative and prints as -0.000, so
            // both spellings are accepted.
            if (i == j)
                EXPECT_EQ(id, pos + "1.000");
            else
                EXPECT_TRUE(id == pos + "0.000" || id == pos + "-0.000") << id;
        }
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(lines[static_cast<std::size_t>(28 + i)], "a[" + n + "] = 1.000, b[" + n + "] = 1.000");
    }

    // With a = (1, 0, 1) and b = (0, 1, -1), c is in turn a + b, half of that sum, and the cross
    // product (-1, 1, 1). The norms are then sqrt(2), sqrt(2) and sqrt(3), and the unit vectors
    // have elements of 0.707 and 0.577.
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
