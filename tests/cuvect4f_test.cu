// Single-precision 4-vectors and 4x4 matrices: the rules shared with the
// double family (vect4_family_cases.hpp) run for float, then the float
// family's own: compound assignments, row-order and storage-order
// constructors, the folded flat index of the accessors, the reciprocal
// scaling of operator/= and of the inverse, the inverse's double-precision
// threshold and infinite result, and the same results inside a kernel.
#include "cuvect4f.hpp"
#include "test_support.hpp"
#include "vect4_allowances.hpp"
#include "vect4_family_cases.hpp"
#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <random>
#include <type_traits>

namespace vect4_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4fFamily, Vect4Family, Float4);
}  // namespace vect4_test

namespace {

using rezirave2_test::exact_signature;
using rezirave2_test::has_compound_assignment;
using rezirave2_test::has_scalar_compound_assignment;
using zozerar::cumat4f;
using zozerar::cuvect4f;

// ---- argument passing is part of the interface ------------------------------
// Constant references, except the free vector functions' non-constant ones.

static_assert(std::is_same_v<decltype(&zozerar::cuvect4f_dot), float (*)(cuvect4f&, cuvect4f&)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect4f_norm), float (*)(cuvect4f&)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect4f_normalize), cuvect4f (*)(cuvect4f&)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect4f_proj), cuvect4f (*)(cuvect4f&, cuvect4f&)>);
static_assert(!std::is_invocable_v<decltype(&zozerar::cuvect4f_norm), const cuvect4f&>);
static_assert(exact_signature<cuvect4f (*)(const cuvect4f&)>(&zozerar::operator-));
static_assert(exact_signature<cumat4f (*)(const cumat4f&)>(&zozerar::operator-));
static_assert(exact_signature<cuvect4f& (cuvect4f::*)(const float&)>(&cuvect4f::operator/=));
static_assert(exact_signature<const float& (cuvect4f::*)(const int&) const>(&cuvect4f::operator[]));
static_assert(exact_signature<cumat4f& (cumat4f::*)(const float&)>(&cumat4f::operator/=));
static_assert(exact_signature<cumat4f& (cumat4f::*)(const cumat4f&)>(&cumat4f::operator*=));
static_assert(exact_signature<const float& (cumat4f::*)(const int&, const int&) const>(&cumat4f::operator()));
static_assert(std::is_trivially_copyable_v<cuvect4f> && std::is_trivially_copyable_v<cumat4f>);
static_assert(has_compound_assignment<cuvect4f>::value && has_scalar_compound_assignment<cuvect4f>::value);
static_assert(has_compound_assignment<cumat4f>::value && has_scalar_compound_assignment<cumat4f>::value);

const float kInf = zozerar::finf;

cumat4f diagonal(float a, float b, float c, float d) { return cumat4f(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d); }

cumat4f scaled_identity(float s) { return diagonal(s, s, s, s); }

// m[k] = k, that is (i,j) = i + 4j.
cumat4f counting()
{
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.m[k] = static_cast<float>(k);
    return r;
}

// ---- vectors ----------------------------------------------------------------

TEST(Cuvect4f, CompoundAssignments)
{
    cuvect4f c(5, 10, 15, 20);
    EXPECT_EQ(&(c /= 3.0f), &c);  // a true division for vectors
    EXPECT_ELEMENTS(c, {1.66666663f, 10.0f / 3, 5, 20.0f / 3});
    c = cuvect4f(1, 2, 3, 4);
    EXPECT_EQ(&(c += cuvect4f(1, 1, 1, 1)), &c);
    EXPECT_EQ(&(c -= cuvect4f(0, 0, 0, 5)), &c);
    EXPECT_EQ(&(c *= 0.5f), &c);
    EXPECT_ELEMENTS(c, {1, 1.5f, 2, 0});
    // A scalar taken from the vector itself is read before anything changes.
    cuvect4f d(2, 4, 6, 8);
    d *= d.x;
    EXPECT_ELEMENTS(d, {4, 8, 12, 16});
    d /= d.x;
    EXPECT_ELEMENTS(d, {1, 2, 3, 4});
}

// ---- matrices ---------------------------------------------------------------

