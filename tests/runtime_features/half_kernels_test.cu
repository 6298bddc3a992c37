// Halves inside kernels: each operation of <cuda_fp16.h> evaluated in a
// kernel and compared bit for bit with the exact reference the host's results
// are checked against (half_arithmetic_test.cu), the shuffles of __half and
// __half2, and atomicAdd on both. On a GPU or the simulator this checks that
// the host runtime's rules (rounding, NaN, zeros, saturation) are the device's.
#include "half_reference.hpp"
#include "test_support.hpp"

#include <cuda_fp16.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A half's bits and back in host code: CUDA 11's bit casts are device functions.
unsigned short host_bits(__half h)
{
    unsigned short b = 0;
    std::memcpy(&b, &h, sizeof b);
    return b;
}
__half host_half(unsigned short b)
{
    __half_raw raw;
    raw.x = b;
    return __half(raw);
}

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace ref = half_reference;

enum HalfOp : int {
    kAdd,
    kSub,
    kMul,
    kDiv,
    kFma,
    kAddSat,
    kNeg,
    kAbs,
    kMax,
    kMin,
    kSqrt,
    kRcp,
    kTrunc,
    kCeil,
    kFloor,
    kRint,
    kLess,
    kEqualUnordered,
    kAdd2High,
    kFma2High,
    kToFloatAndBack,
    kProductRz,
    kProductRu,
    kProductRd,
    kOpCount
};

__device__ unsigned short bits_of(__half h) { return __half_as_ushort(h); }

// Operation op of (a, b, c) as half bits (comparisons as 0 or 1).
__device__ unsigned short evaluate(int op, __half a, __half b, __half c)
{
    switch (op) {
    case kAdd: return bits_of(__hadd(a, b));
    case kSub: return bits_of(__hsub(a, b));
    case kMul: return bits_of(__hmul(a, b));
    case kDiv: return bits_of(__hdiv(a, b));
    case kFma: return bits_of(__hfma(a, b, c));
    case kAddSat: return bits_of(__hadd_sat(a, b));
    case kNeg: return bits_of(__hneg(a));
    case kAbs: return bits_of(__habs(a));
    case kMax: return bits_of(__hmax(a, b));
    case kMin: return bits_of(__hmin(a, b));
    case kSqrt: return bits_of(hsqrt(a));
    case kRcp: return bits_of(hrcp(a));
    case kTrunc: return bits_of(htrunc(a));
    case kCeil: return bits_of(hceil(a));
    case kFloor: return bits_of(hfloor(a));
    case kRint: return bits_of(hrint(a));
    case kLess: return __hlt(a, b) ? 1 : 0;
    case kEqualUnordered: return __hequ(a, b) ? 1 : 0;
    case kAdd2High: return bits_of(__high2half(__hadd2(__halves2half2(c, a), __halves2half2(c, b))));
    case kFma2High:
        return bits_of(__high2half(__hfma2(__halves2half2(c, a), __halves2half2(c, b), __halves2half2(a, c))));
    case kToFloatAndBack: return bits_of(__float2half(__half2float(a)));
    case kProductRz: return bits_of(__float2half_rz(__half2float(a) * __half2float(b)));
    case kProductRu: return bits_of(__float2half_ru(__half2float(a) * __half2float(b)));
    case kProductRd: return bits_of(__float2half_rd(__half2float(a) * __half2float(b)));
    }
    return 0;
}

__global__ void evaluate_kf(const unsigned short* operands, int n, unsigned short* out)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    const __half a = __ushort_as_half(operands[3 * i]);
    const __half b = __ushort_as_half(operands[3 * i + 1]);
    const __half c = __ushort_as_half(operands[3 * i + 2]);
    for (int op = 0; op < kOpCount; ++op) out[i * kOpCount + op] = evaluate(op, a, b, c);
}

// The float product of two halves is exact; rounded in a directed mode, by
// the same exact search as the reference (the magnitude moves toward the
// nearer of the two bracketing halves by the mode instead of to nearest).
unsigned short directed_product(unsigned short a, unsigned short b, int mode /* 0 rz, 1 ru, 2 rd */)
{
    if (!ref::is_finite(a) || !ref::is_finite(b)) return ref::special(ref::value(a) * ref::value(b));
    const double p = ref::value(a) * ref::value(b);
    const unsigned short nearest = ref::mul(a, b);
    const double rounded = ref::value(nearest);
    if (rounded == p || p == 0) return nearest;
    const bool toward_zero = mode == 0 || (mode == 1 && p < 0) || (mode == 2 && p > 0);
    const bool too_far = std::fabs(rounded) > std::fabs(p);
    if (toward_zero == too_far) {
        // The other neighbour: one step toward (or away from) zero in magnitude.
        const unsigned short m = static_cast<unsigned short>(nearest & 0x7fff);
        const unsigned short step =
            toward_zero ? static_cast<unsigned short>(m - 1) : static_cast<unsigned short>(m + 1);
        return static_cast<unsigned short>((nearest & 0x8000) | step);
    }
    return (nearest & 0x7fff) == 0x7c00 && toward_zero ? static_cast<unsigned short>((nearest & 0x8000) | 0x7bff)
                                                       : nearest;
}

