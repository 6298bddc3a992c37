// Single-precision 2-vectors and 2x2 matrices: the rules shared with the
// double family (vect2_family_cases.hpp) run for float, then the float
// family's own: constructors in row and storage order, const accessors,
// compound assignments, sums of signed zeros, the rotation in both readings,
// and the same results in a kernel.
#include "cuvect2f.hpp"
#include "test_support.hpp"
#include "vect2_family_cases.hpp"
#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <random>
#include <type_traits>

namespace vect2_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect2fFamily, Vect2Family, Float2);
}  // namespace vect2_test

namespace {

using rezirave2_test::exact_signature;
using rezirave2_test::has_compound_assignment;
using rezirave2_test::has_scalar_compound_assignment;
using zozerar::cumat2f;
using zozerar::cumat2f_rot_from_angle;
using zozerar::cuvect2f;
using zozerar::cuvect2f_cross;
using zozerar::cuvect2f_dot;
using zozerar::cuvect2f_norm;
using zozerar::cuvect2f_normalize;
using zozerar::cuvect2f_proj;
using zozerar::mat2f_copy;
using zozerar::mat2f_inverse;
using zozerar::mat2f_mult;
using zozerar::mat2f_rot_from_angle;

// ---- argument passing is part of the interface: constant references --------

static_assert(std::is_same_v<decltype(&zozerar::cuvect2f_dot), float (*)(const cuvect2f&, const cuvect2f&)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect2f_normalize), cuvect2f (*)(const cuvect2f&)>);
static_assert(std::is_same_v<decltype(&zozerar::cumat2f_rot_from_angle), cumat2f (*)(const float&)>);
static_assert(std::is_same_v<decltype(&zozerar::mat2f_rot_from_angle), void (*)(float, float*)>);
static_assert(exact_signature<cuvect2f (*)(float*, const cuvect2f&)>(&zozerar::mat2f_mult));
static_assert(exact_signature<cuvect2f (*)(cuvect2f)>(&zozerar::operator-));
static_assert(exact_signature<cumat2f (*)(const cumat2f&)>(&zozerar::operator-));
static_assert(exact_signature<cuvect2f& (cuvect2f::*)(const float&)>(&cuvect2f::operator/=));
static_assert(exact_signature<const float& (cuvect2f::*)(const int&) const>(&cuvect2f::operator[]));
static_assert(exact_signature<cuvect2f (cumat2f::*)(const cuvect2f&)>(&cumat2f::operator*));
static_assert(exact_signature<cumat2f& (cumat2f::*)(const cumat2f&)>(&cumat2f::operator*=));
static_assert(exact_signature<const float& (cumat2f::*)(const int&, const int&) const>(&cumat2f::at));
static_assert(exact_signature<const float* (cumat2f::*)() const>(&cumat2f::data));
static_assert(std::is_trivially_copyable_v<cuvect2f> && std::is_trivially_copyable_v<cumat2f>);
static_assert(has_compound_assignment<cuvect2f>::value && has_scalar_compound_assignment<cuvect2f>::value);
static_assert(has_compound_assignment<cumat2f>::value && has_scalar_compound_assignment<cumat2f>::value);

const float kInf = zozerar::finf;

// ---- vectors ----------------------------------------------------------------

TEST(Cuvect2f, CompoundAssignmentsWorkInPlace)
{
    cuvect2f v(3, 4);
    EXPECT_EQ(&(v /= 5.0f), &v);
    EXPECT_ELEMENTS(v, {0.6f, 0.8f});
    EXPECT_EQ(&(v += cuvect2f(1, 1)), &v);
    EXPECT_ELEMENTS(v, {1.6f, 1.8f});
    EXPECT_EQ(&(v -= cuvect2f(0.5f, 2)), &v);
    EXPECT_ELEMENTS(v, {1.6f - 0.5f, 1.8f - 2.0f});
    EXPECT_EQ(&(v *= 2.0f), &v);
    EXPECT_ELEMENTS(v, {(1.6f - 0.5f) * 2, (1.8f - 2.0f) * 2});
    // /= is a true division: 5/3 rounds once to 1.66666663, not to 5 * (1/3).
    cuvect2f w(5, 5);
    w /= 3.0f;
    EXPECT_ELEMENTS(w, {1.66666663f, 1.66666663f});
    // A scalar taken from the vector itself is read before anything changes.
    cuvect2f d(2, 4);
    d *= d.x;
    EXPECT_ELEMENTS(d, {4, 8});
    d /= d.x;
    EXPECT_ELEMENTS(d, {1, 2});
}

// ---- matrices ---------------------------------------------------------------

