// The rules the double and float flat-array 3x3 routines share, as a typed
// suite; the test file of each routine set's module instantiates it.
#pragma once

#include "vect3_allowances.hpp"
#include "vect3_test_support.hpp"

namespace vect3_test {

template <typename P>
struct FlatInputs {
    typename P::T a[9], b[9];
    typename P::V v;
};

template <typename P>
struct FlatResults {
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
        T a[9], b[9];
        zozerar::mat3f_copy(a, in.a);
        zozerar::mat3f_copy(b, in.b);
        zozerar::mat3f_copy(r.copied, a);
        zozerar::mat3f_copy(r.transposed, a);
        zozerar::mat3f_transpose(r.transposed);
        r.det = zozerar::mat3f_det(a);
        zozerar::mat3f_copy(r.inverse, a);
        zozerar::mat3f_inverse(r.inverse);
        zozerar::mat3f_mult(a, b, r.product);
        zozerar::mat3f_copy(r.product_into_a, a);
        zozerar::mat3f_mult(r.product_into_a, b, r.product_into_a);
        zozerar::mat3f_copy(r.product_into_b, b);
        zozerar::mat3f_mult(a, r.product_into_b, r.product_into_b);
        zozerar::mat3f_copy(r.square, a);
        zozerar::mat3f_mult(r.square, r.square, r.square);
        zozerar::mat3f_hodgedual(in.v, r.hodge);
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
        in.a[k] = a.m[k];
        in.b[k] = b.m[k];
    }
    in.v = v;
    return in;
}

// Allowances of the results of FlatRoutines, host against kernel, from the
// host's results `want` (see vect3_test_support.hpp). Copies, transposes and
// both Hodge duals are exact. Each element of a product or of a v is
// accumulated from 0 (three products, three sums: 6 roundings); the
// determinant is twelve products and six sums (18); the inverse divides the
// adjugate by it.
template <typename P>
FlatResults<P> flat_allowances(const FlatInputs<P>& in, const FlatResults<P>& want)
{
    using T = typename P::T;
    using M = typename P::M;
    M a, b;
    for (int k = 0; k < 9; ++k) {
        a.m[k] = std::fabs(in.a[k]);
        b.m[k] = std::fabs(in.b[k]);
    }
    const M ab = a * b, aa = a * a;
    const typename P::V av = a * abs_vector(in.v);
    FlatResults<P> r{};
    for (int k = 0; k < 9; ++k) {
        r.product[k] = r.product_into_a[k] = r.product_into_b[k] = fused_allowance<T>(ab.m[k], 6);
        r.square[k] = fused_allowance<T>(aa.m[k], 6);
    }
    r.mv = typename P::V(fused_allowance<T>(av.x, 6), fused_allowance<T>(av.y, 6), fused_allowance<T>(av.z, 6));
    r.det = fused_allowance<T>(det_magnitude(in.a), 18);
    inverse_allowances(in.a, want.det, want.inverse, 18, r.inverse);
    return r;
}

template <typename P>
class Mat3Flat : public testing::Test {
};
TYPED_TEST_SUITE_P(Mat3Flat);

