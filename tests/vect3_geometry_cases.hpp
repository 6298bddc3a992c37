// The Hodge duals and rotations the double and float 3-D families share, and
// their host and kernel agreement, as a typed suite; each family's test file
// instantiates it for its precision.
#pragma once

#include "vect3_allowances.hpp"
#include "vect3_test_support.hpp"

namespace vect3_test {

template <typename P>
class Vect3Geometry : public testing::Test {
};
TYPED_TEST_SUITE_P(Vect3Geometry);

TYPED_TEST_P(Vect3Geometry, HodgeDualLayoutAndIdentities)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    EXPECT_TRUE(storage_is(hodge_dual(V(1, 2, 3)).m, {0, -3, 2, 3, 0, -1, -2, 1, 0}));
    EXPECT_TRUE(vector_is(hodge_dual(M(1, 2, 3, 2, 5, 6, 3, 6, 9)), T(0), T(0), T(0)));
    RandomSource<TypeParam> rnd(11);
    for (int i = 0; i < 200; ++i) {
        const V v = rnd.vector(), w = rnd.vector();
        // H w = w x v, the negative of the usual cross-product matrix.
        const V hw = hodge_dual(v) * w, cross = TypeParam::cross(w, v);
        ASSERT_TRUE(hw.x == cross.x && hw.y == cross.y && hw.z == cross.z) << "sample " << i;
        ASSERT_TRUE(vector_is(hodge_dual(hodge_dual(v)), v.x, v.y, v.z)) << "sample " << i;
    }
}

TYPED_TEST_P(Vect3Geometry, QuarterTurnAboutZTurnsClockwise)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    // The float sine of the float nearest pi/2 is exactly 1; its cosine is
    // -4.37e-8 (the double cosine would be 6.1e-17).
    const T c = T(-4.3711388286737929e-08);
    std::vector<AxisAngle<TypeParam>> inputs = {{V(0, 0, 1), T(zozerar::pi / 2)}, {V(0, 0, 2), T(zozerar::pi / 2)}};
    on_host_and_in_kernel<RotationResults<TypeParam>>(
        RotationRoundTrip<TypeParam>{}, inputs, [&](const std::vector<RotationResults<TypeParam>>& got, bool kernel) {
            // About z the unit axis and H, H2 are exact, so the elements are
            // exactly c, -s, s, 0 and 1; only c and s come from the device's cosf
            // and sinf, which may differ from the host's by 3 float ulp.
            const std::vector<T> want = {c, -1, 0, 1, c, 0, 0, 0, 1};
            const std::vector<T> trig = {1, 1, 0, 1, 1, 0, 0, 0, 0};
            for (const auto& r : got) {
                const T column[3] = {(r.rotation * V(1, 0, 0)).x, (r.rotation * V(1, 0, 0)).y,
                                     (r.rotation * V(1, 0, 0)).z};
                for (int k = 0; k < 9; ++k) {
                    const double bound = kernel ? trig[k] * 3 * eps_float * std::fabs(want[k]) : 0;
                    EXPECT_TRUE(close_within(r.rotation.m[k], want[k], bound)) << "element " << k;
                    if (k < 3) {
                        EXPECT_TRUE(close_within(column[k], want[k], bound)) << "M (1, 0, 0), element " << k;
                    }
                }
            }
            EXPECT_TRUE(matrix_is(got[1].rotation, got[0].rotation));
        });
}

TYPED_TEST_P(Vect3Geometry, DegenerateAxisGivesExactlyTheIdentity)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    std::vector<AxisAngle<TypeParam>> inputs;
    for (const V& axis : {V(0, 0, 0), V(qnan, 1, 1), V(T(1e20), 0, 0), V(T(1e-30), 0, T(-1e-30))})
        for (T theta : {T(0), T(1), T(-2.5), T(zozerar::pi), T(1e30)}) inputs.push_back({axis, theta});
    on_host_and_in_kernel<RotationResults<TypeParam>>(
        RotationRoundTrip<TypeParam>{}, inputs, [&](const std::vector<RotationResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(storage_is(got[i].rotation.m, {1, 0, 0, 0, 1, 0, 0, 0, 1})) << "input " << i;
        });
}

