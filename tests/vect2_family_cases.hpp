// The rules the double and float 2-D families share, as a typed suite over
// the two precisions; each family's test file instantiates it for its own.
// Where the families differ in a value the traits below carry it.
#pragma once

#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "test_support.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <random>
#include <string>

namespace vect2_test {

// ---- the two precisions ----------------------------------------------------

// `huge` squares to +infinity, `tiny` to zero; `five_thirds` is 5 / 3
// rounded once (a true division, not 5 times the rounded 1 / 3);
// `identity_seed` and `identity_tol` drive the inverse-times-matrix check.
struct Double2 {
    using T = double;
    using V = zozerar::cuvect2;
    using M = zozerar::cumat2;
    static constexpr T inf = zozerar::inf;
    static constexpr T nan = zozerar::nan;
    // 1e200 squared is 1e400, past the largest double of about 1.8e308; 1e-200 squared is 1e-400,
    // below the smallest subnormal of about 4.9e-324.
    static constexpr T huge = 1e200;
    static constexpr T tiny = 1e-200;
    static constexpr T five_thirds = 5.0 / 3.0;
    static constexpr unsigned identity_seed = 2024;
    static constexpr double identity_tol = 1e-15;
    // The wrappers give the free functions the same names in both records, so a case written as
    // P::dot or P::norm compiles for either precision.
    static T dot(V a, V b) { return zozerar::cuvect2_dot(a, b); }
    static T cross(V a, V b) { return zozerar::cuvect2_cross(a, b); }
    static T norm(V a) { return zozerar::cuvect2_norm(a); }
    static V normalize(V a) { return zozerar::cuvect2_normalize(a); }
    static V proj(V a, V b) { return zozerar::cuvect2_proj(a, b); }
    static void raw_copy(T* dst, const T* src) { zozerar::mat2_copy(dst, src); }
    static void raw_inverse(T* a) { zozerar::mat2_inverse(a); }
    // The two raw_mult overloads differ in their arguments: three pointers multiply array by array
    // into the third, a pointer and a vector return the matrix-vector product.
    static void raw_mult(T* a, T* b, T* c) { zozerar::mat2_mult(a, b, c); }
    static V raw_mult(T* a, V v) { return zozerar::mat2_mult(a, v); }
    static void raw_rot(T theta, T* out) { zozerar::mat2_rot_from_angle(theta, out); }
};

// Must offer the same member names as Double2, because the typed cases reach both records through
// TypeParam alone.
struct Float2 {
    using T = float;
    using V = zozerar::cuvect2f;
    using M = zozerar::cumat2f;
    static constexpr T inf = zozerar::finf;
    static constexpr T nan = zozerar::fnan;
    // The float range is narrower, so smaller exponents do: 1e20 squared is 1e40, past about
    // 3.4e38, and 1e-30 squared is 1e-60, below about 1.4e-45.
    static constexpr T huge = 1e20f;
    static constexpr T tiny = 1e-30f;
    // The float nearest 5 / 3. Multiplying 5 by the rounded 1 / 3 (0.33333334) gives 1.66666675
    // instead, so the two ways of dividing can be told apart.
    static constexpr T five_thirds = 1.66666663f;
    static constexpr unsigned identity_seed = 2025;
    // About 3.4 float epsilons, where the double record allows about 4.5 of its own. Changing the
    // seed changes the matrices that this bound is held against.
    static constexpr double identity_tol = 4e-7;
    static T dot(const V& a, const V& b) { return zozerar::cuvect2f_dot(a, b); }
    static T cross(const V& a, const V& b) { return zozerar::cuvect2f_cross(a, b); }
    static T norm(const V& a) { return zozerar::cuvect2f_norm(a); }
    static V normalize(const V& a) { return zozerar::cuvect2f_normalize(a); }
    static V proj(const V& a, const V& b) { return zozerar::cuvect2f_proj(a, b); }
    static void raw_copy(T* dst, const T* src) { zozerar::mat2f_copy(dst, src); }
    static void raw_inverse(T* a) { zozerar::mat2f_inverse(a); }
    static void raw_mult(T* a, T* b, T* c) { zozerar::mat2f_mult(a, b, c); }
    static V raw_mult(T* a, const V& v) { return zozerar::mat2f_mult(a, v); }
    static void raw_rot(T theta, T* out) { zozerar::mat2f_rot_from_angle(theta, out); }
};

// The matrix with rows (a, b) and (c, d), set through the accessors.
template <typename M>
M rows(double a, double b, double c, double d)
{
    using T = rezirave2_test::element_of<M>;
    // Takes the elements in reading order whatever the storage: rows<M>(1, 2, 3, 4) ends up as m =
    // {1, 3, 2, 4}. The double parameters let one call with plain literals serve both precisions.
    M r;
    r(0, 0) = static_cast<T>(a);
    r(0, 1) = static_cast<T>(b);
    r(1, 0) = static_cast<T>(c);
    r(1, 1) = static_cast<T>(d);
    return r;
}

// The fixture holds no state; P is one of the records above and reaches the cases as TypeParam.
template <typename P>
class Vect2Family : public testing::Test {
};
TYPED_TEST_SUITE_P(Vect2Family);

// ---- vectors ----------------------------------------------------------------

TYPED_TEST_P(Vect2Family, DefaultsToZeroAndIndexOneIsYEveryOtherX)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    using M = typename TypeParam::M;
    // A const object without an initializer compiles only if its class initialises itself, so this
    // line also checks the default constructor.
    const V d;
    EXPECT_EQ(d.x, T(0));
    EXPECT_EQ(d.y, T(0));
    EXPECT_ELEMENTS(V(), {0, 0});
    M m;
    EXPECT_ELEMENTS(m.m, {0, 0, 0, 0});
    V v(7, 9);
    const V& cv = v;
    // 0 is the valid index of x and 2 the first one past the end. INT_MIN is spelled -2147483647 -
    // 1 because 2147483648 does not fit an int before the minus is applied.
    for (int i : {0, 2, -1, 1000, -2147483647 - 1}) {
        EXPECT_EQ(v[i], T(7)) << "i = " << i;
        EXPECT_EQ(cv[i], T(7)) << "i = " << i;
        // Comparing addresses shows that the accessor returns a reference to the member itself;
        // equal values alone could come from a copy.
        EXPECT_EQ(&v[i], &v.x) << "i = " << i;
        EXPECT_EQ(&cv[i], &v.x) << "i = " << i;
    }
    EXPECT_EQ(v[1], T(9));
    EXPECT_EQ(cv[1], T(9));
    EXPECT_EQ(&v[1], &v.y);
    // A write through a bad index goes to x as well, so x becomes 1.5 and y is not involved.
    v[5] = 1.5;
    EXPECT_EQ(v.x, T(1.5));
}

