// Double 2-vectors and 2x2 matrices: the rules shared with the float twins
// (vect2_family_cases.hpp) run for double, then what is the double family's
// own: arguments by value, sums onto zero, the raw transpose and rotation,
// and the same results inside a kernel.
#include "cuvect2.hpp"
#include "test_support.hpp"
#include "vect2_family_cases.hpp"
#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <random>
#include <type_traits>

namespace vect2_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect2Family, Vect2Family, Double2);
}  // namespace vect2_test

namespace {

using rezirave2_test::exact_signature;
using rezirave2_test::has_compound_assignment;
using rezirave2_test::has_scalar_compound_assignment;
using zozerar::cumat2;
using zozerar::cuvect2;
using zozerar::mat2_copy;
using zozerar::mat2_inverse;
using zozerar::mat2_mult;
using zozerar::mat2_rot_from_angle;
using zozerar::mat2_transpose;

// ---- argument passing is part of the interface: by value throughout --------

static_assert(std::is_same_v<decltype(&zozerar::cuvect2_dot), double (*)(cuvect2, cuvect2)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect2_proj), cuvect2 (*)(cuvect2, cuvect2)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect2_normalize), cuvect2 (*)(cuvect2)>);
static_assert(std::is_same_v<decltype(&zozerar::mat2_copy), void (*)(double*, const double*)>);
static_assert(exact_signature<cuvect2 (*)(double*, cuvect2)>(&zozerar::mat2_mult));
static_assert(exact_signature<void (*)(double*, double*, double*)>(&zozerar::mat2_mult));
static_assert(exact_signature<cuvect2 (cuvect2::*)(cuvect2)>(&cuvect2::operator+));
static_assert(exact_signature<cuvect2 (cuvect2::*)(double)>(&cuvect2::operator/));
static_assert(exact_signature<const double& (cuvect2::*)(int) const>(&cuvect2::operator[]));
static_assert(exact_signature<cuvect2 (cumat2::*)(cuvect2)>(&cumat2::operator*));
static_assert(exact_signature<cumat2 (cumat2::*)(cumat2)>(&cumat2::operator*));
static_assert(exact_signature<cumat2 (*)(cumat2)>(&zozerar::operator-));
static_assert(std::is_trivially_copyable_v<cuvect2> && std::is_trivially_copyable_v<cumat2>);
static_assert(sizeof(cuvect2) == 2 * sizeof(double) && sizeof(cumat2) == 4 * sizeof(double));
static_assert(!has_compound_assignment<cuvect2>::value && !has_scalar_compound_assignment<cuvect2>::value);
static_assert(!has_compound_assignment<cumat2>::value && !has_scalar_compound_assignment<cumat2>::value);

// The matrix with rows (a, b) and (c, d).
cumat2 rows(double a, double b, double c, double d) { return vect2_test::rows<cumat2>(a, b, c, d); }

// ---- matrices ---------------------------------------------------------------

TEST(Cumat2, ProductsAccumulateOntoZero)
{
    // Both products of row 0 are -0; added onto +0 they give +0.
    cumat2 a = rows(-1, -1, 1, 1);
    const cuvect2 r = a * cuvect2(0, 0);
    EXPECT_FALSE(std::signbit(r.x));
    const cumat2 p = a * cumat2();
    EXPECT_FALSE(std::signbit(p.m[0]));
    // (m00*m11 + 0) - m10*m01 with m00*m11 = -0 and m10*m01 = +0 is +0.
    EXPECT_FALSE(std::signbit(rows(0, 0, 0, -1).det()));
}

TEST(Cumat2, TinyNonZeroDeterminantIsInverted)
{
    // No tolerance: a tiny non-zero determinant is inverted.
    const cumat2 tiny = rows(1e-100, 0, 0, 1e-100).inverse();
    EXPECT_DOUBLE_EQ(tiny.m[0], 1e100);
    EXPECT_DOUBLE_EQ(tiny.m[3], 1e100);
}

// ---- raw routines -----------------------------------------------------------

TEST(Mat2Raw, TransposeExchangesTheOffDiagonalElements)
{
    double a[4] = {1, 2, 3, 4}, b[4] = {0, 0, 0, 0};
    mat2_copy(b, a);
    mat2_transpose(b);
    EXPECT_ELEMENTS(b, {1, 3, 2, 4});
    mat2_transpose(nullptr);
    mat2_inverse(a);
    EXPECT_ELEMENTS(a, {-2, 1, 1.5, -0.5});
}

