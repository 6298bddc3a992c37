// <cuda_fp16.h> conversions on the host: known bit patterns in each rounding
// mode (ties to even, subnormals, overflow, NaN, -0), every half through float
// and back, integers both ways, packing and bit casts. The kernels' side of
// the same operations is in half_kernels_test.cu.
#include "half_reference.hpp"
#include "test_support.hpp"

#include <cuda_fp16.h>

#include <climits>
#include <cmath>
#include <type_traits>

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
namespace {

unsigned short bits(__half h) { return __half_as_ushort(h); }
__half half_of(unsigned short b) { return __ushort_as_half(b); }

TEST(HalfTypes, HaveCudasLayoutAndZeroWhenValueInitialised)
{
    static_assert(sizeof(__half) == 2 && alignof(__half) == 2 && sizeof(__half2) == 4 && alignof(__half2) == 4);
    static_assert(std::is_trivially_copyable_v<__half2> && std::is_trivially_copyable_v<__half2_raw>);
    const __half zero{};
    const __half2 zeros{};
    EXPECT_EQ(bits(zero), 0);
    EXPECT_EQ(bits(zeros.x) | bits(zeros.y), 0);
    const __half2_raw raw = __halves2half2(half_of(0x3c00), half_of(0xc000));
    EXPECT_EQ(raw.x, 0x3c00);  // x is the low half
    EXPECT_EQ(raw.y, 0xc000);
    unsigned word;
    const __half2 pair = raw;
    std::memcpy(&word, &pair, sizeof word);
    EXPECT_EQ(word, 0xc0003c00u);
}

const struct FloatCase {
    const char* name;
    float in;
    unsigned short rn, rz, ru, rd;
} kFloatCases[] = {
    {"one", 1.0f, 0x3c00, 0x3c00, 0x3c00, 0x3c00},
    {"-0 keeps its sign", -0.0f, 0x8000, 0x8000, 0x8000, 0x8000},
    {"largest half", 65504.0f, 0x7bff, 0x7bff, 0x7bff, 0x7bff},
    {"just below the overflow tie", 65519.996f, 0x7bff, 0x7bff, 0x7c00, 0x7bff},
    {"65520 ties to infinity", 65520.0f, 0x7c00, 0x7bff, 0x7c00, 0x7bff},
    {"-65520", -65520.0f, 0xfc00, 0xfbff, 0xfbff, 0xfc00},
    {"1e10 overflows", 1e10f, 0x7c00, 0x7bff, 0x7c00, 0x7bff},
    {"infinity", INFINITY, 0x7c00, 0x7c00, 0x7c00, 0x7c00},
    {"-infinity", -INFINITY, 0xfc00, 0xfc00, 0xfc00, 0xfc00},
    {"NaN is the canonical NaN", NAN, 0x7fff, 0x7fff, 0x7fff, 0x7fff},
    {"-NaN too", -NAN, 0x7fff, 0x7fff, 0x7fff, 0x7fff},
    {"1 + 2^-11 ties to even (down)", 1.00048828125f, 0x3c00, 0x3c00, 0x3c01, 0x3c00},
    {"1 + 3 * 2^-11 ties to even (up)", 1.00146484375f, 0x3c02, 0x3c01, 0x3c02, 0x3c01},
    {"-(1 + 2^-11)", -1.00048828125f, 0xbc00, 0xbc00, 0xbc00, 0xbc01},
    {"smallest subnormal 2^-24", 5.9604644775390625e-8f, 0x0001, 0x0001, 0x0001, 0x0001},
    {"2^-25 ties to zero", 2.98023223876953125e-8f, 0x0000, 0x0000, 0x0001, 0x0000},
    {"3 * 2^-25 ties to 2 * 2^-24", 8.94069671630859375e-8f, 0x0002, 0x0001, 0x0002, 0x0001},
    {"-2^-26 underflows to -0", -1.490116119384765625e-8f, 0x8000, 0x8000, 0x8000, 0x8001},
    {"2^-14 - 2^-25 rounds up to the smallest normal", 6.100535392761230469e-5f, 0x0400, 0x03ff, 0x0400, 0x03ff},
    {"largest subnormal", 6.097555160522460938e-5f, 0x03ff, 0x03ff, 0x03ff, 0x03ff},
    {"float's smallest subnormal", 1e-45f, 0x0000, 0x0000, 0x0001, 0x0000},
    {"pi", 3.14159265f, 0x4248, 0x4248, 0x4249, 0x4248},
};

TEST(HalfConversions, FloatsRoundInEachModeToTheExpectedBits)
{
    for (const FloatCase& c : kFloatCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits(__float2half(c.in)), c.rn);
        EXPECT_EQ(bits(__float2half_rn(c.in)), c.rn);
        EXPECT_EQ(bits(__float2half_rz(c.in)), c.rz);
        EXPECT_EQ(bits(__float2half_ru(c.in)), c.ru);
        EXPECT_EQ(bits(__float2half_rd(c.in)), c.rd);
        EXPECT_EQ(bits(__double2half(static_cast<double>(c.in))), c.rn);
        EXPECT_EQ(bits(__half(c.in)), c.rn);
    }
}

