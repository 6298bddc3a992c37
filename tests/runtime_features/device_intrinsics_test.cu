// CUDA's device intrinsics with exact results: integer and bit operations,
// bit casts, conversions and arithmetic under each rounding mode, scoped
// atomics and the clock. Each case runs inside a kernel and is compared with
// its known answer, bit for bit.
#include "test_support.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct IntrinsicCase {
    const char* what;
    unsigned long long expected;  // the result's bits, widened
};

// The cases, in the order intrinsic_result evaluates them.
const IntrinsicCase kCases[] = {
    {"__popc(0xf0f0000f)", 12},
    {"__popcll(~0)", 64},
    {"__ffs(0)", 0},
    {"__ffs(0x80000000)", 32},
    {"__ffsll(1 << 40)", 41},
    {"__clz(0)", 32},
    {"__clz(1)", 31},
    {"__clzll(-1)", 0},
    {"__brev(1)", 0x80000000u},
    {"__brev(0x12345678)", 0x1e6a2c48u},
    {"__brevll(1)", 0x8000000000000000ull},
    {"__byte_perm(0x33221100, 0x77665544, 0x0716)", 0x00771166u},
    {"__mul24(-2, 0x800003)", static_cast<unsigned int>(0x00fffffa)},
    {"__umul24(0x1000001, 3)", 3},
    {"__mulhi(INT_MIN, INT_MIN)", 0x40000000u},
    {"__umulhi(~0u, ~0u)", 0xfffffffeu},
    {"__mul64hi(-1, 1)", ~0ull},
    {"__umul64hi(~0ull, 2)", 1},
    {"__sad(INT_MIN, INT_MAX, 1)", 0},
    {"__usad(3, 10, 5)", 12},
    {"__hadd(INT_MAX, INT_MAX)", static_cast<unsigned int>(INT_MAX)},
    {"__rhadd(-3, 0)", static_cast<unsigned int>(-1)},
    {"__uhadd(~0u, 1)", 0x80000000u},
    {"__urhadd(~0u, 0)", 0x80000000u},
    {"__funnelshift_l(0x80000000, 1, 33)", 3},
    {"__funnelshift_lc(0x80000000, 1, 33)", 0x80000000u},
    {"__funnelshift_r(1, 0x80000001, 32)", 1},
    {"__funnelshift_rc(1, 0x80000001, 40)", 0x80000001u},
    {"__float_as_uint(-0.0f)", 0x80000000u},
    {"__int_as_float(0x3f800000) == 1", 1},
    {"__double2hiint(1.0)", 0x3ff00000u},
    {"__double2loint(__hiloint2double(7, -1))", 0xffffffffu},
    {"__float2int_rn(2.5f)", 2},
    {"__float2int_rn(-3.5f)", static_cast<unsigned int>(-4)},
    {"__float2int_rz(-2.7f)", static_cast<unsigned int>(-2)},
    {"__float2int_ru(2.1f)", 3},
    {"__float2int_rd(-2.1f)", static_cast<unsigned int>(-3)},
    {"__float2int_rn(NaN)", 0},
    {"__float2int_rz(3e9f)", static_cast<unsigned int>(INT_MAX)},
    {"__float2int_rz(-3e9f)", static_cast<unsigned int>(INT_MIN)},
    {"__float2uint_rn(-1.0f)", 0},
    {"__float2uint_ru(4294967040.5f)", 4294967040u},
    {"__float2ll_rd(-0.5f)", ~0ull},
    {"__double2int_rn(1e10)", static_cast<unsigned int>(INT_MAX)},
    {"__double2ull_rz(1e30)", ~0ull},
    {"__int2float_rz(16777217)", 0x4b800000u},
    {"__int2float_ru(16777217)", 0x4b800001u},
    {"__ull2float_rd(~0ull)", 0x5f7fffffu},
    {"__ll2double_ru((1 << 53) + 1)", 0x4340000000000001ull},
    {"__double2float_rz(1 + 2^-30)", 0x3f800000u},
    {"__double2float_ru(1 + 2^-30)", 0x3f800001u},
    {"__fadd_rd(1, 2^-30)", 0x3f800000u},
    {"__fadd_ru(1, 2^-30)", 0x3f800001u},
    {"__fsub_rz(1, 2^-30)", 0x3f7fffffu},
    {"__fmul_ru(1 + 2^-23, 1 + 2^-23)", 0x3f800003u},
    {"__fmul_rn(1 + 2^-23, 1 + 2^-23)", 0x3f800002u},
    {"__fdiv_rd(1, 3)", 0x3eaaaaaau},
    {"__fdiv_ru(1, 3)", 0x3eaaaaabu},
    {"__frcp_rz(3)", 0x3eaaaaaau},
    {"__fsqrt_ru(2)", 0x3fb504f4u},
    {"__fsqrt_rd(2)", 0x3fb504f3u},
    {"__fmaf_ru(1 + 2^-23, 1 + 2^-23, -1), one rounding", 0x34800001u},
    {"__dadd_ru(1, 2^-60)", 0x3ff0000000000001ull},
    {"__ddiv_rz(-1, 3)", 0xbfd5555555555555ull},
    {"__ddiv_rd(-1, 3)", 0xbfd5555555555556ull},
    {"__dsqrt_rn(2)", 0x3ff6a09e667f3bcdull},
    {"__fma_ru(1, 1, 2^-80)", 0x3ff0000000000001ull},
    {"__saturatef(NaN)", 0},
    {"__saturatef(1.5f)", 0x3f800000u},
    {"__fdividef(1, 2^127)", 0},
};
constexpr int kCaseCount = static_cast<int>(sizeof(kCases) / sizeof(kCases[0]));