TEST(Cumat4f, ConstructorsTakeRowOrderAndStorageOrder)
{
    cumat4f a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_ELEMENTS(a.m, {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16});
    EXPECT_EQ(a(0, 1), 2.0f);
    EXPECT_EQ(a(1, 0), 5.0f);
    float p[16];
    for (int k = 0; k < 16; ++k) p[k] = static_cast<float>(k + 1);
    const cumat4f b(p);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(b(i, j), static_cast<float>(i + 4 * j + 1));
    EXPECT_ELEMENTS(cumat4f(static_cast<const float*>(nullptr)).m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_ELEMENTS(a.transpose().m, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(a.m[1], 5.0f);
}

struct IndexCase {
    int i, j, k;  // (i, j) selects m[k]
};

TEST(Cumat4f, AccessorsFoldTheFlatIndex)
{
    cumat4f a = counting();
    const cumat4f& ca = a;
    for (int k : {16, -1, 1000, -2147483647 - 1}) {
        EXPECT_EQ(&a[k], &a.m[0]) << "k = " << k;
        EXPECT_EQ(&ca[k], &a.m[0]) << "k = " << k;
    }
    const IndexCase cases[] = {
        {4, 0, 4},
        {-1, 1, 3},
        {0, 4, 0},
        {3, 3, 15},
        {7, 2, 15},
        {-4, 4, 12},
        {16, 0, 0},
        {0, -1, 0},
        {2147483647, 0, 0},
        {1, 1073741824, 0},
        {-2147483647 - 1, 536870912, 0},
    };
    for (const IndexCase& c : cases) {
        EXPECT_EQ(&a(c.i, c.j), &a.m[c.k]) << c.i << ", " << c.j;
        EXPECT_EQ(&ca(c.i, c.j), &a.m[c.k]) << c.i << ", " << c.j;
        EXPECT_EQ(&a.at(c.i, c.j), &a.m[c.k]) << c.i << ", " << c.j;
        EXPECT_EQ(&ca.at(c.i, c.j), &a.m[c.k]) << c.i << ", " << c.j;
    }
    a(0, 4) = 99;
    EXPECT_EQ(a.m[0], 99.0f);
}

TEST(Cumat4f, ArithmeticAndProducts)
{
    cumat4f a = counting();
    EXPECT_ELEMENTS(a * cuvect4f(1, 1, 1, 1), {24, 28, 32, 36});
    EXPECT_ELEMENTS(a * cuvect4f(1, 0, 0, 0), {0, 1, 2, 3});
    const cumat4f sq = a * a;
    cumat4f b = counting();
    EXPECT_EQ(&(b *= b), &b);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            float want = 0;
            for (int j = 0; j < 4; ++j) want += static_cast<float>((i + 4 * j) * (j + 4 * k));
            EXPECT_EQ(sq.m[i + 4 * k], want) << i << ", " << k;
            EXPECT_EQ(b.m[i + 4 * k], want) << i << ", " << k;
        }
    const cumat4f sum = a + scaled_identity(1), diff = a - scaled_identity(1), twice = a * 2.0f, neg = -a;
    for (int k = 0; k < 16; ++k) {
        const float e = (k % 5 == 0) ? 1.0f : 0.0f;
        EXPECT_EQ(sum.m[k], k + e);
        EXPECT_EQ(diff.m[k], k - e);
        EXPECT_EQ(twice.m[k], 2.0f * k);
        EXPECT_EQ(neg.m[k], -static_cast<float>(k));
    }
    EXPECT_TRUE(std::signbit(neg.m[0]));
    // The products sum their terms directly: -0 terms stay -0.
    cumat4f r0(-1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(std::signbit((r0 * cuvect4f())[0]));
    EXPECT_TRUE(std::signbit((r0 * cumat4f()).m[0]));
}

TEST(Cumat4f, DivisionTrueByOperatorAndReciprocalInPlace)
{
    cumat4f a = scaled_identity(5);
    EXPECT_EQ((a / 3.0f).m[0], 1.66666663f);
    EXPECT_EQ(&(a /= 3.0f), &a);
    EXPECT_EQ(a.m[0], 1.66666675f);
    EXPECT_EQ(a.m[5], 1.66666675f);
    EXPECT_EQ(a.m[1], 0.0f);
    cumat4f b = counting();
    EXPECT_EQ(&(b += scaled_identity(1)), &b);
    EXPECT_EQ(&(b -= counting()), &b);
    EXPECT_EQ(&(b *= 4.0f), &b);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k], (k % 5 == 0) ? 4.0f : 0.0f) << "k = " << k;
    // Scalars taken from the matrix itself are read before anything changes.
    b *= b.m[0];
    b /= b.m[0];
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k], (k % 5 == 0) ? 1.0f : 0.0f) << "k = " << k;
}

