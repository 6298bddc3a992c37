// Single-precision 3-vectors and 3x3 matrices: the rules shared with the
// double family (vect3_family_cases.hpp and vect3_geometry_cases.hpp) run
// for float, then the float family's own: the pointer constructor, the float
// length, division and inverse through one float reciprocal, its determinant
// order, and the self-test.
#include "cuvect3f.hpp"
#include "test_support.hpp"
#include "vect3_family_cases.hpp"
#include "vect3_geometry_cases.hpp"

namespace vect3_test {

INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3fFamily, Vect3Family, Float3);
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect3fFamily, Vect3Geometry, Float3);

namespace {

using zozerar::cumat3f;
using zozerar::cuvect3f;

struct NineFloats {
    float p[9];
};

struct FromPointer {
    __host__ __device__ cumat3f operator()(const NineFloats& in) const { return cumat3f(in.p); }
};

TEST(Cumat3f, PointerConstructorReadsStorageOrder)
{
    const NineFloats in = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    on_host_and_in_kernel<cumat3f>(FromPointer{}, std::vector<NineFloats>{in},
                                   [](const std::vector<cumat3f>& got, bool) {
                                       EXPECT_TRUE(storage_is(got[0].m, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
                                       EXPECT_EQ(got[0](1, 0), 2);
                                       EXPECT_EQ(got[0](0, 1), 4);
                                   });
    const cumat3f rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(rows(0, 1), 2);
    EXPECT_EQ(rows(1, 0), 4);
    const float* none = nullptr;
    EXPECT_TRUE(storage_is(cumat3f(none).m, {0, 0, 0, 0, 0, 0, 0, 0, 0})) << "null reads nothing";
}

TEST(Cuvect3fNorm, IsAFloatComputationThroughout)
{
    EXPECT_EQ(zozerar::cuvect3f_norm(cuvect3f(3, 4, 0)), 5.0f);
    EXPECT_EQ(zozerar::cuvect3f_norm(cuvect3f(1, 1, 1)), 1.7320507764816284);
    // Both small squares vanish in the float sum (the double family keeps them).
    EXPECT_EQ(zozerar::cuvect3f_norm(cuvect3f(1, 0x1p-12f, 0x1.8p-12f)), 1.0f);
}

TEST(Cumat3f, DivisionMultipliesByTheFloatReciprocal)
{
    const float fnan = zozerar::fnan, finf = zozerar::finf;
    const std::vector<MatrixPair<Float3>> inputs = {
        {cumat3f(5, 5, 5, 5, 5, 5, 5, 5, 5), cumat3f(), cuvect3f(), 3},
        // 1 / 1e-39 overflows: nonzero elements become infinite, zeros NaN.
        {cumat3f(1, -2, 0, 0, 3, 0, 0, 0, -4), cumat3f(), cuvect3f(), 1e-39f},
    };
    on_host_and_in_kernel<MatrixResults<Float3>>(
        MatrixArithmetic<Float3>{}, inputs, [&](const std::vector<MatrixResults<Float3>>& got, bool) {
            // 5 times the float reciprocal of 3, not the quotient 1.6666666269302368.
            for (const cumat3f& r : {got[0].quotient, got[0].div_eq})
                EXPECT_TRUE(storage_is(r.m, std::vector<float>(9, 1.6666667461395264f)));
            for (const cumat3f& r : {got[1].quotient, got[1].div_eq})
                EXPECT_TRUE(storage_is(r.m, {finf, fnan, fnan, -finf, finf, fnan, fnan, fnan, -finf}));
        });
}

TEST(Cuvect3f, DivisionByAScalarDividesEachElement)
{
    const std::vector<VectorPair<Float3>> inputs = {{cuvect3f(5, 5, 5), cuvect3f(), 3}};
    on_host_and_in_kernel<VectorResults<Float3>>(VectorArithmetic<Float3>{}, inputs,
                                                 [](const std::vector<VectorResults<Float3>>& got, bool) {
                                                     const float q = 1.6666666269302368f;
                                                     EXPECT_TRUE(vector_is(got[0].quotient, q, q, q));
                                                     EXPECT_TRUE(vector_is(got[0].div_eq, q, q, q));
                                                 });
}

TEST(Cumat3f, InverseMultipliesByTheReciprocalOfTheDeterminant)
{
    const float fnan = zozerar::fnan, finf = zozerar::finf;
    const float third = 1.0f / 3;
    const float t = 1e-13f;  // t^3 is about 1e-39: nonzero, but its reciprocal overflows
    const std::vector<MatrixPair<Float3>> inputs = {
        {cumat3f(0, 0, 1, 1, 1, 2, 0, 3, 1), cumat3f(), cuvect3f(), 1},
        {cumat3f(t, 0, 0, 0, t, 0, 0, 0, t), cumat3f(), cuvect3f(), 1},
    };
    on_host_and_in_kernel<MatrixResults<Float3>>(
        MatrixArithmetic<Float3>{}, inputs, [&](const std::vector<MatrixResults<Float3>>& got, bool) {
            // Cofactors [-5, -1, 3, 3, 0, -0, -1, 1, 0] times the reciprocal of 3.
            EXPECT_EQ(got[0].inverse.m[0], -1.6666667461395264);
            EXPECT_TRUE(storage_is(got[0].inverse.m, {-5 * third, -third, 1, 1, 0, -0.0f, -third, third, 0}));
            EXPECT_NE(got[1].det, 0);
            EXPECT_TRUE(storage_is(got[1].inverse.m, {finf, fnan, fnan, fnan, finf, fnan, fnan, fnan, finf}));
        });
}

TEST(Cumat3f, DeterminantFollowsTheMatrixFamilysOrder)
{
    // Rows (0.3,0.5,0.6), (0.6,0.3,0.2), (0.7,0.5,0.9); exactly -0.095 in reals.
    EXPECT_EQ(cumat3f(0.3f, 0.5f, 0.6f, 0.6f, 0.3f, 0.2f, 0.7f, 0.5f, 0.9f).det(), -0.095000028610229492);
}

TEST(TestCudavectfLogic1, PrintsTheStatedLines)
{
    const auto scale = [](int r) { return static_cast<float>(r) * 0x1p-31f; };
    check_selftest_output<Float3>(zozerar::test_cudavectf_logic1, scale, 1);
    check_selftest_output<Float3>(zozerar::test_cudavectf_logic1, scale, 2024);
}

}  // namespace
}  // namespace vect3_test
