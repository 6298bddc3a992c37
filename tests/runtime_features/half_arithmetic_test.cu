// <cuda_fp16.h> arithmetic, comparisons, operators and math functions on the
// host, against the exact reference of half_reference.hpp: a stratified
// sample of operand pairs and triples for + - * / fma (and their half2 lanes),
// every half for sqrt, rcp and rsqrt, and tables for the NaN, zero and
// saturation rules.
#include "half_reference.hpp"
#include "test_support.hpp"

#include <cuda_fp16.h>

#include <cmath>

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
namespace {

namespace ref = half_reference;

unsigned short bits(__half h) { return __half_as_ushort(h); }
__half half_of(unsigned short b) { return __ushort_as_half(b); }

TEST(HalfArithmetic, AddSubMulDivAreCorrectlyRoundedOnAStratifiedSample)
{
    const std::vector<unsigned short> sample = ref::sample_halves(200);
    for (unsigned short a : sample)
        for (unsigned short b : sample) {
            const __half ha = half_of(a), hb = half_of(b);
            ASSERT_EQ(bits(__hadd(ha, hb)), ref::add(a, b)) << std::hex << a << " + " << b;
            ASSERT_EQ(bits(__hsub(ha, hb)), ref::sub(a, b)) << std::hex << a << " - " << b;
            ASSERT_EQ(bits(__hmul(ha, hb)), ref::mul(a, b)) << std::hex << a << " * " << b;
            ASSERT_EQ(bits(__hdiv(ha, hb)), ref::div(a, b)) << std::hex << a << " / " << b;
            const __half2 sum = __hadd2(__halves2half2(ha, hb), __halves2half2(hb, ha));
            ASSERT_EQ(bits(sum.x), ref::add(a, b));
            ASSERT_EQ(bits(sum.y), ref::add(b, a));
            const __half2 quotient = __h2div(__halves2half2(hb, ha), __halves2half2(ha, hb));
            ASSERT_EQ(bits(quotient.x), ref::div(b, a));
            ASSERT_EQ(bits(quotient.y), ref::div(a, b));
        }
}

TEST(HalfArithmetic, FmaRoundsOnceOnAStratifiedSample)
{
    const std::vector<unsigned short> sample = ref::sample_halves(40);
    // Products near each addend's size cancel and round hardest: every
    // triple of the stratified part, and addends that are minus a rounded product.
    for (unsigned short a : sample)
        for (unsigned short b : sample) {
            const unsigned short near = static_cast<unsigned short>(ref::mul(a, b) ^ 0x8000);
            for (unsigned short c :
                 {near, static_cast<unsigned short>(near + 1), sample[(a * 7 + b) % sample.size()]}) {
                const unsigned short got = bits(__hfma(half_of(a), half_of(b), half_of(c)));
                ASSERT_EQ(got, ref::fma(a, b, c)) << std::hex << a << " * " << b << " + " << c;
                const __half2 lanes = __hfma2(__half2half2(half_of(a)), __halves2half2(half_of(b), half_of(b)),
                                              __halves2half2(half_of(c), half_of(c)));
                ASSERT_EQ(bits(lanes.y), got);
            }
        }
    // (1 + 2^-10)^2 - (1 + 2^-9) leaves the product's last bit, 2^-20, which a
    // rounded product followed by a sum would lose.
    EXPECT_EQ(bits(__hfma(half_of(0x3c01), half_of(0x3c01), half_of(0xbc02))), 0x0010);
}

TEST(HalfArithmetic, SqrtRcpAndRsqrtAreCorrectlyRoundedForEveryHalf)
{
    for (unsigned b = 0; b < 65536; ++b) {
        const auto h = static_cast<unsigned short>(b);
        ASSERT_EQ(bits(hsqrt(half_of(h))), ref::sqrt(h)) << std::hex << b;
        ASSERT_EQ(bits(hrcp(half_of(h))), ref::rcp(h)) << std::hex << b;
        ASSERT_EQ(bits(hrsqrt(half_of(h))), ref::rsqrt(h)) << std::hex << b;
    }
}

// The functions that CUDA computes approximately: within one ulp of the
// exact value (long double stands in for it) for every half.
TEST(HalfMath, TranscendentalsAreWithinAnUlpForEveryHalf)
{
    const struct {
        const char* name;
        __half (*f)(__half);
        long double (*exact)(long double);
    } functions[] = {
        {"hexp", hexp, [](long double x) { return std::exp(x); }},
        {"hexp2", hexp2, [](long double x) { return std::exp2(x); }},
        {"hexp10", hexp10, [](long double x) { return std::pow(10.0L, x); }},
        {"hlog", hlog, [](long double x) { return std::log(x); }},
        {"hlog2", hlog2, [](long double x) { return std::log2(x); }},
        {"hlog10", hlog10, [](long double x) { return std::log10(x); }},
        {"hsin", hsin, [](long double x) { return std::sin(x); }},
        {"hcos", hcos, [](long double x) { return std::cos(x); }},
    };
    for (const auto& fn : functions) {
        SCOPED_TRACE(fn.name);
        for (unsigned b = 0; b < 65536; ++b) {
            const auto h = static_cast<unsigned short>(b);
            const long double exact = fn.exact(static_cast<long double>(ref::value(h)));
            const unsigned short expected = bits(__double2half(static_cast<double>(exact)));
            ASSERT_LE(ref::ulp_distance(bits(fn.f(half_of(h))), expected), 1) << std::hex << b;
        }
    }
    EXPECT_EQ(bits(hexp2(half_of(0x4200))), 0x4800);   // 2^3 = 8, exactly
    EXPECT_EQ(bits(hlog10(half_of(0x5640))), 0x4000);  // log10(100) = 2
    EXPECT_EQ(bits(hlog(half_of(0x0000))), 0xfc00);
    EXPECT_EQ(bits(hlog(half_of(0xbc00))), 0x7fff);
}

const struct IntegralCase {
    unsigned short in, trunc, ceil, floor, rint;
} kIntegral[] = {
    {0x4100 /* 2.5 */, 0x4000, 0x4200, 0x4000, 0x4000},
    {0xc100 /* -2.5 */, 0xc000, 0xc000, 0xc200, 0xc000},
    {0x3e00 /* 1.5 */, 0x3c00, 0x4000, 0x3c00, 0x4000},
    {0xb800 /* -0.5 */, 0x8000, 0x8000, 0xbc00, 0x8000},
    {0x3400 /* 0.25 */, 0x0000, 0x3c00, 0x0000, 0x0000},
    {0x0001 /* 2^-24 */, 0x0000, 0x3c00, 0x0000, 0x0000},
    {0x63ff /* 1023.5 */, 0x63fe, 0x6400, 0x63fe, 0x6400},
    {0x6401 /* 1025 */, 0x6401, 0x6401, 0x6401, 0x6401},
    {0x7c00, 0x7c00, 0x7c00, 0x7c00, 0x7c00},
    {0x8000, 0x8000, 0x8000, 0x8000, 0x8000},
    {0x7e01 /* a NaN */, 0x7fff, 0x7fff, 0x7fff, 0x7fff},
};

TEST(HalfMath, TruncCeilFloorRintAreExactAndKeepTheSign)
{
    for (const IntegralCase& c : kIntegral) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(bits(htrunc(half_of(c.in))), c.trunc);
        EXPECT_EQ(bits(hceil(half_of(c.in))), c.ceil);
        EXPECT_EQ(bits(hfloor(half_of(c.in))), c.floor);
        EXPECT_EQ(bits(hrint(half_of(c.in))), c.rint);
        EXPECT_EQ(bits(h2rint(__half2half2(half_of(c.in))).y), c.rint);
    }
}