struct InverseCase {
    const char* what;
    cumat4f a;
    float det;
    cumat4f inverse;
};

TEST(Cumat4f, InverseEdges)
{
    const float below = std::nextafter(1e-7f, 0.0f);
    cumat4f all_inf;
    for (float& e : all_inf.m) e = kInf;
    const InverseCase cases[] = {
        {"2 I", scaled_identity(2), 16, scaled_identity(0.5f)},
        {"0.02 I, det 1.6e-7", scaled_identity(0.02f), 0.02f * 0.02f * 0.02f * 0.02f, scaled_identity(50)},
        {"0.01 I, det 1e-8", scaled_identity(0.01f), 0.01f * 0.01f * 0.01f * 0.01f, all_inf},
        {"zero matrix", cumat4f(), 0, all_inf},
        // The test is made in double: the float nearest 1e-7 lies above it.
        {"det the float nearest 1e-7", diagonal(1e-7f, 1, 1, 1), 1e-7f, diagonal(1e7f, 1, 1, 1)},
        {"det just below 1e-7", diagonal(below, 1, 1, 1), below, all_inf},
        {"negative det", diagonal(-0.5f, 1, 1, 1), -0.5f, diagonal(-2, 1, 1, 1)},
        {"negative det -1e-8", diagonal(-1e-8f, 1, 1, 1), -1e-8f, all_inf},
        // Cofactor times 1/det, not cofactor / det: 3 * (1/15) is 0.200000018,
        // while 3/15 would be 0.2.
        {"reciprocal scaling", diagonal(3, 5, 1, 1), 15, diagonal(0.333333343f, 0.200000018f, 1, 1)},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(c.what);
        cumat4f a = c.a;
        EXPECT_EQ(a.det(), c.det);
        const cumat4f inv = a.inverse();
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(inv.m[k], c.inverse.m[k]) << "k = " << k;
            EXPECT_EQ(a.m[k], c.a.m[k]) << "k = " << k;
        }
    }
    cumat4f n = scaled_identity(1);
    n(2, 3) = zozerar::fnan;
    for (float e : n.inverse().m) EXPECT_EQ(e, kInf);
}

// ---- host and kernel agree --------------------------------------------------

struct Case {
    cumat4f a, b;
    cuvect4f u, v;
    float s;
};

// Every operation of the module, in one record of floats.
struct Outcome {
    cuvect4f vadd, vsub, vmul, vdiv, vneg, vidx, vcompound, normalized, projected, mv;
    float dot, norm, det;
    cumat4f madd, msub, mmul, mdiv, mneg, mm, mcompound, msquare, transposed, inverse, copied;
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
        o.vidx = cuvect4f(k.u[0], k.u[1], k.u[2], k.u[3]) + cuvect4f(k.v[9], k.v[-1], 0, 0);
        o.vcompound = c.u;
        ((o.vcompound += k.v) -= c.u * 2.0f) *= k.s;
        o.vcompound /= k.s + 3.0f;
        o.normalized = zozerar::cuvect4f_normalize(c.u);
        o.projected = zozerar::cuvect4f_proj(c.u, c.v);
        o.mv = c.a * k.v;
        o.dot = zozerar::cuvect4f_dot(c.u, c.v);
        o.norm = zozerar::cuvect4f_norm(c.u);
        o.det = c.a.det();
        o.madd = c.a + k.b;
        o.msub = c.a - k.b;
        o.mmul = c.a * k.s;
        o.mdiv = c.a / k.s;
        o.mneg = -k.a;
        o.mm = c.a * k.b;
        o.mm(3, 3) += k.a.at(1, 0) + k.a[5] + k.a(-1, 1);
        o.mcompound = c.a;
        ((o.mcompound += k.b) -= c.a * 0.5f) *= k.s;
        o.mcompound /= k.s + 3.0f;
        o.msquare = c.a;
        o.msquare *= o.msquare;
        o.transposed = c.a.transpose();
        o.inverse = c.a.inverse();
        o.copied = cumat4f(k.b.m);
        return o;
    }
};

