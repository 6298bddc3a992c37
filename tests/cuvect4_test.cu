// Double 4-vectors and 4x4 matrices: the rules shared with the float twins
// (vect4_family_cases.hpp) run for double, then what is the double family's
// own: minverse's absolute threshold and zero result, total accessors, the
// block sizes that launch, and the same results inside a kernel.
#include "cuvect4.hpp"
#include "test_support.hpp"
#include "vect4_allowances.hpp"
#include "vect4_family_cases.hpp"
#include "vect_agreement.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <type_traits>

namespace vect4_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Cuvect4Family, Vect4Family, Double4);
}  // namespace vect4_test

namespace {

using rezirave2_test::exact_signature;
using rezirave2_test::has_compound_assignment;
using rezirave2_test::has_scalar_compound_assignment;
using zozerar::cumat4;
using zozerar::cuvect4;
using zozerar::minverse;

// ---- argument passing is part of the interface: by value throughout --------

static_assert(std::is_same_v<decltype(&zozerar::minverse), cumat4 (*)(cumat4)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect4_dot), double (*)(cuvect4, cuvect4)>);
static_assert(std::is_same_v<decltype(&zozerar::cuvect4_proj), cuvect4 (*)(cuvect4, cuvect4)>);
static_assert(exact_signature<cuvect4 (*)(cuvect4)>(&zozerar::operator-));
static_assert(exact_signature<cumat4 (*)(cumat4)>(&zozerar::operator-));
static_assert(exact_signature<cuvect4 (cuvect4::*)(cuvect4)>(&cuvect4::operator-));
static_assert(exact_signature<const double& (cuvect4::*)(int) const>(&cuvect4::operator[]));
static_assert(exact_signature<cuvect4 (cumat4::*)(cuvect4)>(&cumat4::operator*));
static_assert(exact_signature<cumat4 (cumat4::*)(cumat4)>(&cumat4::operator*));
static_assert(exact_signature<double& (cumat4::*)(int, int)>(&cumat4::at));
static_assert(std::is_trivially_copyable_v<cuvect4> && std::is_trivially_copyable_v<cumat4>);
static_assert(!has_compound_assignment<cuvect4>::value && !has_scalar_compound_assignment<cuvect4>::value);
static_assert(!has_compound_assignment<cumat4>::value && !has_scalar_compound_assignment<cumat4>::value);

// A matrix from its sixteen elements in row order.
cumat4 rows(std::initializer_list<double> e)
{
    cumat4 r;
    int k = 0;
    for (double v : e) r(k / 4, k % 4) = v, ++k;
    return r;
}

cumat4 scaled_identity(double s)
{
    cumat4 r;
    for (int i = 0; i < 4; ++i) r(i, i) = s;
    return r;
}

// The matrix with m[k] = k, that is (i,j) = i + 4j.
cumat4 counting()
{
    cumat4 r;
    for (int k = 0; k < 16; ++k) r.m[k] = k;
    return r;
}

const cumat4 kZero;

// ---- matrices ---------------------------------------------------------------