const struct SpecialCase {
    const char* name;
    __half (*f)(__half, __half);
    unsigned short a, b, expected;
} kSpecials[] = {
    {"add_sat clamps at 1", __hadd_sat, 0x3a00 /* 0.75 */, 0x3800, 0x3c00},
    {"sub_sat clamps at +0", __hsub_sat, 0x3400, 0x3800, 0x0000},
    {"mul_sat of a NaN is +0", __hmul_sat, 0x7fff, 0x3c00, 0x0000},
    {"add_sat of -0 is +0", __hadd_sat, 0x8000, 0x8000, 0x0000},
    {"inf - inf is the canonical NaN", __hsub, 0x7c00, 0x7c00, 0x7fff},
    {"a NaN's payload is not kept", __hadd, 0xfe01, 0x3c00, 0x7fff},
    {"0 / 0", __hdiv, 0x0000, 0x8000, 0x7fff},
    {"1 / -0", __hdiv, 0x3c00, 0x8000, 0xfc00},
    {"-0 + -0", __hadd, 0x8000, 0x8000, 0x8000},
    {"x - x is +0", __hsub, 0x4200, 0x4200, 0x0000},
    {"max of a NaN and 1 is 1", __hmax, 0x7e00, 0x3c00, 0x3c00},
    {"min of 1 and a NaN is 1", __hmin, 0x3c00, 0xfe00, 0x3c00},
    {"max of two NaNs is the canonical NaN", __hmax, 0x7e01, 0xfe02, 0x7fff},
    {"max(-0, +0) is +0", __hmax, 0x8000, 0x0000, 0x0000},
    {"max(+0, -0) is +0", __hmax, 0x0000, 0x8000, 0x0000},
    {"min(+0, -0) is -0", __hmin, 0x0000, 0x8000, 0x8000},
    {"max_nan of a NaN and 1 is the canonical NaN", __hmax_nan, 0x7e00, 0x3c00, 0x7fff},
    {"min_nan of 1 and 2", __hmin_nan, 0x3c00, 0x4000, 0x3c00},
};