TYPED_TEST_P(Vect2Family, Arithmetic)
{
    using T = typename TypeParam::T;
    using V = typename TypeParam::V;
    // Halves and small integers are exact in both precisions, so the sums, differences and
    // products below have exact expected values.
    V a(1, 2), b(0.5, -4);
    EXPECT_ELEMENTS(a + b, {1.5, -2});
    EXPECT_ELEMENTS(a - b, {0.5, 6});
    EXPECT_ELEMENTS(a * T(3), {3, 6});
    // A true division: 1/3 and 2/3 rounded once, not 1 * (1/3).
    EXPECT_ELEMENTS(a / T(3), {T(1) / T(3), T(2) / T(3)});
    // 0.1 and 0.7 are already rounded and 1/10 has no exact binary form, so multiplying by a
    // reciprocal could round differently from the division expected here.
    EXPECT_ELEMENTS(V(T(0.1), T(0.7)) / T(10), {T(0.1) / T(10), T(0.7) / T(10)});
    EXPECT_ELEMENTS(V(5, 1) / T(3), {TypeParam::five_thirds, T(1) / T(3)});
    V v(7, 9);
    EXPECT_ELEMENTS(v + V(1, -1), {8, 8});
    EXPECT_ELEMENTS(v - V(1, -1), {6, 10});
    EXPECT_ELEMENTS(v * T(0.5), {3.5, 4.5});
    // -0 compares equal to 0, so only the sign bit tells a real negation from a subtraction 0 - x,
    // which would give +0.
    const V n = -V(0, -2);
    EXPECT_TRUE(std::signbit(n.x));
    EXPECT_EQ(n.y, T(2));
    EXPECT_ELEMENTS(-V(0, 1), {-0.0, -1});
}