TEST(Mat2Raw, RotationTurnsOppositeWaysInTheTwoReadings)
{
    double out[4];
    mat2_rot_from_angle(zozerar::pi / 2, out);
    // [cos, sin, -sin, cos]; the cosine of the double above pi/2 is about -1.6e-16.
    EXPECT_NEAR(out[0], 0.0, 1e-15);
    EXPECT_ELEMENTS(out, {out[0], 1, -1, out[0]});
    const cuvect2 cw = mat2_mult(out, cuvect2(1, 0));
    EXPECT_NEAR(cw.x, 0, 1e-15);
    EXPECT_EQ(cw.y, -1.0);
    cumat2 m;
    mat2_copy(m.m, out);
    const cuvect2 ccw = m * cuvect2(1, 0);
    EXPECT_NEAR(ccw.x, 0, 1e-15);
    EXPECT_EQ(ccw.y, 1.0);
    mat2_rot_from_angle(0.0, out);
    EXPECT_ELEMENTS(out, {1, 0, -0.0, 1});
}

// ---- host and kernel agree --------------------------------------------------

struct Case {
    cumat2 a, b;
    cuvect2 u, v;
    double s, theta;
};

// Every operation of the module, in one record of doubles.
struct Outcome {
    cuvect2 vadd, vsub, vmul, vdiv, vneg, vidx, normalized, projected, mv, raw_mv;
    double dot, cross, norm, det;
    cumat2 madd, msub, mmul, mdiv, mneg, mm, transposed, inverse, raw_inverse, raw_mult, raw_rot, raw_t;
};

struct EvalAll {
    __host__ __device__ Outcome operator()(const Case& in) const
    {
        Case c = in;
        Outcome o;
        o.vadd = c.u + c.v;
        o.vsub = c.u - c.v;
        o.vmul = c.u * c.s;
        o.vdiv = c.u / c.s;
        o.vneg = -c.u;
        o.vidx = cuvect2(c.u[0], c.u[1]) + cuvect2(c.v[7], c.v[-1]);
        o.normalized = zozerar::cuvect2_normalize(c.u);
        o.projected = zozerar::cuvect2_proj(c.u, c.v);
        o.mv = c.a * c.v;
        o.raw_mv = zozerar::mat2_mult(c.a.m, c.v);
        o.dot = zozerar::cuvect2_dot(c.u, c.v);
        o.cross = zozerar::cuvect2_cross(c.u, c.v);
        o.norm = zozerar::cuvect2_norm(c.u);
        o.det = c.a.det();
        o.madd = c.a + c.b;
        o.msub = c.a - c.b;
        o.mmul = c.a * c.s;
        o.mdiv = c.a / c.s;
        o.mneg = -c.a;
        o.mm = c.a * c.b;
        o.mm(1, 1) += c.a.at(1, 0) + c.a[3] + c.a(2, 2);
        o.transposed = c.a.transpose();
        o.inverse = c.a.inverse();
        zozerar::mat2_copy(o.raw_inverse.m, c.a.m);
        zozerar::mat2_inverse(o.raw_inverse.m);
        zozerar::mat2_mult(c.a.m, c.b.m, o.raw_mult.m);
        zozerar::mat2_rot_from_angle(c.theta, o.raw_rot.m);
        zozerar::mat2_copy(o.raw_t.m, c.b.m);
        zozerar::mat2_transpose(o.raw_t.m);
        return o;
    }
};