TEST(HalfArithmetic, NaNZeroAndSaturationRules)
{
    for (const SpecialCase& c : kSpecials) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits(c.f(half_of(c.a), half_of(c.b))), c.expected);
    }
    EXPECT_EQ(bits(__hneg(half_of(0x0000))), 0x8000);
    EXPECT_EQ(bits(__hneg(half_of(0xfc00))), 0x7c00);
    EXPECT_EQ(bits(__habs(half_of(0x8001))), 0x0001);
    EXPECT_EQ(bits(__habs(half_of(0xfe01))), 0x7fff);
    EXPECT_EQ(bits(__hfma_sat(half_of(0x4000), half_of(0x4000), half_of(0xc400))), 0x0000);  // 4 - 4
    EXPECT_EQ(bits(__hfma_relu(half_of(0xbc00), half_of(0x3c00), half_of(0x0000))), 0x0000);
    EXPECT_EQ(bits(__hfma_relu(half_of(0x7fff), half_of(0x3c00), half_of(0x0000))), 0x7fff);
    EXPECT_EQ(__hisinf(half_of(0xfc00)), -1);
    EXPECT_EQ(__hisinf(half_of(0x7c00)), 1);
    EXPECT_EQ(__hisinf(half_of(0x7bff)), 0);
    EXPECT_TRUE(__hisnan(half_of(0x7c01)));
    EXPECT_FALSE(__hisnan(half_of(0x7c00)));
    EXPECT_EQ(bits(__hisnan2(__halves2half2(half_of(0x7c01), half_of(0x7c00))).x), 0x3c00);
}