// a rounded to a whole number by f; a zero result keeps a's sign.
unsigned short integral(unsigned short a, double (*f)(double))
{
    if (ref::is_nan(a)) return ref::kNaN;
    if (!ref::is_finite(a)) return a;
    const double v = f(ref::value(a));
    if (v == 0) return static_cast<unsigned short>(a & 0x8000);
    return ref::round_scaled48(static_cast<ref::i128>(static_cast<long long>(v)) * (static_cast<ref::i128>(1) << 48),
                               false);
}

unsigned short expected(int op, unsigned short a, unsigned short b, unsigned short c)
{
    const double x = ref::value(a), y = ref::value(b);
    const auto larger = [](unsigned short p, unsigned short q, bool max) -> unsigned short {
        if (ref::is_nan(p)) return ref::is_nan(q) ? ref::kNaN : q;
        if (ref::is_nan(q)) return p;
        const double u = ref::value(p), v = ref::value(q);
        if (u == v) return max ? ((p & 0x8000) ? q : p) : ((p & 0x8000) ? p : q);
        return (max ? u > v : u < v) ? p : q;
    };
    switch (op) {
    case kAdd: return ref::add(a, b);
    case kSub: return ref::sub(a, b);
    case kMul: return ref::mul(a, b);
    case kDiv: return ref::div(a, b);
    case kFma: return ref::fma(a, b, c);
    case kAddSat: {
        const unsigned short s = ref::add(a, b);
        if (ref::is_nan(s) || ref::value(s) <= 0) return 0;
        return ref::value(s) >= 1 ? 0x3c00 : s;
    }
    case kNeg: return ref::is_nan(a) ? ref::kNaN : static_cast<unsigned short>(a ^ 0x8000);
    case kAbs: return ref::is_nan(a) ? ref::kNaN : static_cast<unsigned short>(a & 0x7fff);
    case kMax: return larger(a, b, true);
    case kMin: return larger(a, b, false);
    case kSqrt: return ref::sqrt(a);
    case kRcp: return ref::rcp(a);
    case kTrunc: return integral(a, [](double v) { return std::trunc(v); });
    case kCeil: return integral(a, [](double v) { return std::ceil(v); });
    case kFloor: return integral(a, [](double v) { return std::floor(v); });
    case kRint: return integral(a, [](double v) { return std::nearbyint(v); });
    case kLess: return x < y ? 1 : 0;
    case kEqualUnordered: return std::isnan(x) || std::isnan(y) || x == y ? 1 : 0;
    case kAdd2High: return ref::add(a, b);
    case kFma2High: return ref::fma(a, b, c);
    case kToFloatAndBack: return ref::is_nan(a) ? ref::kNaN : a;
    case kProductRz: return directed_product(a, b, 0);
    case kProductRu: return directed_product(a, b, 1);
    case kProductRd: return directed_product(a, b, 2);
    }
    return 0;
}

// Whether a device result matches: bit for bit, except that which NaN a
// GPU's arithmetic returns is not specified outside max and min.
bool matches(int op, unsigned short got, unsigned short want)
{
    if (ref::is_nan(want) && op != kMax && op != kMin) return ref::is_nan(got);
    return got == want;
}

TEST(HalfKernels, HostAndKernelAgreeBitForBitOnEveryOperation)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::vector<unsigned short> sample = ref::sample_halves(40);
    std::vector<unsigned short> operands;
    for (std::size_t i = 0; i < sample.size(); ++i)
        for (std::size_t j = 0; j < sample.size(); j += 7) {
            operands.push_back(sample[i]);
            operands.push_back(sample[j]);
            operands.push_back(sample[(i * 31 + j) % sample.size()]);
        }
    const int n = static_cast<int>(operands.size() / 3);
    DeviceBuffer<unsigned short> d_operands(operands);
    DeviceBuffer<unsigned short> d_out(static_cast<std::size_t>(n) * kOpCount);
    zozerar::launch(evaluate_kf, dim3((n + 127) / 128), dim3(128), static_cast<const unsigned short*>(d_operands.get()),
                    n, d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned short> out = d_out.to_host();
    int failures = 0;
    for (int i = 0; i < n && failures < 20; ++i)
        for (int op = 0; op < kOpCount; ++op) {
            const unsigned short a = operands[3 * i], b = operands[3 * i + 1], c = operands[3 * i + 2];
            const unsigned short got = out[static_cast<std::size_t>(i) * kOpCount + op];
            const unsigned short want = expected(op, a, b, c);
            if (!matches(op, got, want)) {
                ++failures;
                ADD_FAILURE() << "op " << op << " of " << std::hex << a << ", " << b << ", " << c << ": kernel " << got
                              << ", expected " << want;
            }
        }
}

// ---- shuffles ------------------------------------------------------------------

