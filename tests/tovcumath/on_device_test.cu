// The scalar helpers inside a kernel, against the host.
#include "math_support.hpp"
#include "tovcumath.hpp"
#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace {

using namespace tovcumath_test;

// ---- the same functions inside a kernel -------------------------------------

struct IntIn {
    long x, n;
};
struct IntOut {
    int mod32, div32;
    long mod64, div64;
};

struct IntOps {
    __host__ __device__ IntOut operator()(const IntIn& in) const
    {
        const int x = static_cast<int>(in.x), n = static_cast<int>(in.n);
        return IntOut{mod(x, n), truediv(x, n), mod(in.x, in.n), truediv(in.x, in.n)};
    }
};

struct RealIn {
    double a, b, c;
};
struct RealOut {
    double dabs, mod, min, max, arg, az, el, paz, argf;
    float fabs, modf, minf, maxf, azf, elf;
};

struct RealOps {
    __host__ __device__ RealOut operator()(const RealIn& in) const
    {
        RealOut o{};
        const float a = static_cast<float>(in.a), b = static_cast<float>(in.b), c = static_cast<float>(in.c);
        o.dabs = dabs(in.a);
        o.fabs = zozerar::fabs(a);
        o.mod = mod(in.a, in.b);
        o.modf = mod(a, b);
        o.min = zozerar::min(in.a, in.b);
        o.max = zozerar::max(in.a, in.b);
        o.minf = zozerar::min(a, b);
        o.maxf = zozerar::max(a, b);
        o.arg = zozerar::arg(in.a, in.b);
        o.argf = argf(a, b);
        get_azel(in.a, in.b, in.c, o.az, o.el);
        o.paz = -1;
        get_azel(in.a, in.b, in.c, &o.paz, nullptr);
        get_azelf(a, b, c, o.azf, o.elf);
        return o;
    }
};

TEST(TovcumathOnDevice, HostAndKernelAgreeExactlyOnIntegerResults)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    std::vector<IntIn> in;
    for (long x = -13; x <= 13; x += 2)
        for (long n : {-7L, -3L, -1L, 0L, 1L, 3L, 7L}) in.push_back({x, n});
    in.push_back({(1L << 40) + 5, 1L << 41});
    in.push_back({-(1L << 40), 3});
    const auto host = run_on_host<IntOut>(IntOps{}, in);
    const auto dev = run_on_device<IntOut>(IntOps{}, in);
    ASSERT_EQ(dev.size(), host.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(dev[i].mod32, host[i].mod32) << in[i].x << ", " << in[i].n;
        EXPECT_EQ(dev[i].div32, host[i].div32) << in[i].x << ", " << in[i].n;
        EXPECT_EQ(dev[i].mod64, host[i].mod64) << in[i].x << ", " << in[i].n;
        EXPECT_EQ(dev[i].div64, host[i].div64) << in[i].x << ", " << in[i].n;
    }
}

// The host's atan2, atan2f, atan and atanf are within 1 ulp, the device's
// within 2 (atan2, atan, atanf) and 3 (atan2f), CUDA's documented bounds.
// arg and the azimuth: the two atan2 within 3 ulps of each other, and adding
// 2 pi can round each side once more.
constexpr long long kArgUlps = 4;
// argf and the float azimuth: the two atan2f within 4 float ulps, plus the
// narrowing of the double sum to float on each side, 1 ulp.
constexpr long long kArgfUlps = 5;
// The elevation atan(z / h), h = sqrt(x*x + y*y) where x*x + y*y may fuse:
// the sum is within 2u relative of exact on each side (u the unit roundoff),
// h within 2u (half of it, plus its own rounding), z / h within 3u, and atan
// does not magnify relative errors; 6u is under 6 ulps, plus 1 + 2 ulps for
// the two atans. Double and float alike. The tests for zero (r > 0, h > 0)
// are exact: a sum of squares, fused or not, is 0 only when both rounded
// products are.
constexpr long long kElevationUlps = 9;

TEST(TovcumathOnDevice, HostAndKernelAgreeOnRealResults)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    std::vector<RealIn> in;
    const double values[] = {-7.5, -1, -0.0, 0.0, 0.3, 1, 3, kNaN};
    for (double a : values)
        for (double b : values) in.push_back({a, b, a - b});
    in.push_back({0, 0, 5});
    in.push_back({0, 0, -5});
    in.push_back({-1e-17, 1, 0});  // angles that round up to 2 pi, the angle 0
    in.push_back({-5e-8, 1, 0});   // in float only
    const auto host = run_on_host<RealOut>(RealOps{}, in);
    const auto dev = run_on_device<RealOut>(RealOps{}, in);
    ASSERT_EQ(dev.size(), host.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const RealOut &h = host[i], &d = dev[i];
        SCOPED_TRACE(testing::Message() << "a = " << in[i].a << ", b = " << in[i].b << ", c = " << in[i].c);
        const auto near = [](auto u, auto v, long long ulps) { return identical(u, v) || ulp_distance(u, v) <= ulps; };
        // Exact: sign tests, negation, comparisons, and fmod (exact on the
        // device as on the host) followed by one addition.
        EXPECT_TRUE(identical(d.dabs, h.dabs) && identical(d.fabs, h.fabs));
        EXPECT_TRUE(identical(d.mod, h.mod) && identical(d.modf, h.modf)) << d.mod << " vs " << h.mod;
        EXPECT_TRUE(identical(d.min, h.min) && identical(d.max, h.max) && identical(d.minf, h.minf) &&
                    identical(d.maxf, h.maxf));
        EXPECT_TRUE(identical(d.paz, d.az)) << "the pointer form computes the same azimuth";
        EXPECT_TRUE(near(d.arg, h.arg, kArgUlps)) << d.arg << " vs " << h.arg;
        EXPECT_TRUE(near(d.az, h.az, kArgUlps)) << d.az << " vs " << h.az;
        EXPECT_TRUE(near(d.el, h.el, kElevationUlps)) << d.el << " vs " << h.el;
        EXPECT_TRUE(near(static_cast<float>(d.argf), static_cast<float>(h.argf), kArgfUlps))
            << d.argf << " vs " << h.argf;
        EXPECT_TRUE(near(d.azf, h.azf, kArgfUlps)) << d.azf << " vs " << h.azf;
        EXPECT_TRUE(near(d.elf, h.elf, kElevationUlps)) << d.elf << " vs " << h.elf;
        EXPECT_TRUE(d.arg < 2 * zozerar::pi && d.az < 2 * zozerar::pi && d.argf < 2 * zozerar::pi);
        EXPECT_LT(d.azf, static_cast<float>(2 * zozerar::pi));
    }
}

}  // namespace