TEST(Cumat2f, ConstructorsTakeRowOrderAndStorageOrder)
{
    cumat2f a(1, 2, 3, 4);
    EXPECT_ELEMENTS(a.m, {1, 3, 2, 4});
    EXPECT_EQ(a(0, 1), 2.0f);
    EXPECT_EQ(a.data(), &a.m[0]);
    const float p[4] = {1, 2, 3, 4};
    cumat2f b(p);
    EXPECT_ELEMENTS(b.m, {1, 2, 3, 4});
    EXPECT_EQ(b(0, 1), 3.0f);  // rows (1, 3) and (2, 4)
    EXPECT_EQ(b(1, 0), 2.0f);
    EXPECT_ELEMENTS(cumat2f(static_cast<const float*>(nullptr)).m, {0, 0, 0, 0});
    EXPECT_ELEMENTS(cumat2f().m, {0, 0, 0, 0});
    EXPECT_ELEMENTS(a.transpose().m, {1, 2, 3, 4});
}

TEST(Cumat2f, ConstAccessorsAreTotalToo)
{
    cumat2f a(1, 2, 3, 4);
    const cumat2f& ca = a;
    for (int k : {4, -1, 1000, -2147483647 - 1}) EXPECT_EQ(&ca[k], &a.m[0]) << "k = " << k;
    const int pairs[][2] = {{2, 0}, {0, 2}, {-1, 1}, {1, -1}, {5, 5}};
    for (const auto& p : pairs) {
        EXPECT_EQ(&ca(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
        EXPECT_EQ(&ca.at(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
    }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(&ca.at(i, j), &a.m[i + 2 * j]);
}

TEST(Cumat2f, UnderflowingDeterminantIsSingularAndSignedZerosSumDirectly)
{
    EXPECT_EQ(cumat2f(1e-23f, 0, 0, 1e-23f).det(), 0.0f);  // underflows: singular in float
    EXPECT_ELEMENTS(cumat2f(1e-23f, 0, 0, 1e-23f).inverse().m, {kInf, kInf, kInf, kInf});
    // The products sum their terms directly: -0 + -0 stays -0.
    cumat2f n(-1, -1, 1, 1);
    EXPECT_ELEMENTS(n * cuvect2f(0, 0), {-0.0, 0});
}

TEST(Cumat2f, CompoundAssignments)
{
    cumat2f a(1, 2, 3, 4);
    EXPECT_EQ(&(a *= a), &a);
    EXPECT_ELEMENTS(a.m, {7, 15, 10, 22});
    cumat2f b(1, 2, 3, 4);
    EXPECT_EQ(&(b *= cumat2f(0, 1, 1, 0)), &b);  // exchanges the columns
    EXPECT_ELEMENTS(b.m, {2, 4, 1, 3});
    EXPECT_EQ(&(b += cumat2f(1, 1, 1, 1)), &b);
    EXPECT_ELEMENTS(b.m, {3, 5, 2, 4});
    EXPECT_EQ(&(b -= cumat2f(3, 0, 0, 4)), &b);
    EXPECT_ELEMENTS(b.m, {0, 5, 2, 0});
    EXPECT_EQ(&(b *= 0.5f), &b);
    EXPECT_ELEMENTS(b.m, {0, 2.5f, 1, 0});
    cumat2f c(5, 5, 5, 5);
    EXPECT_EQ(&(c /= 3.0f), &c);  // a true division, as operator/
    EXPECT_ELEMENTS(c.m, {1.66666663f, 1.66666663f, 1.66666663f, 1.66666663f});
    cumat2f e(2, 4, 6, 8);
    e *= e[0];
    EXPECT_ELEMENTS(e.m, {4, 12, 8, 16});
    e /= e(0, 0);
    EXPECT_ELEMENTS(e.m, {1, 3, 2, 4});
}

// ---- rotation and raw routines ----------------------------------------------

TEST(Cumat2f, RotationTurnsCounterClockwiseAndRawMultClockwise)
{
    cumat2f r = cumat2f_rot_from_angle(zozerar::pif / 2);
    const float c = std::cos(zozerar::pif / 2);
    EXPECT_NEAR(c, 0.0f, 1e-7f);
    EXPECT_ELEMENTS(r.m, {c, 1, -1, c});
    const cuvect2f ccw = r * cuvect2f(1, 0);
    EXPECT_NEAR(ccw.x, 0.0f, 1e-7f);
    EXPECT_EQ(ccw.y, 1.0f);
    const cuvect2f cw = mat2f_mult(r.data(), cuvect2f(1, 0));
    EXPECT_NEAR(cw.x, 0.0f, 1e-7f);
    EXPECT_EQ(cw.y, -1.0f);
    // The raw routine writes the same storage.
    for (float theta : {0.0f, 0.3f, -1.0f, zozerar::pif / 2, 2.5f, 100.0f}) {
        float out[4];
        mat2f_rot_from_angle(theta, out);
        const cumat2f m = cumat2f_rot_from_angle(theta);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], m.m[k]) << "theta = " << theta << ", k = " << k;
    }
}

// ---- host and kernel agree --------------------------------------------------

struct Case {
    cumat2f a, b;
    cuvect2f u, v;
    float s, theta;
};

// Every operation of the module, in one record of floats.
struct Outcome {
    cuvect2f vadd, vsub, vmul, vdiv, vneg, vidx, vcompound, normalized, projected, mv, raw_mv;
    float dot, cross, norm, det;
    cumat2f madd, msub, mmul, mdiv, mneg, mm, mcompound, msquare, transposed, inverse, rot;
    cumat2f raw_inverse, raw_mult, raw_rot, copied;
};

struct EvalAll {
    __host__ __device__ Outcome operator()(const Case& in) const
    {
        Case c = in;
        const Case& k = in;
        Outcome o;
        o.vadd = c.u + k.v;
        o.vsub = c.u - k.v;
        o.vmul = c.u * k.s;
        o.vdiv = c.u / k.s;
        o.vneg = -k.u;
        o.vidx = cuvect2f(k.u[0], k.u[1]) + cuvect2f(c.v[7], c.v[-1]);
        o.vcompound = c.u;
        ((o.vcompound += k.v) -= c.u * 2.0f) *= k.s;
        o.vcompound /= k.s + 3.0f;
        o.normalized = zozerar::cuvect2f_normalize(k.u);
        o.projected = zozerar::cuvect2f_proj(k.u, k.v);
        o.mv = c.a * k.v;
        o.raw_mv = zozerar::mat2f_mult(c.a.data(), k.v);
        o.dot = zozerar::cuvect2f_dot(k.u, k.v);
        o.cross = zozerar::cuvect2f_cross(k.u, k.v);
        o.norm = zozerar::cuvect2f_norm(k.u);
        o.det = c.a.det();
        o.madd = c.a + k.b;
        o.msub = c.a - k.b;
        o.mmul = c.a * k.s;
        o.mdiv = c.a / k.s;
        o.mneg = -k.a;
        o.mm = c.a * k.b;
        o.mm(1, 1) += k.a.at(1, 0) + k.a[3] + k.a(2, 2);
        o.mcompound = c.a;
        ((o.mcompound += k.b) -= c.a * 0.5f) *= k.s;
        o.mcompound /= k.s + 3.0f;
        o.msquare = c.a;
        o.msquare *= o.msquare;
        o.transposed = c.a.transpose();
        o.inverse = c.a.inverse();
        o.rot = zozerar::cumat2f_rot_from_angle(k.theta);
        zozerar::mat2f_copy(o.raw_inverse.m, k.a.m);
        zozerar::mat2f_inverse(o.raw_inverse.m);
        zozerar::mat2f_mult(c.a.m, c.b.m, o.raw_mult.m);
        zozerar::mat2f_rot_from_angle(k.theta, o.raw_rot.m);
        o.copied = cumat2f(k.b.data());
        return o;
    }
};

// What host and kernel may differ by, field by field (see vect_agreement.hpp).
// Exact, left at 0: additions, subtractions, single products, true
// divisions, negations, copies, index lookups, and the compound chains,
// whose only products are by 2 and 0.5 (exact, so fusing them changes
// nothing). Bounded: every sum of products (the device may fuse them), what
// is computed from such sums, and the device's sinf, cosf and sincosf.
Outcome allowances(const Case& c, const Outcome& h)
{
    using rezirave2_test::quotient_allowance;
    using rezirave2_test::relative_allowance;
    using rezirave2_test::terms_allowance;
    using F = float;
    const cumat2f a = c.a, b = c.b;
    const cuvect2f u = c.u, v = c.v;
    const auto fl = [](double x) { return static_cast<float>(x); };
    Outcome w;
    // Length: a two-term sum, a root and a quotient (k = 4 covers them all).
    for (int i = 0; i < 2; ++i) w.normalized[i] = fl(relative_allowance<F>(4, h.normalized[i]));
    // s = u . n(v): n(v) within gamma_4, one product and one addition more
    // per term, so s within gamma_6 sum|u_j n_j|; then s n_i rounded once:
    // within gamma_11 |n_i| sum|u_j n_j| on each side.
    const double lv = std::sqrt(double(v.x) * v.x + double(v.y) * v.y);
    if (lv > 0) {
        const double nx = v.x / lv, ny = v.y / lv, s = std::fabs(u.x * nx) + std::fabs(u.y * ny);
        w.projected = cuvect2f(fl(relative_allowance<F>(11, nx * s)), fl(relative_allowance<F>(11, ny * s)));
    }
    const auto dbl = [](float x) { return static_cast<double>(x); };
    w.mv = cuvect2f(fl(terms_allowance<F>({dbl(a.m[0]) * v.x, dbl(a.m[2]) * v.y})),
                    fl(terms_allowance<F>({dbl(a.m[1]) * v.x, dbl(a.m[3]) * v.y})));
    w.raw_mv = cuvect2f(fl(terms_allowance<F>({dbl(a.m[0]) * v.x, dbl(a.m[1]) * v.y})),
                        fl(terms_allowance<F>({dbl(a.m[2]) * v.x, dbl(a.m[3]) * v.y})));
    w.dot = fl(terms_allowance<F>({dbl(u.x) * v.x, dbl(u.y) * v.y}));
    w.cross = fl(terms_allowance<F>({dbl(u.x) * v.y, dbl(u.y) * v.x}));
    w.norm = fl(relative_allowance<F>(3, h.norm));  // sum of two squares (2), root (1)
    const double det_err = terms_allowance<F>({dbl(a.m[0]) * a.m[3], dbl(a.m[2]) * a.m[1]}) / 2;  // one side
    w.det = fl(2 * det_err);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            w.mm.m[i + 2 * k] = fl(terms_allowance<F>({dbl(a.m[i]) * b.m[2 * k], dbl(a.m[i + 2]) * b.m[1 + 2 * k]}));
            w.msquare.m[i + 2 * k] =
                fl(terms_allowance<F>({dbl(a.m[i]) * a.m[2 * k], dbl(a.m[i + 2]) * a.m[1 + 2 * k]}));
        }
    // (1,1) then gets a(1,0) + a(1,1) + a(0,0) added: five terms.
    w.mm.m[3] = fl(terms_allowance<F>({dbl(a.m[1]) * b.m[2], dbl(a.m[3]) * b.m[3], a.m[1], a.m[3], a.m[0]}));
    // Exact numerators over the determinant, one division; a zero host
    // determinant (exact for the integer cases) demands the same infinities.
    const double num[4] = {a.m[3], -a.m[1], -a.m[2], a.m[0]};
    for (int k = 0; k < 4; ++k) {
        w.inverse.m[k] = fl(quotient_allowance<F>(num[k], 0, h.det, det_err, 1));
        w.raw_inverse.m[k] = fl(quotient_allowance<F>(num[k], 0, h.det, det_err, 1));
    }
    // Row-major product c[2r + k] = a[2r] b[k] + a[2r+1] b[2+k].
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k)
            w.raw_mult.m[2 * r + k] =
                fl(terms_allowance<F>({dbl(a.m[2 * r]) * b.m[k], dbl(a.m[2 * r + 1]) * b.m[2 + k]}));
    // sinf, cosf and sincosf: 2 ulps on the device (CUDA's documented
    // bound), negation exact.
    for (int k = 0; k < 4; ++k) {
        w.rot.m[k] = fl(rezirave2_test::math_allowance<F>(2, h.rot.m[k]));
        w.raw_rot.m[k] = fl(rezirave2_test::math_allowance<F>(2, h.raw_rot.m[k]));
    }
    return w;
}

TEST(Cuvect2f, HostAndKernelAgree)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    std::vector<Case> cases;
    cases.push_back({cumat2f(1, 2, 3, 4), cumat2f(5, 6, 7, 8), cuvect2f(3, 4), cuvect2f(1, 1), 3, zozerar::pif / 2});
    cases.push_back({cumat2f(1, 2, 2, 4), cumat2f(), cuvect2f(0, 0), cuvect2f(0, 0), 0, 0});
    cases.push_back(
        {cumat2f(-1, -1, 1, 1), cumat2f(0, 1, 1, 0), cuvect2f(zozerar::fnan, 1), cuvect2f(2, 3), -0.5f, -1});
    std::mt19937 gen(78);
    std::uniform_real_distribution<float> dist(-2, 2);
    for (int t = 0; t < 64; ++t)
        cases.push_back({rezirave2_test::random_matrix<cumat2f>(gen, 3), rezirave2_test::random_matrix<cumat2f>(gen, 0),
                         cuvect2f(dist(gen), dist(gen)), cuvect2f(dist(gen), dist(gen)), 1 + dist(gen), 4 * dist(gen)});
    rezirave2_test::expect_host_and_kernel_agree<float, Outcome>(EvalAll{}, cases, allowances);
}

}  // namespace