__global__ void shuffle_halves_kf(const __half* in, __half* out_half, __half2* out_pair)
{
    const int t = static_cast<int>(threadIdx.x);
    const __half v = in[t];
    const __half2 pair = __halves2half2(v, __hneg(v));
    out_half[4 * t + 0] = __shfl_sync(0xffffffffu, v, 5);
    out_half[4 * t + 1] = __shfl_up_sync(0xffffffffu, v, 3);
    out_half[4 * t + 2] = __shfl_down_sync(0xffffffffu, v, 2, 16);
    out_half[4 * t + 3] = __shfl_xor_sync(0xffffffffu, v, 1);
    out_pair[2 * t + 0] = __shfl_xor_sync(0xffffffffu, pair, 6);
    out_pair[2 * t + 1] = __shfl_down_sync(0xffffffffu, pair, 1);
}

TEST(HalfKernels, ShufflesMoveHalvesAndPairsBetweenLanes)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    constexpr int kThreads = 64;
    std::vector<__half> in(kThreads);
    for (int t = 0; t < kThreads; ++t)
        in[static_cast<std::size_t>(t)] = host_half(static_cast<unsigned short>(0x3c00 + t));
    DeviceBuffer<__half> d_in(in);
    DeviceBuffer<__half> d_half(4 * kThreads);
    DeviceBuffer<__half2> d_pair(2 * kThreads);
    zozerar::launch(shuffle_halves_kf, dim3(1), dim3(kThreads), static_cast<const __half*>(d_in.get()), d_half.get(),
                    d_pair.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<__half> halves = d_half.to_host();
    const std::vector<__half2> pairs = d_pair.to_host();
    const auto value_of_lane = [](int lane) { return static_cast<unsigned short>(0x3c00 + lane); };
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const int base = t / 32 * 32, lane = t % 32;
        const auto at = [&](int k) { return host_bits(halves[static_cast<std::size_t>(4 * t + k)]); };
        EXPECT_EQ(at(0), value_of_lane(base + 5));
        EXPECT_EQ(at(1), value_of_lane(lane >= 3 ? t - 3 : t));
        EXPECT_EQ(at(2), value_of_lane(lane % 16 + 2 < 16 ? t + 2 : t));
        EXPECT_EQ(at(3), value_of_lane(t ^ 1));
        const __half2 xored = pairs[static_cast<std::size_t>(2 * t)];
        EXPECT_EQ(host_bits(xored.x), value_of_lane(t ^ 6));
        EXPECT_EQ(host_bits(xored.y), value_of_lane(t ^ 6) ^ 0x8000);
        const __half2 down = pairs[static_cast<std::size_t>(2 * t + 1)];
        EXPECT_EQ(host_bits(down.y), value_of_lane(lane + 1 < 32 ? t + 1 : t) ^ 0x8000);
    }
}

// ---- atomics -------------------------------------------------------------------

// The simulated GPU cannot load the PTX of a half atomicAdd (atom.add.noftz.f16:
// tests/gpusim/README.md), and one kernel it cannot load stops every kernel of
// the program; there the test skips and its kernel is left out.
#if defined(REZIRAVE2_TEST_GPUSIM)
TEST(HalfKernels, AtomicAddLosesNoUpdateAndLeavesTheWordsOtherHalf)
{
    GTEST_SKIP() << "the simulated GPU cannot load atom.add.noftz.f16, the PTX of a half atomicAdd";
}
#else
// Every thread adds 1 to counters[0] and 2 to counters[1] (two halves of one
// word) and (1, -1) to the pair, and records what it saw before its add.
__global__ void half_counters_kf(__half* counters, __half2* pair, unsigned short* seen)
{
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    seen[t] = __half_as_ushort(atomicAdd(&counters[0], __float2half(1.0f)));
    atomicAdd(&counters[1], __float2half(2.0f));
    atomicAdd(pair, __floats2half2_rn(1.0f, -1.0f));
}

TEST(HalfKernels, AtomicAddLosesNoUpdateAndLeavesTheWordsOtherHalf)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    constexpr int kThreads = 1024;  // every count up to 2048 is exact in a half
    DeviceBuffer<__half> counters(2);
    DeviceBuffer<__half2> pair(1);
    DeviceBuffer<unsigned short> seen(kThreads);
    zozerar::launch(half_counters_kf, dim3(8), dim3(kThreads / 8), counters.get(), pair.get(), seen.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<__half> c = counters.to_host();
    EXPECT_EQ(__half2float(c[0]), 1024.0f);
    EXPECT_EQ(__half2float(c[1]), 2048.0f);
    const __half2 p = pair.to_host()[0];
    EXPECT_EQ(__half2float(p.x), 1024.0f);
    EXPECT_EQ(__half2float(p.y), -1024.0f);
    // Each add saw a different count: the old values are 0 to 1023, once each.
    std::vector<float> before;
    for (unsigned short s : seen.to_host()) before.push_back(__half2float(host_half(s)));
    std::sort(before.begin(), before.end());
    for (int i = 0; i < kThreads; ++i) ASSERT_EQ(before[static_cast<std::size_t>(i)], static_cast<float>(i));
}
#endif

}  // namespace