TEST(Cumat4, LayoutAccessorsAndTranspose)
{
    cumat4 a = counting();
    EXPECT_EQ(a(1, 2), 9.0);
    EXPECT_EQ(a.at(3, 0), 3.0);
    EXPECT_EQ(a[15], 15.0);
    const cumat4 t = a.transpose();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(t.m[i + 4 * j], a.m[j + 4 * i]);
    EXPECT_EQ(a.m[1], 1.0);  // unchanged
    // Out-of-range indices select element 0 instead of reaching outside.
    for (int k : {16, -1, 1000}) EXPECT_EQ(&a[k], &a.m[0]) << "k = " << k;
    const int pairs[][2] = {{4, 0}, {0, 4}, {-1, 1}, {1, -1}, {3, 4}};
    for (const auto& p : pairs) {
        EXPECT_EQ(&a(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
        EXPECT_EQ(&a.at(p[0], p[1]), &a.m[0]) << p[0] << ", " << p[1];
    }
    a(7, 7) = -5;
    EXPECT_EQ(a.m[0], -5.0);
}

TEST(Cumat4, ArithmeticAndProducts)
{
    cumat4 a = counting();
    EXPECT_ELEMENTS(a * cuvect4(1, 1, 1, 1), {24, 28, 32, 36});
    EXPECT_ELEMENTS(a * cuvect4(1, 0, 0, 0), {0, 1, 2, 3});
    const cumat4 sq = a * a;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) {
            double want = 0;
            for (int j = 0; j < 4; ++j) want += (i + 4 * j) * (j + 4 * k);
            EXPECT_EQ(sq.m[i + 4 * k], want) << i << ", " << k;
        }
    const cumat4 sum = a + scaled_identity(1), diff = a - scaled_identity(1);
    const cumat4 twice = a * 2.0, third = a / 3.0, neg = -a;
    for (int k = 0; k < 16; ++k) {
        const double e = (k % 5 == 0) ? 1 : 0;
        EXPECT_EQ(sum.m[k], k + e);
        EXPECT_EQ(diff.m[k], k - e);
        EXPECT_EQ(twice.m[k], 2.0 * k);
        EXPECT_EQ(third.m[k], k / 3.0);  // a true division
        EXPECT_EQ(neg.m[k], -static_cast<double>(k));
    }
    EXPECT_TRUE(std::signbit(neg.m[0]));
    // Products accumulate onto zero: -0 terms sum to +0.
    cumat4 m = rows({-1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(std::signbit((m * cuvect4())[0]));
    EXPECT_FALSE(std::signbit((m * kZero).m[0]));
}

struct InverseCase {
    const char* what;
    cumat4 a;
    double det;
    cumat4 inverse;
};

TEST(Cumat4, DeterminantAndInverseEdges)
{
    const cumat4 swap01 = rows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const cumat4 equal_rows = rows({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 2, 0, 1, 3});
    const InverseCase cases[] = {
        {"2 I", scaled_identity(2), 16, scaled_identity(0.5)},
        {"rows 0 and 1 exchanged", swap01, -1, swap01},
        {"0.01 I, det 1e-8", scaled_identity(0.01), 0.01 * 0.01 * 0.01 * 0.01, scaled_identity(100)},
        {"1e-4 I, det 1e-16 under the absolute threshold", scaled_identity(1e-4), 1e-4 * 1e-4 * 1e-4 * 1e-4, kZero},
        {"two equal rows", equal_rows, 0, kZero},
        {"zero matrix", kZero, 0, kZero},
        {"det 1.1e-15 just above the threshold", rows({1.1e-15, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 1.1e-15,
         rows({1 / 1.1e-15, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"det 0.9e-15 just below it", rows({0.9e-15, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0.9e-15, kZero},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(c.what);
        cumat4 a = c.a;
        EXPECT_EQ(a.det(), c.det);
        const cumat4 inv = minverse(a);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(inv.m[k], c.inverse.m[k]) << "k = " << k;
        // inverse() is minverse of a copy and leaves the matrix as it was.
        const cumat4 member = a.inverse();
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(member.m[k], inv.m[k]) << "k = " << k;
            EXPECT_EQ(a.m[k], c.a.m[k]) << "k = " << k;
        }
    }
    // A NaN determinant also gives the zero matrix, with no NaN in it.
    cumat4 n = scaled_identity(1);
    n(2, 3) = zozerar::nan;
    EXPECT_TRUE(std::isnan(n.det()));
    for (double e : minverse(n).m) EXPECT_EQ(e, 0.0);
}

// ---- block sizes that launch --------------------------------------------------

#if !defined(REZIRAVE2_TEST_HOST_BACKEND)
// One inverse per thread: the smallest kernel that calls minverse.
__global__ void minverse_per_thread_kf(const cumat4* in, cumat4* out, int n)
{
    const int g = blockIdx.x * blockDim.x + threadIdx.x;
    if (g < n) out[g] = minverse(in[g]);
}
#endif

// Launches that kernel as two blocks of 512 threads (tovcu_defnthreads) and of
// the largest size the header promises for the device (448 threads before
// sm_90, 512 from it). A launch the runtime refuses must fail with
// cudaErrorLaunchOutOfResources and write nothing; one that runs must give the
// inverses, which are exact here on host and GPU alike (powers of two, zeros
// and ones: fused or not, every product and sum is exact).
TEST(Cumat4, MinverseKernelLaunchesUpToTheDocumentedBlockSize)
{
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
    GTEST_SKIP() << "the host backend has no register file: every block size runs there";
#else
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    cumat4 swap01 = scaled_identity(1);
    swap01(0, 0) = swap01(1, 1) = 0;
    swap01(0, 1) = swap01(1, 0) = 1;
    cumat4 diagonal;
    for (int i = 0; i < 4; ++i) diagonal(i, i) = std::ldexp(1.0, i);
    const cumat4 kinds[] = {scaled_identity(2), swap01, diagonal};

    int device = 0;
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&prop, device), cudaSuccess);
    cudaFuncAttributes attr{};
    ASSERT_EQ(cudaFuncGetAttributes(&attr, minverse_per_thread_kf), cudaSuccess);
    const int documented = prop.major >= 9 ? 512 : 448;
    EXPECT_GE(attr.maxThreadsPerBlock, documented)
        << attr.numRegs << " registers a thread, sm_" << prop.major << prop.minor;

    for (const int threads : {512, documented}) {
        SCOPED_TRACE("threads per block " + std::to_string(threads) + ", " + std::to_string(attr.numRegs) +
                     " registers a thread");
        const int n = 2 * threads;
        std::vector<cumat4> in(n);
        for (int g = 0; g < n; ++g) in[g] = kinds[g % 3];
        const cumat4 untouched = scaled_identity(-7);
        rezirave2_test::DeviceBuffer<cumat4> din(in);
        rezirave2_test::DeviceBuffer<cumat4> dout(std::vector<cumat4>(n, untouched));
        zozerar::launch(minverse_per_thread_kf, dim3(2), dim3(threads), static_cast<const cumat4*>(din.get()),
                        dout.get(), n);
        const cudaError_t launched = cudaGetLastError();
        const cudaError_t finished = cudaDeviceSynchronize();
        const std::vector<cumat4> out = dout.to_host();
        const bool fits = threads <= attr.maxThreadsPerBlock;
#if defined(REZIRAVE2_TEST_GPUSIM)
        // The simulator reports the kernel's registers and a block limit below
        // 512, yet runs a larger block anyway and returns cudaSuccess where a
        // GPU refuses it, so the refusal cannot be observed there.
        if (!fits) {
            std::printf("skipped the refused launch of %d threads: the simulator runs blocks that exceed the "
                        "register file\n",
                        threads);
            continue;
        }
#endif
        if (fits) {
            EXPECT_EQ(launched, cudaSuccess) << cudaGetErrorString(launched);
            EXPECT_EQ(finished, cudaSuccess) << cudaGetErrorString(finished);
        } else {
            EXPECT_EQ(launched, cudaErrorLaunchOutOfResources) << cudaGetErrorString(launched);
        }
        for (int g = 0; g < n; ++g) {
            const cumat4 want = fits ? minverse(kinds[g % 3]) : untouched;
            for (int k = 0; k < 16; ++k) ASSERT_EQ(out[g].m[k], want.m[k]) << "thread " << g << ", k = " << k;
        }
    }
#endif
}

// ---- host and kernel agree --------------------------------------------------

struct Case {
    cumat4 a, b;
    cuvect4 u, v;
    double s;
};

// Every operation of the module, in one record of doubles.
struct Outcome {
    cuvect4 vadd, vsub, vmul, vdiv, vneg, vidx, normalized, projected, mv;
    double dot, norm, det;
    cumat4 madd, msub, mmul, mdiv, mneg, mm, transposed, inverse, member_inverse;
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
        o.vidx = cuvect4(c.u[0], c.u[1], c.u[2], c.u[3]) + cuvect4(c.v[9], c.v[-1], 0, 0);
        o.normalized = zozerar::cuvect4_normalize(c.u);
        o.projected = zozerar::cuvect4_proj(c.u, c.v);
        o.mv = c.a * c.v;
        o.dot = zozerar::cuvect4_dot(c.u, c.v);
        o.norm = zozerar::cuvect4_norm(c.u);
        o.det = c.a.det();
        o.madd = c.a + c.b;
        o.msub = c.a - c.b;
        o.mmul = c.a * c.s;
        o.mdiv = c.a / c.s;
        o.mneg = -c.a;
        o.mm = c.a * c.b;
        o.mm(3, 3) += c.a.at(1, 0) + c.a[5] + c.a(4, 4);
        o.transposed = c.a.transpose();
        o.inverse = zozerar::minverse(c.a);
        o.member_inverse = c.b.inverse();
        return o;
    }
};

// What host and kernel may differ by, field by field (see vect_agreement.hpp).
// Exact, left at 0: additions, subtractions, single products, true
// divisions, negations, transposes and index lookups. Bounded: every sum of
// products (the device may fuse them) and what is computed from such sums.
Outcome allowances(const Case& c, const Outcome& h)
{
    using rezirave2_test::relative_allowance;
    using rezirave2_test::terms_allowance;
    const cumat4 a = c.a, b = c.b;
    Outcome w;
    vect4_test::unit_and_projection_allowances<double>(c.u, c.v, h.normalized, w.normalized, w.projected);
    w.mv = vect4_test::matrix_vector_allowances<double>(a, c.v);
    w.dot = vect4_test::dot_allowance<double>(c.u, c.v);
    w.norm = relative_allowance<double>(5, h.norm);  // sum of four squares (4), root (1)
    w.det = 2 * vect4_test::det_error<double>(a);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) w.mm.m[i + 4 * k] = vect4_test::product_allowance<double>(a, b, i, k);
    // (3,3) then gets a(1,0) + a[5] + a(0,0) added: seven terms.
    w.mm.m[15] = terms_allowance<double>(
        {a.m[3] * b.m[12], a.m[7] * b.m[13], a.m[11] * b.m[14], a.m[15] * b.m[15], a.m[1], a.m[5], a.m[0]});
    // One true division per element, where the determinant passes the
    // threshold (|det| above 1e-15).
    const auto accepts = [](double d) { return d * d > 1e-30; };
    vect4_test::inverse_allowances<double>(a, accepts, 1, w.inverse);
    vect4_test::inverse_allowances<double>(b, accepts, 1, w.member_inverse);
    return w;
}

TEST(Cuvect4, HostAndKernelAgree)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    std::vector<Case> cases;
    cases.push_back({counting(), scaled_identity(0.01), cuvect4(1, 2, 3, 4), cuvect4(0, 0, 2, 0), 3});
    cases.push_back({scaled_identity(1e-4), kZero, cuvect4(), cuvect4(), 0});
    cases.push_back({scaled_identity(2), counting(), cuvect4(zozerar::nan, 1, 1, 1), cuvect4(1, 1, 1, 1), -0.5});
    std::mt19937 gen(79);
    std::uniform_real_distribution<double> dist(-2, 2);
    for (int t = 0; t < 64; ++t)
        cases.push_back({rezirave2_test::random_matrix<cumat4>(gen, 5), rezirave2_test::random_matrix<cumat4>(gen, 3),
                         cuvect4(dist(gen), dist(gen), dist(gen), dist(gen)),
                         cuvect4(dist(gen), dist(gen), dist(gen), dist(gen)), 1 + dist(gen)});
    for (int t = 0; t < 8; ++t)
        cases.push_back({rezirave2_test::small_integer_matrix<cumat4>(gen),
                         rezirave2_test::small_integer_matrix<cumat4>(gen),
                         cuvect4(dist(gen), dist(gen), dist(gen), dist(gen)),
                         cuvect4(dist(gen), dist(gen), dist(gen), dist(gen)), 1 + dist(gen)});
    rezirave2_test::expect_host_and_kernel_agree<double, Outcome>(EvalAll{}, cases, allowances);
}

}  // namespace