// The simulated GPU cannot load the PTX that __ffs compiles to (bfind.shiftamt:
// tests/gpusim/README.md), and one kernel it cannot load stops every kernel of
// the program; there the two __ffs cases are left out of the kernel.
#if defined(REZIRAVE2_TEST_GPUSIM)
constexpr bool kFfsLeftOut = true;
#define REZIRAVE2_TEST_FFS(x) 0
#else
constexpr bool kFfsLeftOut = false;
#define REZIRAVE2_TEST_FFS(x) __ffs(x)
#endif

__device__ unsigned long long f_bits(float x) { return __float_as_uint(x); }
__device__ unsigned long long d_bits(double x) { return static_cast<unsigned long long>(__double_as_longlong(x)); }
__device__ unsigned long long i_bits(int x) { return static_cast<unsigned int>(x); }

// Operands come from memory, so the compiler cannot fold them.
__device__ unsigned long long intrinsic_result(int i, const float* f, const double* d)
{
    const float nan = f[0], one = f[1], tiny = f[2], three = f[3];  // NaN, 1, 2^-30, 3
    const double done = d[0], dthree = d[1];                        // 1, 3
    switch (i) {
    case 0: return i_bits(__popc(0xf0f0000fu));
    case 1: return i_bits(__popcll(~0ull));
    case 2: return i_bits(REZIRAVE2_TEST_FFS(0));
    case 3: return i_bits(REZIRAVE2_TEST_FFS(INT_MIN));
    case 4: return i_bits(__ffsll(1ll << 40));
    case 5: return i_bits(__clz(0));
    case 6: return i_bits(__clz(1));
    case 7: return i_bits(__clzll(-1));
    case 8: return __brev(1u);
    case 9: return __brev(0x12345678u);
    case 10: return __brevll(1ull);
    case 11: return __byte_perm(0x33221100u, 0x77665544u, 0x0716u);
    case 12: return i_bits(__mul24(-2, 0x800003));
    case 13: return __umul24(0x1000001u, 3u);
    case 14: return i_bits(__mulhi(INT_MIN, INT_MIN));
    case 15: return __umulhi(~0u, ~0u);
    case 16: return static_cast<unsigned long long>(__mul64hi(-1, 1));
    case 17: return __umul64hi(~0ull, 2ull);
    case 18: return __sad(INT_MIN, INT_MAX, 1u);
    case 19: return __usad(3u, 10u, 5u);
    case 20: return i_bits(__hadd(INT_MAX, INT_MAX));
    case 21: return i_bits(__rhadd(-3, 0));
    case 22: return __uhadd(~0u, 1u);
    case 23: return __urhadd(~0u, 0u);
    case 24: return __funnelshift_l(0x80000000u, 1u, 33u);
    case 25: return __funnelshift_lc(0x80000000u, 1u, 33u);
    case 26: return __funnelshift_r(1u, 0x80000001u, 32u);
    case 27: return __funnelshift_rc(1u, 0x80000001u, 40u);
    case 28: return __float_as_uint(-0.0f * one);
    case 29: return __int_as_float(0x3f800000) == one ? 1 : 0;
    case 30: return i_bits(__double2hiint(done));
    case 31: return i_bits(__double2loint(__hiloint2double(7, -1)));
    case 32: return i_bits(__float2int_rn(2.5f * one));
    case 33: return i_bits(__float2int_rn(-3.5f * one));
    case 34: return i_bits(__float2int_rz(-2.7f * one));
    case 35: return i_bits(__float2int_ru(2.1f * one));
    case 36: return i_bits(__float2int_rd(-2.1f * one));
    case 37: return i_bits(__float2int_rn(nan));
    case 38: return i_bits(__float2int_rz(3e9f * one));
    case 39: return i_bits(__float2int_rz(-3e9f * one));
    case 40: return __float2uint_rn(-one);
    case 41: return __float2uint_ru(4294967040.0f * one);
    case 42: return static_cast<unsigned long long>(__float2ll_rd(-0.5f * one));
    case 43: return i_bits(__double2int_rn(1e10 * done));
    case 44: return __double2ull_rz(1e30 * done);
    case 45: return f_bits(__int2float_rz(16777217 * static_cast<int>(one)));
    case 46: return f_bits(__int2float_ru(16777217 * static_cast<int>(one)));
    case 47: return f_bits(__ull2float_rd(~0ull * static_cast<unsigned long long>(one)));
    case 48: return d_bits(__ll2double_ru((1ll << 53) + static_cast<long long>(one)));
    case 49: return f_bits(__double2float_rz(done + 0x1p-30));
    case 50: return f_bits(__double2float_ru(done + 0x1p-30));
    case 51: return f_bits(__fadd_rd(one, tiny));
    case 52: return f_bits(__fadd_ru(one, tiny));
    case 53: return f_bits(__fsub_rz(one, tiny));
    case 54: return f_bits(__fmul_ru(one + 0x1p-23f, one + 0x1p-23f));
    case 55: return f_bits(__fmul_rn(one + 0x1p-23f, one + 0x1p-23f));
    case 56: return f_bits(__fdiv_rd(one, three));
    case 57: return f_bits(__fdiv_ru(one, three));
    case 58: return f_bits(__frcp_rz(three));
    case 59: return f_bits(__fsqrt_ru(2.0f * one));
    case 60: return f_bits(__fsqrt_rd(2.0f * one));
    case 61: return f_bits(__fmaf_ru(one + 0x1p-23f, one + 0x1p-23f, -one));
    case 62: return d_bits(__dadd_ru(done, 0x1p-60));
    case 63: return d_bits(__ddiv_rz(-done, dthree));
    case 64: return d_bits(__ddiv_rd(-done, dthree));
    case 65: return d_bits(__dsqrt_rn(2.0 * done));
    case 66: return d_bits(__fma_ru(done, done, 0x1p-80));
    case 67: return f_bits(__saturatef(nan));
    case 68: return f_bits(__saturatef(1.5f * one));
    case 69: return f_bits(__fdividef(one, 0x1p127f));
    default: return ~0ull;
    }
}