TEST(HalfComparisons, OrderedOnesAreFalseAndUnorderedOnesTrueForNaN)
{
    const unsigned short values[] = {0x0000, 0x8000, 0x3c00, 0xbc00, 0x7c00, 0xfc00, 0x0001, 0x7bff, 0x7e00};
    for (unsigned short a : values)
        for (unsigned short b : values) {
            SCOPED_TRACE(testing::Message() << std::hex << a << " vs " << b);
            const double x = ref::value(a), y = ref::value(b);
            const bool unordered = std::isnan(x) || std::isnan(y);
            const __half ha = half_of(a), hb = half_of(b);
            EXPECT_EQ(__heq(ha, hb), x == y);
            EXPECT_EQ(__hne(ha, hb), x < y || x > y);
            EXPECT_EQ(__hlt(ha, hb), x < y);
            EXPECT_EQ(__hle(ha, hb), x <= y);
            EXPECT_EQ(__hgt(ha, hb), x > y);
            EXPECT_EQ(__hge(ha, hb), x >= y);
            EXPECT_EQ(__hequ(ha, hb), unordered || x == y);
            EXPECT_EQ(__hneu(ha, hb), unordered || x != y);
            EXPECT_EQ(__hltu(ha, hb), unordered || x < y);
            EXPECT_EQ(__hleu(ha, hb), unordered || x <= y);
            EXPECT_EQ(__hgtu(ha, hb), unordered || x > y);
            EXPECT_EQ(__hgeu(ha, hb), unordered || x >= y);
            EXPECT_EQ(ha == hb, x == y);
            EXPECT_EQ(ha != hb, unordered || x != y);
            EXPECT_EQ(ha < hb, x < y);
            EXPECT_EQ(ha >= hb, x >= y);
            // Pairs: lane x holds (a, b), lane y (b, a).
            const __half2 p = __halves2half2(ha, hb), q = __halves2half2(hb, ha);
            EXPECT_EQ(bits(__hlt2(p, q).x), x < y ? 0x3c00 : 0);
            EXPECT_EQ(__hlt2_mask(p, q), (x < y ? 0xffffu : 0u) | (y < x ? 0xffff0000u : 0u));
            EXPECT_EQ(__hblt2(p, q), x < y && y < x);
            EXPECT_EQ(__hbneu2(p, q), unordered || x != y);
            EXPECT_EQ(p == q, x == y);
        }
}

TEST(HalfOperators, AreTheNamedOperations)
{
    __half a = half_of(0x3e00);        // 1.5
    const __half b = half_of(0x4100);  // 2.5
    EXPECT_EQ(bits(a + b), 0x4400);
    EXPECT_EQ(bits(a - b), 0xbc00);
    EXPECT_EQ(bits(a * b), 0x4380);
    EXPECT_EQ(bits(b / a), bits(__hdiv(b, a)));
    EXPECT_EQ(bits(-a), 0xbe00);
    EXPECT_EQ(bits(+a), 0x3e00);
    EXPECT_EQ(bits(a++), 0x3e00);
    EXPECT_EQ(bits(a), 0x4100);
    EXPECT_EQ(bits(--a), 0x3e00);
    a += b;
    EXPECT_EQ(bits(a), 0x4400);
    a *= b;
    EXPECT_EQ(bits(a), 0x4900);
    a /= b;
    a -= b;
    EXPECT_EQ(bits(a), 0x3e00);
    __half big = half_of(0x6800);  // 2048: adding 1 rounds back to it
    ++big;
    EXPECT_EQ(bits(big), 0x6800);

    __half2 p = __halves2half2(a, b);
    const __half2 q = __halves2half2(b, a);
    const __half2 s = p + q;
    EXPECT_EQ(bits(s.x), 0x4400);
    EXPECT_EQ(bits(s.y), 0x4400);
    p *= q;
    EXPECT_EQ(bits(p.y), 0x4380);
    ++p;
    EXPECT_EQ(bits(p.x), 0x44c0);  // 3.75 + 1
    EXPECT_TRUE(p == p);
    EXPECT_FALSE(p != p);
    EXPECT_TRUE(q <= q);
    EXPECT_EQ(bits((-q).x), 0xc100);
}

}  // namespace
#endif