// What host and kernel may differ by, field by field (see vect_agreement.hpp).
// Exact, left at 0: additions, subtractions, single products, true
// divisions, negations, copies and index lookups. Bounded: every sum of
// products (the device may fuse them), what is computed from such sums, and
// the device's sincos.
Outcome allowances(const Case& c, const Outcome& h)
{
    using rezirave2_test::quotient_allowance;
    using rezirave2_test::relative_allowance;
    using rezirave2_test::terms_allowance;
    cumat2 a = c.a, b = c.b;
    const cuvect2 u = c.u, v = c.v;
    Outcome w;
    // Length: a two-term sum, a root and a quotient (k = 4 covers them all).
    for (int i = 0; i < 2; ++i) w.normalized[i] = relative_allowance<double>(4, h.normalized[i]);
    // s = u . n(v): n(v) within gamma_4, one product and one addition more
    // per term, so s within gamma_6 sum|u_j n_j|; then s n_i rounded once:
    // within gamma_11 |n_i| sum|u_j n_j| on each side.
    const double lv = std::sqrt(v.x * v.x + v.y * v.y);
    if (lv > 0) {
        const double nx = v.x / lv, ny = v.y / lv, s = std::fabs(u.x * nx) + std::fabs(u.y * ny);
        w.projected = cuvect2(relative_allowance<double>(11, nx * s), relative_allowance<double>(11, ny * s));
    }
    w.mv = cuvect2(terms_allowance<double>({a.m[0] * v.x, a.m[2] * v.y}),
                   terms_allowance<double>({a.m[1] * v.x, a.m[3] * v.y}));
    w.raw_mv = cuvect2(terms_allowance<double>({a.m[0] * v.x, a.m[1] * v.y}),
                       terms_allowance<double>({a.m[2] * v.x, a.m[3] * v.y}));
    w.dot = terms_allowance<double>({u.x * v.x, u.y * v.y});
    w.cross = terms_allowance<double>({u.x * v.y, u.y * v.x});
    w.norm = relative_allowance<double>(3, h.norm);  // sum of two squares (2), root (1)
    const double det_err = terms_allowance<double>({a.m[0] * a.m[3], a.m[2] * a.m[1]}) / 2;  // one side
    w.det = 2 * det_err;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            w.mm.m[i + 2 * k] = terms_allowance<double>({a.m[i] * b.m[2 * k], a.m[i + 2] * b.m[1 + 2 * k]});
    // (1,1) then gets a(1,0) + a(1,1) + a(0,0) added: five terms.
    w.mm.m[3] = terms_allowance<double>({a.m[1] * b.m[2], a.m[3] * b.m[3], a.m[1], a.m[3], a.m[0]});
    // Exact numerators over the determinant, one division; a zero host
    // determinant (exact for the integer cases) demands the same infinities.
    const double num[4] = {a.m[3], -a.m[1], -a.m[2], a.m[0]};
    for (int k = 0; k < 4; ++k) {
        w.inverse.m[k] = quotient_allowance<double>(num[k], 0, h.det, det_err, 1);
        w.raw_inverse.m[k] = quotient_allowance<double>(num[k], 0, h.det, det_err, 1);
    }
    // Row-major product c[2r + k] = a[2r] b[k] + a[2r+1] b[2+k].
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k)
            w.raw_mult.m[2 * r + k] = terms_allowance<double>({a.m[2 * r] * b.m[k], a.m[2 * r + 1] * b.m[2 + k]});
    // sincos: 2 ulps on the device (CUDA's documented bound), negation exact.
    for (int k = 0; k < 4; ++k) w.raw_rot.m[k] = rezirave2_test::math_allowance<double>(2, h.raw_rot.m[k]);
    return w;
}

TEST(Cuvect2, HostAndKernelAgree)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    std::vector<Case> cases;
    cases.push_back({rows(1, 2, 3, 4), rows(5, 6, 7, 8), cuvect2(3, 4), cuvect2(1, 1), 3, zozerar::pi / 2});
    cases.push_back({rows(1, 2, 2, 4), cumat2(), cuvect2(0, 0), cuvect2(0, 0), 0, 0});
    cases.push_back({rows(-1, -1, 1, 1), rows(0, 1, 1, 0), cuvect2(zozerar::nan, 1), cuvect2(2, 3), -0.5, -1});
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> dist(-2, 2);
    for (int t = 0; t < 64; ++t)
        cases.push_back({rezirave2_test::random_matrix<cumat2>(gen, 3), rezirave2_test::random_matrix<cumat2>(gen, 0),
                         cuvect2(dist(gen), dist(gen)), cuvect2(dist(gen), dist(gen)), 1 + dist(gen), 4 * dist(gen)});
    rezirave2_test::expect_host_and_kernel_agree<double, Outcome>(EvalAll{}, cases, allowances);
}

}  // namespace