TYPED_TEST_P(Mat3Flat, TransposeAndCopy)
{
    using T = typename TypeParam::T;
    T a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    zozerar::mat3f_transpose(a);
    EXPECT_TRUE(storage_is(a, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
    zozerar::mat3f_transpose(a);
    EXPECT_TRUE(storage_is(a, {1, 2, 3, 4, 5, 6, 7, 8, 9}));

    T dst[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    zozerar::mat3f_copy(dst, nullptr);
    zozerar::mat3f_copy(nullptr, a);
    EXPECT_TRUE(storage_is(dst, {9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(storage_is(a, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    zozerar::mat3f_copy(dst, a);
    EXPECT_TRUE(storage_is(dst, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Copying in increasing order onto an overlapping array one element up
    // repeats the first element.
    T buffer[10] = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    zozerar::mat3f_copy(buffer + 1, buffer);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(buffer[k], 5) << k;

    on_host_and_in_kernel<FlatResults<TypeParam>>(
        FlatRoutines<TypeParam>{},
        std::vector<FlatInputs<TypeParam>>{
            flat_inputs<TypeParam>(matrix_singular<typename TypeParam::M>(), typename TypeParam::M(), {})},
        [](const std::vector<FlatResults<TypeParam>>& got, bool) {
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
    on_host_and_in_kernel<FlatResults<TypeParam>>(
        FlatRoutines<TypeParam>{}, std::vector<FlatInputs<TypeParam>>{in},
        [](const std::vector<FlatResults<TypeParam>>& got, bool) {
            const FlatResults<TypeParam>& r = got[0];
            EXPECT_TRUE(identical(r.det, T(-3)));
            // Each cofactor divided by the determinant: true quotients.
            const T d = -3;
            EXPECT_TRUE(storage_is(r.inverse, {2 / d, 2 / d, -3 / d, 4 / d, -11 / d, 6 / d, -3 / d, 6 / d, -3 / d}));
            const M ab(4, 9, 13, 13, 21, 28, 22, 34, 47), aa(30, 36, 45, 66, 81, 102, 109, 134, 169);
            EXPECT_TRUE(elements_close(r.product, ab.m, 9, 0));
            EXPECT_TRUE(elements_close(r.product_into_a, ab.m, 9, 0));
            EXPECT_TRUE(elements_close(r.product_into_b, ab.m, 9, 0));
            EXPECT_TRUE(elements_close(r.square, aa.m, 9, 0));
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
    on_host_and_in_kernel<FlatResults<TypeParam>>(
        FlatRoutines<TypeParam>{}, std::vector<FlatInputs<TypeParam>>{in},
        [](const std::vector<FlatResults<TypeParam>>& got, bool) {
            EXPECT_TRUE(vector_is(got[0].mv, 0, 0, 0));
            EXPECT_TRUE(storage_is(got[0].product, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
        });
    EXPECT_TRUE(vector_is(neg * V(), -T(0), -T(0), -T(0)));
    // 2^p + 1 - 2^p: the left-to-right order drops the 1.
    const T big = std::ldexp(T(1), std::numeric_limits<T>::digits);
    T row[9] = {big, 0, 0, 1, 0, 0, -big, 0, 0}, ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, prod[9];
    zozerar::mat3f_mult(row, ones, prod);
    EXPECT_EQ(prod[6], 0);
    EXPECT_EQ(zozerar::mat3f_mult(row, V(1, 1, 1)).x, 0);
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
    const std::vector<Case> cases = {
        // Cofactors -3 where i + j is even and 6 where it is odd, over +0.
        {"rows 1..9", matrix_singular<M>(), 0, {-inf, inf, -inf, inf, -inf, inf, -inf, inf, -inf}},
        {"zero matrix", M(), 0, std::vector<T>(9, qnan)},
        {"NaN element", M(1, 0, 0, 0, 1, 0, 0, 0, qnan), qnan, std::vector<T>(9, qnan)},
        {"identity", TypeParam::eye(), 1, {1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1}},
        {"diagonal", M(2, 0, 0, 0, 4, 0, 0, 0, 8), 64, {0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 0.125}},
    };
    std::vector<FlatInputs<TypeParam>> inputs;
    for (const Case& c : cases) inputs.push_back(flat_inputs<TypeParam>(c.a, M(), {}));
    on_host_and_in_kernel<FlatResults<TypeParam>>(
        FlatRoutines<TypeParam>{}, inputs, [&](const std::vector<FlatResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i].what);
                EXPECT_TRUE(identical(got[i].det, cases[i].det)) << text(got[i].det);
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
        ASSERT_TRUE(elements_close(a, hodge_dual(w).m, 9, 0)) << "sample " << i;
        zozerar::mat3f_hodgedual(a, v);
        ASSERT_TRUE(vector_is(v, w.x, w.y, w.z)) << "sample " << i;
    }
    T symmetric[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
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
    for (const V& axis : {V(0, 0, 0), V(qnan, 0, 0), V(T(1e20), 1, 1)})
        for (T theta : {T(0), T(-1), T(zozerar::pi), T(1e30)}) inputs.push_back({axis, theta});
    RandomSource<TypeParam> rnd(29);
    for (int i = 0; i < 50; ++i) inputs.push_back({rnd.vector(), rnd.angle()});
    on_host_and_in_kernel<BothRotations<TypeParam>>(
        RotationBothWays<TypeParam>{}, inputs, [&](const std::vector<BothRotations<TypeParam>>& got, bool kernel) {
            // About z every element is exactly c, -s, s, 0 or 1 (the products are
            // exact); c and s are the device's cosf and sinf in the kernel, within
            // 3 float ulp of the host's.
            const std::vector<T> want = {c, -1, 0, 1, c, 0, 0, 0, 1};
            const std::vector<T> trig = {1, 1, 0, 1, 1, 0, 0, 0, 0};
            for (int k = 0; k < 9; ++k)
                EXPECT_TRUE(
                    close_within(got[0].flat[k], want[k], kernel ? trig[k] * 3 * eps_float * std::fabs(want[k]) : 0))
                    << "element " << k;
            for (std::size_t i = 1; i < 13; ++i)
                EXPECT_TRUE(storage_is(got[i].flat, {1, 0, 0, 0, 1, 0, 0, 0, 1})) << "degenerate axis, input " << i;
            // Only the order of the additions differs from the matrix family.
            // In a kernel both forms may also fuse their products: from the same
            // s, c and H, each rounds at most 12 times per element (H2 and the
            // combination), each rounding within eps/2 of the element's magnitude
            // S_k, so they differ by at most 12 eps S_k (13 used).
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (!kernel) {
                    EXPECT_TRUE(elements_close(got[i].flat, got[i].matrix.m, 9, 4 * std::numeric_limits<T>::epsilon()))
                        << "input " << i;
                    continue;
                }
                const typename TypeParam::M mag = rotation_magnitudes(inputs[i]);
                for (int k = 0; k < 9; ++k)
                    EXPECT_TRUE(close_within(got[i].flat[k], got[i].matrix.m[k],
                                             13 * std::numeric_limits<T>::epsilon() * mag.m[k]))
                        << "input " << i << ", element " << k;
            }
        });
}

// Exact fields bit for bit, fused ones within flat_allowances; the inputs are of
// order 1 with no zero element, so a wrong sign or a dropped term would show
// far beyond the allowances.
TYPED_TEST_P(Mat3Flat, HostAndKernelAgreeOnRandomInputs)
{
    REZIRAVE2_REQUIRE_GPU();
    RandomSource<TypeParam> rnd(31);
    std::vector<FlatInputs<TypeParam>> inputs;
    for (int i = 0; i < 64; ++i) inputs.push_back(flat_inputs<TypeParam>(rnd.matrix(), rnd.matrix(), rnd.vector()));
    expect_host_and_kernel_agree<typename TypeParam::T, FlatResults<TypeParam>>(FlatRoutines<TypeParam>{}, inputs,
                                                                                flat_allowances<TypeParam>);
}

REGISTER_TYPED_TEST_SUITE_P(Mat3Flat, TransposeAndCopy, IntegerFixtures, SumsStartFromZero,
                            DegenerateInversesGiveIeeeQuotients, InverseTimesMatrixIsNearIdentity, HodgeDualRoundTrip,
                            RotationMatchesTheMatrixFamily, HostAndKernelAgreeOnRandomInputs);

}  // namespace vect3_test