TYPED_TEST_P(Vect3Geometry, RotationIsOrthogonalAndTurnsByMinusTheta)
{
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    const double tol = TypeParam::rotation_tol;
    RandomSource<TypeParam> rnd(13);
    std::vector<AxisAngle<TypeParam>> inputs;
    for (int i = 0; i < 100; ++i) inputs.push_back({rnd.vector(), rnd.angle()});
    on_host_and_in_kernel<RotationResults<TypeParam>>(
        RotationRoundTrip<TypeParam>{}, inputs, [&](const std::vector<RotationResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE("sample " + std::to_string(i));
                const M& r = got[i].rotation;
                EXPECT_TRUE(matrix_is(got[i].inverse, got[i].transposed, tol));
                EXPECT_TRUE(matrix_is(r.transpose() * r, TypeParam::eye(), tol));
                const V n = TypeParam::normalize(inputs[i].axis);
                EXPECT_TRUE(vector_is(r * n, n.x, n.y, n.z, tol)) << "the axis stays put";
                // The right-handed rotation by -theta: cos I - sin K + (1 - cos) n n^T,
                // with K the usual cross-product matrix of n.
                const double th = inputs[i].theta, cs = std::cos(th), sn = -std::sin(th);
                const double nx = n.x, ny = n.y, nz = n.z;
                const M want(cs + (1 - cs) * nx * nx, -sn * nz + (1 - cs) * nx * ny, sn * ny + (1 - cs) * nx * nz,
                             sn * nz + (1 - cs) * nx * ny, cs + (1 - cs) * ny * ny, -sn * nx + (1 - cs) * ny * nz,
                             -sn * ny + (1 - cs) * nx * nz, sn * nx + (1 - cs) * ny * nz, cs + (1 - cs) * nz * nz);
                EXPECT_TRUE(matrix_is(r, want, tol));
                const V v = rnd.vector();
                EXPECT_NEAR(TypeParam::norm(r * v), TypeParam::norm(v), tol * 4) << "lengths are kept";
            }
        });
}

// Exact fields bit for bit, fused and math-library ones within the allowances of
// vect3_allowances.hpp. The inputs are of order 1 with no zero element, so
// a flipped sign or a dropped term moves a result by about the size of a
// term, orders of magnitude beyond any allowance.
TYPED_TEST_P(Vect3Geometry, HostAndKernelAgreeOnRandomInputs)
{
    REZIRAVE2_REQUIRE_GPU();
    using P = TypeParam;
    using T = typename P::T;
    RandomSource<P> rnd(17);
    std::vector<MatrixPair<P>> matrices;
    std::vector<VectorPair<P>> vectors;
    std::vector<AxisAngle<P>> rotations;
    for (int i = 0; i < 64; ++i) {
        matrices.push_back({rnd.matrix(), rnd.matrix(), rnd.vector(), rnd.uniform(0.5, 2)});
        vectors.push_back({rnd.vector(), rnd.vector(), rnd.uniform(0.5, 2)});
        rotations.push_back({rnd.vector(), rnd.angle()});
    }
    {
        SCOPED_TRACE("matrix arithmetic");
        expect_host_and_kernel_agree<T, MatrixResults<P>>(MatrixArithmetic<P>{}, matrices, matrix_allowances<P>);
    }
    {
        SCOPED_TRACE("vector arithmetic");
        expect_host_and_kernel_agree<T, VectorResults<P>>(
            VectorArithmetic<P>{}, vectors,
            [](const VectorPair<P>& in, const VectorResults<P>&) { return vector_allowances(in); });
    }
    {
        SCOPED_TRACE("lengths");
        expect_host_and_kernel_agree<T, LengthResults<P>>(Lengths<P>{}, vectors, length_allowances<P>);
    }
    {
        SCOPED_TRACE("rotations");
        expect_host_and_kernel_agree<T, RotationResults<P>>(RotationRoundTrip<P>{}, rotations, rotation_allowances<P>);
    }
}

REGISTER_TYPED_TEST_SUITE_P(Vect3Geometry, HodgeDualLayoutAndIdentities, QuarterTurnAboutZTurnsClockwise,
                            DegenerateAxisGivesExactlyTheIdentity, RotationIsOrthogonalAndTurnsByMinusTheta,
                            HostAndKernelAgreeOnRandomInputs);

}  // namespace vect3_test