// What host and kernel may differ by, field by field (see vect_agreement.hpp).
// Exact, left at 0: additions, subtractions, single products, true
// divisions, reciprocals, negations, copies, transposes, index lookups, and
// the compound chains, whose only products are by 2 and 0.5 (exact, so
// fusing them changes nothing) or follow the last addition. Bounded: every
// sum of products (the device may fuse them) and what is computed from them.
Outcome allowances(const Case& c, const Outcome& h)
{
    using rezirave2_test::relative_allowance;
    using rezirave2_test::terms_allowance;
    using F = float;
    const auto fl = [](double x) { return static_cast<float>(x); };
    const cumat4f a = c.a, b = c.b;
    Outcome w;
    vect4_test::unit_and_projection_allowances<F>(c.u, c.v, h.normalized, w.normalized, w.projected);
    w.mv = vect4_test::matrix_vector_allowances<F>(a, c.v);
    w.dot = vect4_test::dot_allowance<F>(c.u, c.v);
    w.norm = fl(relative_allowance<F>(5, h.norm));  // sum of four squares (4), root (1)
    w.det = fl(2 * vect4_test::det_error<F>(a));
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            w.mm.m[i + 4 * k] = fl(vect4_test::product_allowance<F>(a, b, i, k));
            w.msquare.m[i + 4 * k] = fl(vect4_test::product_allowance<F>(a, a, i, k));
        }
    const auto dbl = [](float x) { return static_cast<double>(x); };
    // (3,3) then gets a(1,0) + a[5] + a(-1,1), that is a.m[3], added: seven terms.
    w.mm.m[15] = fl(terms_allowance<F>({dbl(a.m[3]) * b.m[12], dbl(a.m[7]) * b.m[13], dbl(a.m[11]) * b.m[14],
                                        dbl(a.m[15]) * b.m[15], a.m[1], a.m[5], a.m[3]}));
    // Cofactor times t = 1/det: two roundings after the cofactor, where the
    // determinant passes the threshold (|det| above 1e-7).
    vect4_test::inverse_allowances<F>(
        a, [](double d) { return d > 1e-7 || d < -1e-7; }, 2, w.inverse);
    return w;
}

TEST(Cuvect4f, HostAndKernelAgree)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    std::vector<Case> cases;
    cases.push_back({counting(), scaled_identity(0.02f), cuvect4f(1, 2, 3, 4), cuvect4f(0, 0, 2, 0), 3});
    cases.push_back({scaled_identity(0.01f), cumat4f(), cuvect4f(), cuvect4f(), 0});
    cases.push_back({diagonal(3, 5, 1, 1), counting(), cuvect4f(zozerar::fnan, 1, 1, 1), cuvect4f(1, 1, 1, 1), -0.5f});
    std::mt19937 gen(80);
    std::uniform_real_distribution<float> dist(-2, 2);
    for (int t = 0; t < 64; ++t)
        cases.push_back({rezirave2_test::random_matrix<cumat4f>(gen, 5), rezirave2_test::random_matrix<cumat4f>(gen, 3),
                         cuvect4f(dist(gen), dist(gen), dist(gen), dist(gen)),
                         cuvect4f(dist(gen), dist(gen), dist(gen), dist(gen)), 1 + dist(gen)});
    for (int t = 0; t < 8; ++t)
        cases.push_back({rezirave2_test::small_integer_matrix<cumat4f>(gen),
                         rezirave2_test::small_integer_matrix<cumat4f>(gen),
                         cuvect4f(dist(gen), dist(gen), dist(gen), dist(gen)),
                         cuvect4f(dist(gen), dist(gen), dist(gen), dist(gen)), 1 + dist(gen)});
    rezirave2_test::expect_host_and_kernel_agree<float, Outcome>(EvalAll{}, cases, allowances);
}

}  // namespace