TYPED_TEST_P(Vect2Family, FreeFunctions)
{
    using P = TypeParam;
    using T = typename P::T;
    using V = typename P::V;
    EXPECT_EQ(P::dot(V(1, 2), V(3, -4)), T(-5));
    // x to y is the positive sense, 1 * 1 - 0 * 0 = 1; exchanging the arguments flips the sign.
    EXPECT_EQ(P::cross(V(1, 0), V(0, 1)), T(1));
    EXPECT_EQ(P::cross(V(0, 1), V(1, 0)), T(-1));
    EXPECT_EQ(P::norm(V(3, 4)), T(5));
    // The precision's own root: sqrt(2) to the last bit.
    EXPECT_EQ(P::norm(V(1, 1)), std::sqrt(T(2)));
    // No scaling against overflow or underflow.
    EXPECT_EQ(P::norm(V(P::huge, 0)), P::inf);
    EXPECT_EQ(P::norm(V(P::tiny, 0)), T(0));

    EXPECT_ELEMENTS(P::normalize(V(3, 4)), {T(0.6), T(0.8)});
    EXPECT_ELEMENTS(P::normalize(V(0, -5)), {0, -1});
    // Zero, NaN and underflowing lengths all give (0, 0).
    EXPECT_ELEMENTS(P::normalize(V(0, 0)), {0, 0});
    EXPECT_ELEMENTS(P::normalize(V(P::nan, 1)), {0, 0});
    EXPECT_ELEMENTS(P::normalize(V(P::tiny, P::tiny)), {0, 0});

    // The first argument is projected onto the second, whose length must not matter: a direction
    // of length 5 keeps the 2, and one of length 0.5 below keeps the 3.
    EXPECT_ELEMENTS(P::proj(V(2, 3), V(5, 0)), {2, 0});
    // The unit direction is (0, -1) and the dot product -3, so x is 0 * -3 = -0 and y is -1 * -3 =
    // 3.
    EXPECT_ELEMENTS(P::proj(V(2, 3), V(0, -0.5)), {-0.0, 3});
    EXPECT_ELEMENTS(P::proj(V(2, 3), V(0, 0)), {0, 0});
}

// ---- matrices ---------------------------------------------------------------

TYPED_TEST_P(Vect2Family, ColumnMajorLayoutAndTranspose)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    M a = rows<M>(1, 2, 3, 4);
    // Element (i, j) lives at m[i + 2 * j], so the first column (1, 3) comes first and the 2 at
    // (0, 1) is m[2].
    EXPECT_ELEMENTS(a.m, {1, 3, 2, 4});
    EXPECT_EQ(a(0, 1), T(2));
    EXPECT_EQ(a.at(0, 1), T(2));
    EXPECT_EQ(a[2], T(2));
    EXPECT_ELEMENTS(a.transpose().m, {1, 2, 3, 4});
    // transpose() returns a new matrix; the original must still hold its own layout.
    EXPECT_ELEMENTS(a.m, {1, 3, 2, 4});
}

