// Float flat-array 3x3 routines: the rules shared with the double routines
// (mat3_flat_cases.hpp) run for float, then where they part from cumat3f:
// true quotients in the inverse and another determinant order. Includes the
// umbrella header, so all vector modules are also checked to coexist.
#include "tovcugeom.hpp"
#include "test_support.hpp"
#include "mat3_flat_cases.hpp"

namespace vect3_test {

INSTANTIATE_TYPED_TEST_SUITE_P(Mat3fFloat, Mat3Flat, Float3);

namespace {

using zozerar::cumat3f;

TEST(Mat3fFloatVsCumat3f, InverseDividesWhereCumat3fMultipliesByTheReciprocal)
{
    // Rows (0,0,1), (1,1,2), (0,3,1): determinant 3, cofactor of (0,0) -5.
    const cumat3f a(0, 0, 1, 1, 1, 2, 0, 3, 1);
    float flat[9];
    zozerar::mat3f_copy(flat, a.data());
    zozerar::mat3f_inverse(flat);
    EXPECT_EQ(flat[0], -1.6666666269302368);
    EXPECT_EQ(a.inverse().m[0], -1.6666667461395264);
    EXPECT_TRUE(storage_is(flat, {-5.0f / 3, -1.0f / 3, 1, 1, 0, -0.0f, -1.0f / 3, 1.0f / 3, 0}));
}

TEST(Mat3fFloatVsCumat3f, DeterminantSubtractsInAnotherOrderThanCumat3f)
{
    const cumat3f a(0.3f, 0.5f, 0.6f, 0.6f, 0.3f, 0.2f, 0.7f, 0.5f, 0.9f);
    float flat[9];
    zozerar::mat3f_copy(flat, a.data());
    EXPECT_EQ(zozerar::mat3f_det(flat), -0.095000013709068298);
    EXPECT_EQ(a.det(), -0.095000028610229492);
}

}  // namespace
}  // namespace vect3_test