TEST(HalfConversions, DoublesRoundOnceNotThroughFloat)
{
    // Through float the first is a tie (2^-40 is lost) and would go down to 1.
    EXPECT_EQ(bits(__double2half(1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40))), 0x3c01);
    EXPECT_EQ(bits(__double2half(65519.999999)), 0x7bff);
    EXPECT_EQ(bits(__double2half(1e300)), 0x7c00);
    EXPECT_EQ(bits(__double2half(-1e-300)), 0x8000);
    EXPECT_EQ(bits(__double2half(4.9e-324)), 0x0000);
}

TEST(HalfConversions, EveryHalfSurvivesARoundTripThroughFloat)
{
    for (unsigned b = 0; b < 65536; ++b) {
        const auto h = static_cast<unsigned short>(b);
        const float f = __half2float(half_of(h));
        if (half_reference::is_nan(h)) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << b;
            ASSERT_EQ(bits(__float2half(f)), 0x7fff) << std::hex << b;
            continue;
        }
        ASSERT_EQ(static_cast<double>(f), half_reference::value(h)) << std::hex << b;
        ASSERT_EQ(std::signbit(f), half_reference::negative(h)) << std::hex << b;
        for (auto convert : {__float2half_rn, __float2half_rz, __float2half_ru, __float2half_rd})
            ASSERT_EQ(bits(convert(f)), h) << std::hex << b;
        ASSERT_EQ(bits(__double2half(f)), h) << std::hex << b;
    }
}

// An integer conversion under test, widened to long long (or its bits).
const struct ToIntegerCase {
    const char* name;
    long long (*convert)(__half);
    float in;
    long long expected;
} kToInteger[] = {
    {"int_rn 2.5 ties to even", [](__half h) -> long long { return __half2int_rn(h); }, 2.5f, 2},
    {"int_rn 3.5", [](__half h) -> long long { return __half2int_rn(h); }, 3.5f, 4},
    {"int_rn -2.5", [](__half h) -> long long { return __half2int_rn(h); }, -2.5f, -2},
    {"int_rz -2.5", [](__half h) -> long long { return __half2int_rz(h); }, -2.5f, -2},
    {"int_ru -2.5", [](__half h) -> long long { return __half2int_ru(h); }, -2.5f, -2},
    {"int_rd -2.5", [](__half h) -> long long { return __half2int_rd(h); }, -2.5f, -3},
    {"int_ru 0.001", [](__half h) -> long long { return __half2int_ru(h); }, 0.001f, 1},
    {"int_rn infinity saturates", [](__half h) -> long long { return __half2int_rn(h); }, INFINITY, INT_MAX},
    {"int_rz -infinity saturates", [](__half h) -> long long { return __half2int_rz(h); }, -INFINITY, INT_MIN},
    {"int_rn NaN is 0", [](__half h) -> long long { return __half2int_rn(h); }, NAN, 0},
    {"short_rz 65504 saturates", [](__half h) -> long long { return __half2short_rz(h); }, 65504.0f, SHRT_MAX},
    {"short_rd -65504 saturates", [](__half h) -> long long { return __half2short_rd(h); }, -65504.0f, SHRT_MIN},
    {"short_rn NaN is 0", [](__half h) -> long long { return __half2short_rn(h); }, NAN, 0},
    {"ushort_rz 65504", [](__half h) -> long long { return __half2ushort_rz(h); }, 65504.0f, 65504},
    {"ushort_rn -1 is 0", [](__half h) -> long long { return __half2ushort_rn(h); }, -1.0f, 0},
    {"ushort_ru infinity saturates", [](__half h) -> long long { return __half2ushort_ru(h); }, INFINITY, USHRT_MAX},
    {"uint_rd -0.5 is 0", [](__half h) -> long long { return __half2uint_rd(h); }, -0.5f, 0},
    {"uint_rn infinity saturates", [](__half h) -> long long { return __half2uint_rn(h); }, INFINITY, UINT_MAX},
    {"ll_rz NaN is the most negative", [](__half h) -> long long { return __half2ll_rz(h); }, NAN, LLONG_MIN},
    {"ll_rn -infinity", [](__half h) -> long long { return __half2ll_rn(h); }, -INFINITY, LLONG_MIN},
    {"ll_ru 1000.5", [](__half h) -> long long { return __half2ll_ru(h); }, 1000.5f, 1001},
    {"ull_rn NaN has the sign bit set", [](__half h) -> long long { return static_cast<long long>(__half2ull_rn(h)); },
     NAN, LLONG_MIN},
    {"ull_ru infinity saturates", [](__half h) -> long long { return static_cast<long long>(__half2ull_ru(h)); },
     INFINITY, -1},
    {"ull_rd -2.5 is 0", [](__half h) -> long long { return static_cast<long long>(__half2ull_rd(h)); }, -2.5f, 0},
    {"char_rz 200 saturates", [](__half h) -> long long { return __half2char_rz(h); }, 200.0f, 127},
    {"uchar_rz -3 is 0", [](__half h) -> long long { return __half2uchar_rz(h); }, -3.0f, 0},
    {"operator int rounds toward zero", [](__half h) -> long long { return static_cast<int>(h); }, -3.75f, -3},
    {"operator unsigned long long of NaN",
     [](__half h) -> long long { return static_cast<long long>(static_cast<unsigned long long>(h)); }, NAN, LLONG_MIN},
};