TYPED_TEST_P(Vect2Family, OutOfRangeAccessSelectsElementZero)
{
    using M = typename TypeParam::M;
    M a = rows<M>(1, 2, 3, 4);
    for (int k : {4, -1, 100, 1000, -2147483647 - 1}) EXPECT_EQ(&a[k], &a.m[0]) << "k = " << k;
    // Row and column must each be in range. Flattened, (-1, 1) would be -1 + 2 = 1 and (2, 0)
    // would be 2, both valid offsets, yet they have to select element 0.
    const int pairs[][2] = {{2, 0}, {0, 2}, {-1, 1}, {1, -1}, {5, 5}, {0, -2147483647 - 1}};
    for (const auto& p : pairs) {
        EXPECT_EQ(&a(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
        EXPECT_EQ(&a.at(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
    }
    a(5, 5) = 9;
    EXPECT_ELEMENTS(a.m, {9, 3, 2, 4});
}

TYPED_TEST_P(Vect2Family, ElementwiseArithmetic)
{
    using T = typename TypeParam::T;
    using M = typename TypeParam::M;
    M a = rows<M>(1, 2, 3, 4), b = rows<M>(0.5, -1, 2, 8);
    // Expected lists are in storage order: the second entry is row 1, column 0, here 3 + 2 = 5.
    EXPECT_ELEMENTS((a + b).m, {1.5, 5, 1, 12});
    EXPECT_ELEMENTS((a - b).m, {0.5, 1, 3, -4});
    EXPECT_ELEMENTS((a * T(2)).m, {2, 6, 4, 8});
    EXPECT_ELEMENTS((a / T(3)).m, {T(1) / T(3), 1.0, T(2) / T(3), T(4) / T(3)});
    EXPECT_ELEMENTS((rows<M>(5, 0, 0, 1) / T(3)).m, {TypeParam::five_thirds, 0, 0, T(1) / T(3)});
    const M n = -rows<M>(0, 1, -2, 3);
    EXPECT_ELEMENTS(n.m, {-0.0, 2, -1, -3});
    EXPECT_TRUE(std::signbit(n.m[0]));
    EXPECT_ELEMENTS((-rows<M>(0, 1, 2, 3)).m, {-0.0, -2, -1, -3});
}

TYPED_TEST_P(Vect2Family, ProductsDeterminantAndInverse)
{
    using P = TypeParam;
    using T = typename P::T;
    using V = typename P::V;
    using M = typename P::M;
    M a = rows<M>(1, 2, 3, 4);
    EXPECT_ELEMENTS(a * V(1, 1), {3, 7});
    // Multiplying by (1, 0) picks out the first column (1, 3); a product with the transpose would
    // give (1, 2).
    EXPECT_ELEMENTS(a * V(1, 0), {1, 3});
    EXPECT_ELEMENTS((a * a).m, {7, 15, 10, 22});
    EXPECT_ELEMENTS((a * rows<M>(0, 1, 1, 0)).m, {2, 4, 1, 3});  // exchanges the columns
    EXPECT_EQ(a.det(), T(-2));
    EXPECT_EQ(rows<M>(2, 0, 0, 3).det(), T(6));
    EXPECT_EQ(rows<M>(1, 2, 2, 4).det(), T(0));
    // The adjugate rows (4, -2) and (-3, 1) over -2 give rows (-2, 1) and (1.5, -0.5), listed here
    // by columns.
    EXPECT_ELEMENTS(a.inverse().m, {-2, 1.5, 1, -0.5});
    EXPECT_ELEMENTS(a.m, {1, 3, 2, 4});
    // The off-diagonal elements are negated zeros over the determinant 4, hence -0.
    EXPECT_ELEMENTS(rows<M>(2, 0, 0, 2).inverse().m, {0.5, -0.0, -0.0, 0.5});
    // Exactly zero determinants, of either sign, give four +infinity.
    const double inf = P::inf;
    EXPECT_ELEMENTS(M().inverse().m, {inf, inf, inf, inf});
    EXPECT_ELEMENTS(rows<M>(1, 2, 2, 4).inverse().m, {inf, inf, inf, inf});
    // Here the determinant is -1 * 0 - 0 * 0 = -0, which still counts as zero.
    EXPECT_ELEMENTS(rows<M>(-1, 0, 0, 0).inverse().m, {inf, inf, inf, inf});
    // A NaN determinant is not zero: its quotients are NaN.
    M n = rows<M>(P::nan, 0, 0, 1);
    for (auto e : n.inverse().m) EXPECT_TRUE(std::isnan(e));
}

TYPED_TEST_P(Vect2Family, InverseTimesMatrixIsNearIdentity)
{
    using M = typename TypeParam::M;
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 gen(TypeParam::identity_seed);
    for (int t = 0; t < 200; ++t) {
        M a = rezirave2_test::random_matrix<M>(gen, 3);
        // Both orders are checked, since the rounding errors of A inverse(A) and inverse(A) A
        // differ.
        rezirave2_test::expect_near_identity(a * a.inverse(), TypeParam::identity_tol,
                                             "A inverse(A), trial " + std::to_string(t));
        rezirave2_test::expect_near_identity(a.inverse() * a, TypeParam::identity_tol,
                                             "inverse(A) A, trial " + std::to_string(t));
    }
}

// ---- raw routines -----------------------------------------------------------

TYPED_TEST_P(Vect2Family, RawCopyAndInverse)
{
    using P = TypeParam;
    using T = typename P::T;
    T a[4] = {1, 2, 3, 4}, c[4] = {9, 9, 9, 9};
    P::raw_copy(c, a);
    EXPECT_ELEMENTS(c, {1, 2, 3, 4});
    // Works in place: {4, -2, -3, 1} over the determinant -2. An implementation must hold on to
    // elements it still needs before it overwrites them.
    P::raw_inverse(c);
    EXPECT_ELEMENTS(c, {-2, 1, 1.5, -0.5});
    // No determinant test: a singular array gets the IEEE quotients.
    const double inf = P::inf;
    T s[4] = {1, 2, 2, 4};
    P::raw_inverse(s);
    // The numerators 4, -2, -2, 1 over +0 give infinities with the signs of the numerators.
    EXPECT_ELEMENTS(s, {inf, -inf, -inf, inf});
    T z[4] = {0, 0, 0, 0};
    P::raw_inverse(z);
    for (T e : z) EXPECT_TRUE(std::isnan(e));
}

TYPED_TEST_P(Vect2Family, RawMultReadsRowMajorAndMayAlias)
{
    using P = TypeParam;
    using T = typename P::T;
    using V = typename P::V;
    using M = typename P::M;
    T a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {-1, -1, -1, -1};
    // Read by rows, 5 - 6 = -1 and 7 - 8 = -1; read by columns the first result would be 5 - 7 =
    // -2.
    EXPECT_ELEMENTS(P::raw_mult(b, V(1, -1)), {-1, -1});
    EXPECT_ELEMENTS(P::raw_mult(a, V(1, -1)), {-1, -1});
    P::raw_mult(a, b, c);
    EXPECT_ELEMENTS(c, {19, 22, 43, 50});
    T b2[4] = {5, 6, 7, 8};
    // The output is the second operand, then the first, then both, so the routine must read its
    // inputs before storing results over them.
    P::raw_mult(a, b2, b2);
    EXPECT_ELEMENTS(b2, {19, 22, 43, 50});
    P::raw_mult(a, b, a);
    EXPECT_ELEMENTS(a, {19, 22, 43, 50});
    T s[4] = {1, 2, 3, 4};
    P::raw_mult(s, s, s);
    EXPECT_ELEMENTS(s, {7, 10, 15, 22});
    // For arrays in the matrix layout the result is the product in reverse order.
    M ma = rows<M>(1, 2, 3, 4), mb = rows<M>(5, 6, 7, 8);
    T out[4];
    // The arrays are {1, 3, 2, 4} and {5, 7, 6, 8}. Read by rows, the first result is 1 * 5 + 3 *
    // 6 = 23. That is the product of the two transposes, which is the transpose of mb * ma and so
    // has the same storage.
    P::raw_mult(ma.m, mb.m, out);
    EXPECT_ELEMENTS(out, {23, 31, 34, 46});
    EXPECT_ELEMENTS((mb * ma).m, {23, 31, 34, 46});
}

TYPED_TEST_P(Vect2Family, RawNullPointersWriteNothing)
{
    using P = TypeParam;
    using T = typename P::T;
    using V = typename P::V;
    T a[4] = {1, 2, 3, 4}, c[4] = {9, 9, 9, 9};
    // The 9s in c act as a marker: a null operand in either place must leave the output as it was.
    P::raw_mult(nullptr, a, c);
    P::raw_mult(a, nullptr, c);
    EXPECT_ELEMENTS(c, {9, 9, 9, 9});
    P::raw_mult(a, a, nullptr);
    P::raw_copy(nullptr, a);
    P::raw_copy(c, nullptr);
    P::raw_inverse(nullptr);
    P::raw_rot(T(1), nullptr);
    EXPECT_ELEMENTS(a, {1, 2, 3, 4});
    EXPECT_ELEMENTS(c, {9, 9, 9, 9});
    // With no output array to leave alone, the vector overload reports a null matrix as the zero
    // vector.
    EXPECT_ELEMENTS(P::raw_mult(nullptr, V(1, 2)), {0, 0});
}

// GoogleTest treats a case missing from this list as an error, so a new TYPED_TEST_P has to be
// added here too.
REGISTER_TYPED_TEST_SUITE_P(Vect2Family, DefaultsToZeroAndIndexOneIsYEveryOtherX, Arithmetic, FreeFunctions,
                            ColumnMajorLayoutAndTranspose, OutOfRangeAccessSelectsElementZero, ElementwiseArithmetic,
                            ProductsDeterminantAndInverse, InverseTimesMatrixIsNearIdentity, RawCopyAndInverse,
                            RawMultReadsRowMajorAndMayAlias, RawNullPointersWriteNothing);

}  // namespace vect2_test
