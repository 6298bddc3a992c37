// Double 3-vectors and 3x3 matrices and the double flat-array routines: the
// rules shared with the float twins (vect3_family_cases.hpp,
// vect3_geometry_cases.hpp and mat3_flat_cases.hpp) run for double, then
// what is the double family's own: the single-precision length of a double
// vector, true divisions, the two determinant orders, and the self-test.
#include "cuvect3.hpp"
#include "test_support.hpp"
#include "mat3_flat_cases.hpp"
#include "vect3_family_cases.hpp"
#include "vect3_geometry_cases.hpp"

namespace vect3_test {

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3Family, Vect3Family, Double3);
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3Family, Vect3Geometry, Double3);
INSTANTIATE_TYPED_TEST_SUITE_P(Mat3fDouble, Mat3Flat, Double3);

namespace {

using zozerar::cumat3;
using zozerar::cuvect3;

TEST(Cuvect3Norm, IsTheFloatRootOfTheDoubleSumOfSquares)
{
    // sqrt(3) in single precision, widened; the double root is 1.7320508075688772.
    EXPECT_EQ(zozerar::cuvect3_norm(cuvect3(1, 1, 1)), 1.7320507764816284);
    // 1 + 2^-24 + 2^-23.17 is summed exactly in double before rounding to float;
    // a float sum would drop both small squares and give 1.
    EXPECT_EQ(zozerar::cuvect3_norm(cuvect3(1, 0x1p-12, 0x1.8p-12)), 1.0000001192092896);
    const cuvect3 u = zozerar::cuvect3_normalize(cuvect3(1, 1, 1));
    EXPECT_EQ(u.x, 1 / 1.7320507764816284);
}

TEST(Cumat3, DivisionByAScalarDividesEachElement)
{
    const cumat3 fives(5, 5, 5, 5, 5, 5, 5, 5, 5);
    cumat3 b = fives;
    b /= 3;
    for (const cumat3& r : {fives / 3, b})
        for (double e : r.m) EXPECT_EQ(e, 1.6666666666666667);  // 5 * (1/3) would be 1.6666666666666665
}

TEST(Cumat3, InverseDividesEachCofactorByTheDeterminant)
{
    // Rows (0,0,1), (1,1,2), (0,3,1): determinant 3, cofactor of (0,0) -5.
    double flat[9] = {0, 1, 0, 0, 1, 3, 1, 2, 1};
    const cumat3 a(0, 0, 1, 1, 1, 2, 0, 3, 1);
    const std::vector<double> want = {-5.0 / 3, -1.0 / 3, 1, 1, 0, -0.0, -1.0 / 3, 1.0 / 3, 0};
    EXPECT_EQ(a.inverse().m[0], -1.6666666666666667);
    EXPECT_TRUE(storage_is(a.inverse().m, want));
    zozerar::mat3f_inverse(flat);
    EXPECT_TRUE(storage_is(flat, want));
}

TEST(Cumat3, DeterminantOrdersOfTheTwoFamiliesDiffer)
{
    // Rows (0.3,0.5,0.6), (0.6,0.3,0.2), (0.7,0.5,0.9); exactly -0.095 in reals.
    const cumat3 a(0.3, 0.5, 0.6, 0.6, 0.3, 0.2, 0.7, 0.5, 0.9);
    double flat[9];
    zozerar::mat3f_copy(flat, a.data());
    EXPECT_EQ(a.det(), -0.095000000000000057);
    EXPECT_EQ(zozerar::mat3f_det(flat), -0.095000000000000084);
}

TEST(Cumat3, SingularInverseDiffersBetweenTheFamilies)
{
    const cumat3 a = matrix_singular<cumat3>();
    double flat[9];
    zozerar::mat3f_copy(flat, a.data());
    zozerar::mat3f_inverse(flat);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(a.inverse().m[k], zozerar::inf) << k;
        EXPECT_EQ(flat[k], (k % 2 == 0 ? -zozerar::inf : zozerar::inf)) << k;
    }
}

TEST(TestCudavectLogic1, PrintsTheStatedLines)
{
    check_selftest_output<Double3>(
        zozerar::test_cudavect_logic1, [](int r) { return static_cast<double>(r) / 2147483647.0; }, 1);
    check_selftest_output<Double3>(
        zozerar::test_cudavect_logic1, [](int r) { return static_cast<double>(r) / 2147483647.0; }, 2024);
}

}  // namespace
}  // namespace vect3_test