__global__ void intrinsics_kf(const float* f, const double* d, unsigned long long* out, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = intrinsic_result(i, f, d);
}

TEST(DeviceIntrinsics, GiveTheirExactResultsInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<float> f(std::vector<float>{__builtin_nanf(""), 1.0f, 0x1p-30f, 3.0f});
    rezirave2_test::DeviceBuffer<double> d(std::vector<double>{1.0, 3.0});
    rezirave2_test::DeviceBuffer<unsigned long long> out(static_cast<std::size_t>(kCaseCount));
    zozerar::launch<intrinsics_kf>(dim3(1), dim3(128), f.get(), d.get(), out.get(), kCaseCount);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned long long> got = out.to_host();
    for (int i = 0; i < kCaseCount; ++i) {
        if (kFfsLeftOut && std::string(kCases[i].what).rfind("__ffs(", 0) == 0) {
            std::printf("left out on the simulated GPU, which cannot load __ffs's PTX: %s\n", kCases[i].what);
            continue;
        }
        EXPECT_EQ(got[static_cast<std::size_t>(i)], kCases[i].expected) << kCases[i].what << std::hex;
    }
}

// The scoped atomics and the 16-bit compare-and-swap: every thread of every
// block counts once, whatever the scope.
__global__ void scoped_atomics_kf(int* block_count, unsigned long long* system_count, unsigned short* flag)
{
    atomicAdd_block(block_count, 1);
    atomicAdd_system(system_count, 2ull);
    atomicMax_block(block_count + 1, static_cast<int>(threadIdx.x));
    if (threadIdx.x == 0 && blockIdx.x == 0)
        atomicCAS(flag, static_cast<unsigned short>(7), static_cast<unsigned short>(9));
    atomicCAS(flag + 1, static_cast<unsigned short>(0), static_cast<unsigned short>(1));
}

TEST(DeviceIntrinsics, ScopedAtomicsCountEveryThreadInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<int> block_count(2);
    rezirave2_test::DeviceBuffer<unsigned long long> system_count(1);
    rezirave2_test::DeviceBuffer<unsigned short> flag(std::vector<unsigned short>{7, 0});
    zozerar::launch<scoped_atomics_kf>(dim3(3), dim3(64), block_count.get(), system_count.get(), flag.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(block_count.to_host(), (std::vector<int>{192, 63}));
    EXPECT_EQ(system_count.to_host()[0], 384ull);
    EXPECT_EQ(flag.to_host(), (std::vector<unsigned short>{9, 1}));
}

// clock64 never goes back within a thread, and a spin of known length shows.
__global__ void clock_kf(long long* out)
{
    const long long t0 = clock64();
    long long t1 = t0;
    while (t1 - t0 < 10000) t1 = clock64();
    out[threadIdx.x] = t1 - t0;
}

TEST(DeviceIntrinsics, Clock64OnlyGrowsInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<long long> out(32);
    zozerar::launch<clock_kf>(dim3(1), dim3(32), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (long long elapsed : out.to_host()) EXPECT_GE(elapsed, 10000);
}

}  // namespace
