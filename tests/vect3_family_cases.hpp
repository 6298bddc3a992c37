// The values, arithmetic, lengths and inverses the double and float 3-D
// families share, as a typed suite; each family's test file instantiates it for its precision.
#pragma once

#include "vect3_allowances.hpp"
#include "vect3_test_support.hpp"

namespace vect3_test {

// Checks what double and float 3-D vectors and matrices must hold in common, with P a traits type
// that names the scalar, vector and matrix types and wraps their free functions. Tests that need
// device coverage build a list of inputs, pass it with a functor to on_host_and_in_kernel, and
// check the returned results by index in a lambda. That lambda ignores its flag for a kernel run,
// because the inputs are picked so that both sides must meet the same exact expectations. The
// remaining checks run directly on the host. The tests share no state and may run in any order,
// but each has to be named in the registration at the end.
template <typename P>
class Vect3Family : public testing::Test {
};
// Declares the suite as a pattern whose types are supplied later; googletest needs this before the
// first TYPED_TEST_P that names the suite.
TYPED_TEST_SUITE_P(Vect3Family);

TYPED_TEST_P(Vect3Family, ArePlainValuesThatStartAtZero)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // The size check rules out padding and hidden members, so a matrix is exactly nine consecutive
    // scalars and can be compared through m.
    static_assert(sizeof(V) == 3 * sizeof(T) && sizeof(M) == 9 * sizeof(T), "nothing but the elements");
    static_assert(std::is_trivially_copyable<V>::value && std::is_trivially_copyable<M>::value, "member-wise copies");
    static_assert(std::is_standard_layout<V>::value && std::is_standard_layout<M>::value, "plain layout");
    static_assert(offsetof(V, x) == 0 && offsetof(V, y) == sizeof(T) && offsetof(V, z) == 2 * sizeof(T), "x, y, z");
    // Defaults ignores its int argument, so the one-element input only asks for a single result.
    // In that result a and v are left as their constructors made them, while b is zeros() plus
    // eye(), which covers both factories in one comparison.
    on_host_and_in_kernel<MatrixPair<TypeParam>>(Defaults<TypeParam>{}, std::vector<int>{0},
                                                 [](const std::vector<MatrixPair<TypeParam>>& r, bool) {
                                                     EXPECT_TRUE(storage_is(r[0].a.m, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
                                                     EXPECT_TRUE(storage_is(r[0].b.m, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
                                                     EXPECT_TRUE(vector_is(r[0].v, 0, 0, 0));
                                                 });
    EXPECT_TRUE(storage_is(TypeParam::eye().m, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(vector_is(V(), 0, 0, 0));
}

TYPED_TEST_P(Vect3Family, RowOrderConstructorFillsColumnMajorStorage)
{
    using M = typename TypeParam::M;
    // The arguments are read row by row but stored column by column: element (i, j) sits at m[i +
    // 3 * j]. So (0, 1), the second argument, is at m[3] and holds 2, and (2, 1) is at m[5] and
    // holds 8.
    const M a = matrix_singular<M>();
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
    // The value 3 is just past a row, a column or a vector, and 9 is just past the nine elements.
    // The last value is large enough that three times it no longer fits in an int, so an index has
    // to be tested before an offset is formed from it.
    const int bad[] = {-1, 3, 9, 1 << 30};
    for (int k : bad) {
        SCOPED_TRACE(k);
        // Each index must be checked separately: for k = 3 the combined offset 3 + 3 * 0 is 3,
        // which lies inside the storage, yet the element asked for does not exist. Comparing
        // addresses rather than values shows which element was really selected.
        EXPECT_EQ(&a(k, 0), &a.m[0]);
        EXPECT_EQ(&a(0, k), &a.m[0]);
        EXPECT_EQ(&a.at(k, 2), &a.m[0]);
        EXPECT_EQ(&ca(1, k), &a.m[0]);
        EXPECT_EQ(&ca.at(k, k), &a.m[0]);
        // The single index runs over all nine elements, so 3 is valid here and only -1, 9 and the
        // large value must fall back.
        if (k < 0 || k > 8) {
            EXPECT_EQ(&a[k], &a.m[0]);
            EXPECT_EQ(&ca[k], &a.m[0]);
        }
        V v(1, 2, 3);
        const V& cv = v;
        EXPECT_EQ(&v[k], &v.x);
        EXPECT_EQ(&cv[k], &v.x);
    }
    // The last valid element must still be reached, which catches a bound that is one too small.
    EXPECT_EQ(&a(2, 2), &a.m[8]);
    EXPECT_EQ(&a[8], &a.m[8]);

    // Inside a kernel: every write through a bad index lands on element 0.
    on_host_and_in_kernel<MatrixPair<TypeParam>>(
        FallbackWrites<TypeParam>{}, std::vector<int>{3, -1}, [](const std::vector<MatrixPair<TypeParam>>& r, bool) {
            for (const auto& x : r) {
                // FallbackWrites adds 1, 10, 100, 1000 and 10000 through five different accessors,
                // so each digit of 11111 stands for one of them and a missing digit tells which
                // write went astray. The functor triples its index for the single-index access,
                // giving 9 and -3 here, both outside 0 to 8.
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
    struct Case {
        VectorPair<TypeParam> in;
        V sum, diff, scaled, quotient, cross;
        T dot;
    };
    // Each row lists the operands and scalar, then sum, difference, scaled, quotient, cross and
    // dot. In the third row the cross product's x is -4 * 1 - 5 * 6 = -34 and the dot product is
    // -6 - 24 + 5 = -25. The nonzero scalars are powers of two, so the quotients are exact as
    // well.
    const std::vector<Case> cases = {
        {{V(1, 0, 0), V(0, 1, 0), 2}, V(1, 1, 0), V(1, -1, 0), V(2, 0, 0), V(0.5, 0, 0), V(0, 0, 1), 0},
        {{V(1, 0, 1), V(0, 1, -1), 2}, V(1, 1, 0), V(1, -1, 2), V(2, 0, 2), V(0.5, 0, 0.5), V(-1, 1, 1), -1},
        {{V(3, -4, 5), V(-2, 6, 1), -4},
         V(1, 2, 6),
         V(5, -10, 4),
         V(-12, 16, -20),
         V(-0.75, 1, -1.25),
         V(-34, -13, 10),
         -25},
        // Division by zero follows IEEE: signed infinities, NaN for 0 / 0.
        {{V(1, -1, 0), V(1, -1, 0), 0}, V(2, -2, 0), V(0, 0, 0), V(0, -0.0, 0), V(inf, -inf, qnan), V(0, 0, 0), 2},
    };
    // The functor takes only operands, so these are split from the expectations; both lists must
    // keep the same order, as the check pairs them by index.
    std::vector<VectorPair<TypeParam>> inputs;
    for (const Case& c : cases) inputs.push_back(c.in);
    // Small integers: every product and partial sum is exact, so a fused
    // cross or dot product gives the same bits as the unfused one, and the
    // kernel must match the table exactly too.
    on_host_and_in_kernel<VectorResults<TypeParam>>(
        VectorArithmetic<TypeParam>{}, inputs, [&](const std::vector<VectorResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE("case " + std::to_string(i));
                const Case& c = cases[i];
                const VectorResults<TypeParam>& r = got[i];
                EXPECT_TRUE(vector_is(r.sum, c.sum.x, c.sum.y, c.sum.z));
                EXPECT_TRUE(vector_is(r.diff, c.diff.x, c.diff.y, c.diff.z));
                EXPECT_TRUE(vector_is(r.scaled, c.scaled.x, c.scaled.y, c.scaled.z));
                EXPECT_TRUE(vector_is(r.quotient, c.quotient.x, c.quotient.y, c.quotient.z));
                // The compound forms must meet the same expected values as the binary operators.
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
    // A scalar that is an element of the object scales every element.
    V v(4, 2, -8);
    // The divisor is v.x itself, which becomes 1 with the first division. Code that read it again
    // would leave y and z at 2 and -8 instead of 0.5 and -2.
    v /= v.x;
    EXPECT_TRUE(vector_is(v, T(1), T(0.5), T(-2)));
    v *= v.y;
    EXPECT_TRUE(vector_is(v, T(0.5), T(0.25), T(-1)));
    v += v;
    EXPECT_TRUE(vector_is(v, T(1), T(0.5), T(-2)));

    M a = matrix_a<M>();
    // The factor is the 4 stored in m[1], so rereading it after that element has become 16 would
    // scale the later elements wrongly. The next division uses m[0], now 4, and restores the
    // fixture exactly because 4 is a power of two.
    a *= a(1, 0);
    EXPECT_TRUE(matrix_is(a, matrix_a<M>() * T(4)));
    a /= a.m[0];
    EXPECT_TRUE(matrix_is(a, matrix_a<M>()));
    // The whole product has to be formed before anything is overwritten. Element (0, 1) is 1 * 2 +
    // 2 * 5 + 3 * 8 = 36; with (0, 0) already replaced by 30 it would come out as 94.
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
    // The scalar 2 keeps the quotients exact. The functor also fills in the inverse, but for this
    // fixture it contains thirds such as -2/3, which have no exact binary form, so it is not
    // compared here.
    const MatrixPair<TypeParam> in{matrix_a<M>(), matrix_b<M>(), V(1, -1, 2), 2};
    // Integer products and sums are exact, fused or not: exact in the kernel.
    on_host_and_in_kernel<MatrixResults<TypeParam>>(
        MatrixArithmetic<TypeParam>{}, std::vector<MatrixPair<TypeParam>>{in},
        [&](const std::vector<MatrixResults<TypeParam>>& got, bool) {
            const MatrixResults<TypeParam>& r = got[0];
            EXPECT_TRUE(matrix_is(r.sum, M(3, 2, 4, 5, 8, 6, 7, 9, 14)));
            EXPECT_TRUE(matrix_is(r.diff, M(-1, 2, 2, 3, 2, 6, 7, 7, 6)));
            EXPECT_TRUE(matrix_is(r.scaled, M(2, 4, 6, 8, 10, 12, 14, 16, 20)));
            EXPECT_TRUE(matrix_is(r.quotient, M(0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5)));
            EXPECT_TRUE(matrix_is(r.neg, M(-1, -2, -3, -4, -5, -6, -7, -8, -10)));
            EXPECT_TRUE(matrix_is(r.product, M(4, 9, 13, 13, 21, 28, 22, 34, 47)));
            EXPECT_TRUE(matrix_is(r.transposed, M(1, 4, 7, 2, 5, 8, 3, 6, 10)));
            // These compare against the binary results, which the lines above have already tied to
            // literal values.
            EXPECT_TRUE(matrix_is(r.plus_eq, r.sum));
            EXPECT_TRUE(matrix_is(r.minus_eq, r.diff));
            EXPECT_TRUE(matrix_is(r.times_eq, r.scaled));
            EXPECT_TRUE(matrix_is(r.div_eq, r.quotient));
            EXPECT_TRUE(matrix_is(r.product_eq, r.product));
            EXPECT_TRUE(matrix_is(r.square, M(30, 36, 45, 66, 81, 102, 109, 134, 169)));
            EXPECT_TRUE(vector_is(r.mv, T(5), T(11), T(19)));
            // The dual of a general matrix is half the difference of mirrored elements: (6 - 8) /
            // 2 = -1, (7 - 3) / 2 = 2 and (2 - 4) / 2 = -1.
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
    EXPECT_EQ(TypeParam::dot(V(big, 1, -big), V(1, 1, 1)), 0);
    EXPECT_EQ(TypeParam::dot(V(big, -big, 1), V(1, 1, 1)), 1);
    // The same three terms pass through the matrix-vector and matrix-matrix products, which must
    // add in the same order as the dot product.
    const M row(big, 1, -big, 0, 0, 0, 0, 0, 0), ones(1, 1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ((row * V(1, 1, 1)).x, 0);
    EXPECT_EQ((row * ones)(0, 2), 0);
}

TYPED_TEST_P(Vect3Family, MatrixDividedByZeroGivesIeeeResults)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    const M a(1, -2, 0, 0, 3, 0, 0, 0, -4);
    M b = a;
    b /= T(0);
    // The expected list is in storage order, so the second column (-2, 3, 0) appears as -inf, inf,
    // NaN. Both the operator and its compound form go through the same check.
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
    // The double family has to meet these limits too. A double could hold 1e20 squared, so an
    // infinite length there shows that the root is taken in single precision; 2e19 squared is
    // 4e38, just above the largest float of about 3.4e38. A NaN length, like a zero one, must give
    // the zero vector.
    const std::vector<Case> cases = {
        {V(3, 4, 0), 5, V(0.6, 0.8, 0)},
        {V(-3, 0, 4), 5, V(-0.6, 0, 0.8)},
        {V(0, 0, 2), 2, V(0, 0, 1)},
        // The single-precision root of 3, not the double one (1.7320508075688772).
        {V(1, 1, 1), T(1.7320507764816284),
         V(T(1) / T(1.7320507764816284), T(1) / T(1.7320507764816284), T(1) / T(1.7320507764816284))},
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
    // Lengths also projects the second vector onto the first, so it needs some value there, but
    // this test does not look at the projection.
    for (const Case& c : cases) inputs.push_back({c.a, V(1, 2, 3), 0});
    // The squares and their sums are exact here or overflow or underflow on
    // both sides alike, and the root and the divisions are correctly rounded:
    // exact in the kernel too.
    on_host_and_in_kernel<LengthResults<TypeParam>>(
        Lengths<TypeParam>{}, inputs, [&](const std::vector<LengthResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE("case " + std::to_string(i));
                // One expected length is NaN, which compares unequal to itself, so EXPECT_EQ could
                // not be used here.
                EXPECT_TRUE(identical(got[i].norm, cases[i].norm)) << text(got[i].norm);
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
    // For the axis (-2, 0, 0) the unit vector is (-1, 0, 0) and its dot product with (1, 2, 3) is
    // -1, so the result is (1, -0, -0). A zero or NaN axis normalises to the zero vector, and the
    // projection is then zero as well.
    const std::vector<Case> cases = {
        {V(0, 0, 5), V(1, 2, 3), V(0, 0, 3)},        {V(-2, 0, 0), V(1, 2, 3), V(1, -0.0, -0.0)},
        {V(0, 0, -3), V(1, 2, 3), V(-0.0, -0.0, 3)}, {V(0, 0, 0), V(1, 2, 3), V(0, 0, 0)},
        {V(qnan, 0, 0), V(1, 2, 3), V(0, 0, 0)},
    };
    std::vector<VectorPair<TypeParam>> inputs;
    // The axis goes first because Lengths projects its second vector onto its first.
    for (const Case& c : cases) inputs.push_back({c.onto, c.a, 0});
    // Axes along a coordinate: the unit vector and every product of the dot
    // product are exact, so the kernel must give the same bits (signed zeros
    // included).
    on_host_and_in_kernel<LengthResults<TypeParam>>(Lengths<TypeParam>{}, inputs,
                                                    [&](const std::vector<LengthResults<TypeParam>>& got, bool) {
                                                        for (std::size_t i = 0; i < cases.size(); ++i) {
                                                            SCOPED_TRACE("case " + std::to_string(i));
                                                            const V& p = cases[i].proj;
                                                            EXPECT_TRUE(vector_is(got[i].proj, p.x, p.y, p.z));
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
    // Squaring this value gives about the smallest subnormal, and a third factor takes it to 0.
    // The matrix is invertible on paper, but its computed determinant is 0 and it must be treated
    // as singular.
    const T tiny = std::sqrt(std::numeric_limits<T>::denorm_min());  // tiny^3 underflows to 0
    struct Case {
        const char* what;
        M a;
        T det;
        std::vector<T> inverse;
    };
    // A zero determinant must give +infinity in all nine places. Plain division by it would not:
    // the zero matrix would give NaN from 0 / 0, and the rows 1..9 would give infinities of both
    // signs. For the diagonal matrix the first element is 4 * 8 / 64 = 0.5. The -0.0 entries stand
    // where row plus column is odd, where the cofactor carries a minus sign.
    const std::vector<Case> cases = {
        {"rows 1..9", matrix_singular<M>(), 0, nine_inf},
        {"zero matrix", M(), 0, nine_inf},
        {"determinant underflows", M(tiny, 0, 0, 0, tiny, 0, 0, 0, tiny), 0, nine_inf},
        {"NaN element", M(1, 0, 0, 0, qnan, 0, 0, 0, 1), qnan, nine_nan},
        {"diagonal", M(2, 0, 0, 0, 4, 0, 0, 0, 8), 64, {0.5, -0.0, 0, -0.0, 0.25, -0.0, 0, -0.0, 0.125}},
        {"identity", TypeParam::eye(), 1, {1, -0.0, 0, -0.0, 1, -0.0, 0, -0.0, 1}},
    };
    std::vector<MatrixPair<TypeParam>> inputs;
    // The second matrix, the vector and the scalar are fillers for the shared functor; only the
    // determinant and the inverse are checked.
    for (const Case& c : cases) inputs.push_back({c.a, M(), typename TypeParam::V(), 1});
    // Every product here is exact or rounds to 0 whether fused or not (tiny^3
    // is far below the smallest subnormal), so the kernel must match exactly.
    on_host_and_in_kernel<MatrixResults<TypeParam>>(
        MatrixArithmetic<TypeParam>{}, inputs, [&](const std::vector<MatrixResults<TypeParam>>& got, bool) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i].what);
                EXPECT_TRUE(identical(got[i].det, cases[i].det)) << text(got[i].det);
                EXPECT_TRUE(storage_is(got[i].inverse.m, cases[i].inverse));
            }
        });
    // The zero test covers -0 too, and inverse() leaves its matrix alone.
    M negzero = M() * T(-1);
    EXPECT_TRUE(storage_is(negzero.inverse().m, nine_inf));
    EXPECT_TRUE(matrix_is(negzero, M() * T(-1)));
}

TYPED_TEST_P(Vect3Family, InverseTimesMatrixIsNearIdentity)
{
    using M = typename TypeParam::M;
    // The fixed seed repeats the same 200 matrices on each run with the same library. Their
    // diagonals lie between 2 and 4 and the other two elements of a row add up to at most 2 in
    // magnitude, which keeps them well conditioned enough for identity_tol.
    RandomSource<TypeParam> rnd(7);
    for (int i = 0; i < 200; ++i) {
        const M a = rnd.matrix();
        const M inv = a.inverse();
        // Both orders are multiplied out, as rounding can leave the two products with different
        // errors. ASSERT ends the test at the first bad sample instead of reporting up to 200 of
        // them.
        ASSERT_TRUE(matrix_is(a * inv, TypeParam::eye(), TypeParam::identity_tol)) << "sample " << i;
        ASSERT_TRUE(matrix_is(inv * a, TypeParam::eye(), TypeParam::identity_tol)) << "sample " << i;
    }
}

// A new TYPED_TEST_P must be added to this list as well: googletest checks the names against the
// tests defined above and reports any mismatch as an error.
REGISTER_TYPED_TEST_SUITE_P(Vect3Family, ArePlainValuesThatStartAtZero, RowOrderConstructorFillsColumnMajorStorage,
                            OutOfRangeIndicesSelectElementZero, VectorArithmeticAndProducts,
                            CompoundAssignmentsReadTheirOperandsFirst, MatrixArithmeticOnIntegerFixtures,
                            ProductsAddTheirTermsInTheStatedOrder, MatrixDividedByZeroGivesIeeeResults,
                            NormAndNormalizeEdgeCases, ProjectionCases, DeterminantAndInverseOfDegenerateMatrices,
                            InverseTimesMatrixIsNearIdentity);

}  // namespace vect3_test
