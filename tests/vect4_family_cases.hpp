// The rules the double and float 4-D families share, as a typed suite over
// the two precisions; each family's test file instantiates it for its own.
// Where the families differ in a value the traits below carry it.
#pragma once

#include "cuvect4.hpp"
#include "cuvect4f.hpp"
#include "test_support.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <random>
#include <string>

namespace vect4_test {

// ---- the two precisions ----------------------------------------------------

// `five_thirds` is 5 / 3 rounded once (a true division, not 5 times the
// rounded 1 / 3). `inverse` is the inverse the family's callers use first
// (minverse for double, the member for float). The seeds and tolerances
// drive the checks against an independent determinant and the identity;
// `eps` scales the determinant's allowance (24 terms up to 1e4, each rounded).
struct Double4 {
    using T = double;
    using V = zozerar::cuvect4;
    using M = zozerar::cumat4;
    static constexpr T nan = zozerar::nan;
    static constexpr T five_thirds = 5.0 / 3.0;
    static constexpr unsigned det_seed = 4;
    static constexpr unsigned identity_seed = 44;
    static constexpr double eps = 1e-15;
    static T dot(V a, V b) { return zozerar::cuvect4_dot(a, b); }
    static T norm(V a) { return zozerar::cuvect4_norm(a); }
    static V normalize(V a) { return zozerar::cuvect4_normalize(a); }
    static V proj(V a, V b) { return zozerar::cuvect4_proj(a, b); }
    static M inverse(M a) { return zozerar::minverse(a); }
};

struct Float4 {
    using T = float;
    using V = zozerar::cuvect4f;
    using M = zozerar::cumat4f;
    static constexpr T nan = zozerar::fnan;
    static constexpr T five_thirds = 1.66666663f;
    static constexpr unsigned det_seed = 5;
    static constexpr unsigned identity_seed = 45;
    static constexpr double eps = 1e-6;
    // The float free functions take their vectors by non-constant reference.
    static T dot(V& a, V& b) { return zozerar::cuvect4f_dot(a, b); }
    static T norm(V& a) { return zozerar::cuvect4f_norm(a); }
    static V normalize(V& a) { return zozerar::cuvect4f_normalize(a); }
    static V proj(V& a, V& b) { return zozerar::cuvect4f_proj(a, b); }
    static M inverse(M& a) { return a.inverse(); }
};

template <typename P>
class Vect4Family : public testing::Test {
};
TYPED_TEST_SUITE_P(Vect4Family);

TYPED_TEST_P(Vect4Family, VectorIndexAndArithmetic)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    V v(1, 2, 3, 4);
    const V& cv = v;
    EXPECT_EQ(v[3], T(4));
    EXPECT_EQ(cv[3], T(4));
    EXPECT_EQ(cv[2], T(3));
    for (int i : {4, -1, 100, 1000, -2147483647 - 1}) {
        EXPECT_EQ(&v[i], &v.x) << "i = " << i;
        EXPECT_EQ(&cv[i], &v.x) << "i = " << i;
    }
    EXPECT_ELEMENTS(V(), {0, 0, 0, 0});
    EXPECT_ELEMENTS(v + V(1, 1, 1, 1), {2, 3, 4, 5});
    EXPECT_ELEMENTS(v - V(1, 1, 1, 1), {0, 1, 2, 3});
    EXPECT_ELEMENTS(v * T(0.5), {0.5, 1, 1.5, 2});
    EXPECT_ELEMENTS(v * T(2), {2, 4, 6, 8});
    // True divisions.
    EXPECT_ELEMENTS(v / T(3), {T(1) / T(3), T(2) / T(3), 1.0, T(4) / T(3)});
    EXPECT_ELEMENTS(V(5, 1, 0, -5) / T(3), {TypeParam::five_thirds, T(1) / T(3), 0, -TypeParam::five_thirds});
    EXPECT_ELEMENTS(-V(0, 1, -2, 3), {-0.0, -1, 2, -3});
}

TYPED_TEST_P(Vect4Family, FreeFunctions)
{
    using P = TypeParam;
    using T = typename P::T;
    using V = typename P::V;
    V v(1, 2, 3, 4), w(5, 6, 7, 8), ones(1, 1, 1, 1), zero, axis(0, 0, 2, 0), bad(P::nan, 0, 0, 0),
        bad2(P::nan, 1, 1, 1);
    V edge(0, 0, -3, 4);
    EXPECT_EQ(P::dot(v, w), T(70));
    EXPECT_EQ(P::norm(v), std::sqrt(T(30)));
    EXPECT_ELEMENTS(P::normalize(ones), {0.5, 0.5, 0.5, 0.5});
    EXPECT_ELEMENTS(P::normalize(edge), {0, 0, T(-0.6), T(0.8)});
    EXPECT_ELEMENTS(P::normalize(zero), {0, 0, 0, 0});
    EXPECT_ELEMENTS(P::normalize(bad), {0, 0, 0, 0});
    EXPECT_ELEMENTS(P::normalize(bad2), {0, 0, 0, 0});
    EXPECT_ELEMENTS(P::proj(v, axis), {0, 0, 3, 0});
    EXPECT_ELEMENTS(P::proj(v, zero), {0, 0, 0, 0});
    EXPECT_ELEMENTS(v, {1, 2, 3, 4});  // arguments are not modified
}

TYPED_TEST_P(Vect4Family, DeterminantMatchesAnIndependentExpansion)
{
    // Terms of reals in [-10, 10] reach 1e4; 24 of them, each rounded.
    rezirave2_test::expect_det_matches_laplace<typename TypeParam::M>(TypeParam::det_seed, 24 * 1e4 * TypeParam::eps);
}

TYPED_TEST_P(Vect4Family, InverseTimesMatrixIsNearIdentity)
{
    using M = typename TypeParam::M;
    std::mt19937 gen(TypeParam::identity_seed);
    for (int t = 0; t < 200; ++t) {
        M a = rezirave2_test::random_matrix<M>(gen, 5);
        rezirave2_test::expect_near_identity(a * TypeParam::inverse(a), TypeParam::eps,
                                             "A inverse(A), trial " + std::to_string(t));
        rezirave2_test::expect_near_identity(a.inverse() * a, TypeParam::eps,
                                             "inverse(A) A, trial " + std::to_string(t));
    }
}

REGISTER_TYPED_TEST_SUITE_P(Vect4Family, VectorIndexAndArithmetic, FreeFunctions,
                            DeterminantMatchesAnIndependentExpansion, InverseTimesMatrixIsNearIdentity);

}  // namespace vect4_test