const struct FromIntegerCase {
    const char* name;
    __half (*convert)();
    unsigned short expected;
} kFromInteger[] = {
    {"int_rn 2049 ties to even", [] { return __int2half_rn(2049); }, 0x6800},
    {"int_rn 2051 ties to even", [] { return __int2half_rn(2051); }, 0x6802},
    {"int_rz 2051", [] { return __int2half_rz(2051); }, 0x6801},
    {"int_ru 2049", [] { return __int2half_ru(2049); }, 0x6801},
    {"int_rd -2049", [] { return __int2half_rd(-2049); }, 0xe801},
    {"int_rn 65519", [] { return __int2half_rn(65519); }, 0x7bff},
    {"int_rn 65520 overflows", [] { return __int2half_rn(65520); }, 0x7c00},
    {"int_rz INT_MAX stops at 65504", [] { return __int2half_rz(INT_MAX); }, 0x7bff},
    {"ll_rd LLONG_MIN", [] { return __ll2half_rd(LLONG_MIN); }, 0xfc00},
    {"ll_rz LLONG_MIN", [] { return __ll2half_rz(LLONG_MIN); }, 0xfbff},
    {"ull_rn ULLONG_MAX", [] { return __ull2half_rn(ULLONG_MAX); }, 0x7c00},
    {"ull_rz ULLONG_MAX", [] { return __ull2half_rz(ULLONG_MAX); }, 0x7bff},
    {"ushort_rn 65535 overflows", [] { return __ushort2half_rn(65535); }, 0x7c00},
    {"ushort_rd 65535", [] { return __ushort2half_rd(65535); }, 0x7bff},
    {"short_rn -32768", [] { return __short2half_rn(-32768); }, 0xf800},
    {"uint_ru 1", [] { return __uint2half_ru(1u); }, 0x3c00},
    {"int_rn 0 is +0", [] { return __int2half_rn(0); }, 0x0000},
    {"constructor from long long rounds to nearest", [] { return __half(2049ll); }, 0x6800},
};

TEST(HalfConversions, IntegersRoundInEachModeSaturateAndMapNaN)
{
    for (const ToIntegerCase& c : kToInteger) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.convert(__float2half(c.in)), c.expected);
    }
    for (const FromIntegerCase& c : kFromInteger) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits(c.convert()), c.expected);
    }
}

TEST(HalfConversions, PackAndUnpackPairsAndCastBits)
{
    const __half a = half_of(0x3c00), b = half_of(0xc200);  // 1, -3
    const __half2 ab = __halves2half2(a, b);
    EXPECT_EQ(bits(__low2half(ab)), 0x3c00);
    EXPECT_EQ(bits(__high2half(ab)), 0xc200);
    EXPECT_EQ(__low2float(ab), 1.0f);
    EXPECT_EQ(__high2float(ab), -3.0f);
    EXPECT_EQ(bits(__lowhigh2highlow(ab).x), 0xc200);
    EXPECT_EQ(bits(__half2half2(b).x), 0xc200);
    EXPECT_EQ(bits(__half2half2(b).y), 0xc200);
    EXPECT_EQ(bits(make_half2(b, a).x), 0xc200);
    EXPECT_EQ(bits(__floats2half2_rn(0.5f, 65520.0f).y), 0x7c00);
    EXPECT_EQ(bits(__float2half2_rn(-0.0f).y), 0x8000);
    EXPECT_EQ(__half_as_short(half_of(0x8001)), static_cast<short>(-32767));
    EXPECT_EQ(bits(__short_as_half(-1)), 0xffff);
    EXPECT_TRUE(static_cast<bool>(half_of(0x0001)));
    EXPECT_FALSE(static_cast<bool>(half_of(0x8000)));
}

}  // namespace
#endif
