// The math nvcc gives device code without an include: CUDA's functions that
// C does not have, checked inside a kernel against references computed here
// in long double by other means, within CUDA's documented maximum errors; and
// the global min and max with CUDA's overloads.
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Distance in ulps between two floats of the same sign (0 when both are NaN).
long long ulps(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : LLONG_MAX;
    if (a == b) return 0;
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if ((ia < 0) != (ib < 0)) return LLONG_MAX;
    return ia > ib ? ia - ib : ib - ia;
}

// erf^-1(y) by bisection on erfl: slow and independent of the Newton
// iteration the host runtime uses.
long double erfinv_by_bisection(long double y, bool complement)
{
    long double lo = -30.0L, hi = 30.0L;
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        const bool below = complement ? erfcl(mid) > y : erfl(mid) < y;
        (below ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

enum Fn { kRsqrtf, kRcbrtf, kSinpif, kCospif, kErfinvf, kErfcinvf, kNormcdff, kNormcdfinvf, kErfcxf, kNorm3df };
struct MathCase {
    Fn fn;
    const char* name;
    float x;
    long double reference;
    long long max_ulps;  // CUDA's documented bound
};

std::vector<MathCase> math_cases()
{
    const long double pi = 3.14159265358979323846264338327950288L;
    std::vector<MathCase> cases;
    for (float x : {1e-30f, 0.25f, 2.0f, 3.0f, 1e30f}) cases.push_back({kRsqrtf, "rsqrtf", x, 1.0L / sqrtl(x), 2});
    for (float x : {-27.0f, 1e-20f, 5.0f}) cases.push_back({kRcbrtf, "rcbrtf", x, 1.0L / cbrtl(x), 1});
    for (float x : {0.25f, 0.999f, 1.001f, 1234.75f, -3.3f})
        cases.push_back({kSinpif, "sinpif", x, sinl(pi * (fmodl(x, 2.0L))), 1});
    for (float x : {0.499f, 1.25f, 1e7f + 1, -0.1f})
        cases.push_back({kCospif, "cospif", x, cosl(pi * fmodl(x, 2.0L)), 1});
    for (float y : {-0.999f, -0.3f, 1e-10f, 0.5f, 0.9999f})
        cases.push_back({kErfinvf, "erfinvf", y, erfinv_by_bisection(y, false), 2});
    for (float y : {1e-30f, 0.01f, 0.9f, 1.7f, 1.99999f})
        cases.push_back({kErfcinvf, "erfcinvf", y, erfinv_by_bisection(y, true), 4});
    for (float x : {-20.0f, -1.0f, 0.0f, 2.5f})
        cases.push_back({kNormcdff, "normcdff", x, 0.5L * erfcl(-x / sqrtl(2.0L)), 5});
    for (float p : {1e-30f, 0.025f, 0.6f, 0.975f})
        cases.push_back({kNormcdfinvf, "normcdfinvf", p, -sqrtl(2.0L) * erfinv_by_bisection(2.0L * p, true), 5});
    for (float x : {-3.0f, 0.5f, 10.0f, 30.0f, 1e6f})
        cases.push_back(
            {kErfcxf, "erfcxf", x, x < 50 ? expl((long double)x * x) * erfcl(x) : 1.0L / (x * sqrtl(pi)), 4});
    for (float x : {3e30f, 1e-30f}) cases.push_back({kNorm3df, "norm3df", x, sqrtl(3.0L * x * x), 2});
    return cases;
}

__device__ float math_result(Fn fn, float x)
{
    switch (fn) {
    case kRsqrtf: return rsqrtf(x);
    case kRcbrtf: return rcbrtf(x);
    case kSinpif: return sinpif(x);
    case kCospif: return cospif(x);
    case kErfinvf: return erfinvf(x);
    case kErfcinvf: return erfcinvf(x);
    case kNormcdff: return normcdff(x);
    case kNormcdfinvf: return normcdfinvf(x);
    case kErfcxf: return erfcxf(x);
    case kNorm3df: return norm3df(x, x, x);
    }
    return 0.0f;
}

__global__ void math_kf(const Fn* fns, const float* xs, float* out, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = math_result(fns[i], xs[i]);
}

TEST(DeviceMath, CudasFunctionsAreWithinTheirDocumentedErrorInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    const std::vector<MathCase> cases = math_cases();
    std::vector<Fn> fns;
    std::vector<float> xs;
    for (const MathCase& c : cases) {
        fns.push_back(c.fn);
        xs.push_back(c.x);
    }
    const int n = static_cast<int>(cases.size());
    rezirave2_test::DeviceBuffer<Fn> d_fns(fns);
    rezirave2_test::DeviceBuffer<float> d_xs(xs);
    rezirave2_test::DeviceBuffer<float> out(cases.size());
    zozerar::launch<math_kf>(dim3(1), dim3(64), d_fns.get(), d_xs.get(), out.get(), n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> got = out.to_host();
    for (int i = 0; i < n; ++i) {
        const MathCase& c = cases[static_cast<std::size_t>(i)];
        const float reference = static_cast<float>(c.reference);
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
        // The host computes in a wider type and rounds: within 1 ulp.
        const long long bound = 1;
#else
        const long long bound = c.max_ulps;
#endif
        EXPECT_LE(ulps(got[static_cast<std::size_t>(i)], reference), bound)
            << c.name << "(" << c.x << ") = " << got[static_cast<std::size_t>(i)] << ", reference " << reference;
    }
}

// Special values, exact on every backend.
__global__ void special_values_kf(float* out)
{
    const float zero = out[0], inf = out[1];
    out[0] = rsqrtf(-zero);                                   // -inf
    out[1] = erfinvf(zero + 1.0f);                            // +inf
    out[2] = erfcinvf(zero + 2.0f);                           // -inf
    out[3] = sinpif(zero + 3.0f);                             // 0
    out[4] = cospif(zero + 2.5f);                             // 0
    out[5] = norm3df(inf, __int_as_float(0x7fc00000), 1.0f);  // +inf beside a NaN
    out[6] = normcdfinvf(zero);                               // -inf
    out[7] = rcbrtf(-inf);                                    // -0
}

TEST(DeviceMath, SpecialValuesAreCudasInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<float> out(std::vector<float>{0.0f, INFINITY, 0, 0, 0, 0, 0, 0});
    zozerar::launch<special_values_kf>(dim3(1), dim3(1), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> got = out.to_host();
    const float expected[] = {-INFINITY, INFINITY, -INFINITY, 0.0f, 0.0f, INFINITY, -INFINITY, -0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], expected[i]) << "value " << i;
    EXPECT_TRUE(std::signbit(got[7]));
}

// CUDA's min and max: mixed signedness compares as unsigned, float against
// double as double, and a NaN operand is ignored.
__global__ void min_max_kf(double* out, int minus_one, float nan)
{
    out[0] = min(minus_one, 1u);                                     // 1u: -1 is 0xffffffff
    out[1] = max(minus_one, 1u);                                     // 0xffffffff
    out[2] = static_cast<double>(min(-1ll, 2ull));                   // 2
    out[3] = min(nan, 2.0f);                                         // 2
    out[4] = max(1.5f, 2.25);                                        // 2.25, as double
    out[5] = umin(3u, 4u) + llmax(-5ll, -6ll) + ullmin(7ull, 8ull);  // 3 - 5 + 7
    out[6] = max(minus_one, -2);                                     // -1
    out[7] = min(static_cast<long>(minus_one), 0l);                  // -1
}

TEST(DeviceMath, MinAndMaxFollowCudasOverloadsInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<double> out(8);
    zozerar::launch<min_max_kf>(dim3(1), dim3(1), out.get(), -1, std::nanf(""));
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.to_host(), (std::vector<double>{1, 4294967295.0, 2, 2, 2.25, 5, -1, -1}));
}

}  // namespace
