// CUDA's device intrinsics, as the host computes them: integer and bit
// operations, bit casts, conversions and arithmetic with a chosen rounding,
// the fast approximate functions, the cache-hinted loads and stores, the
// clocks and __trap. Included by cuda_runtime.hpp.
//
// Exact on the host: every integer and bit operation, the bit casts, and
// each conversion or operation with a rounding suffix (_rn to nearest even,
// _rz towards zero, _ru up, _rd down), which runs under that rounding mode of
// the processor. A float-to-integer conversion saturates as a GPU's does: NaN
// gives 0, a value beyond the type's range its nearest bound.
//
// The fast approximate functions (__expf, __sinf, ...) give the C library's
// accurate result on the host. A GPU's differs by the documented error:
//   __expf 2 + floor(|1.173 x|) ulp, __exp10f 2 + floor(|2.97 x|) ulp,
//   __powf as exp2(y log2(x)),
//   __logf absolute 2^-21.41 for x in [0.5, 2], else 3 ulp,
//   __log2f absolute 2^-22 in [0.5, 2], else 2 ulp,
//   __log10f absolute 2^-24 in [0.5, 2], else 3 ulp,
//   __sinf absolute 2^-21.41 and __cosf 2^-21.19 for x in [-pi, pi], larger
//   outside, __tanf as __sinf / __cosf,
//   __fdividef(x, y) 2 ulp for |y| in [2^-126, 2^126]; for |y| in (2^126,
//   2^128) it is 0 (NaN for an infinite x), which the host gives too.
//
// clock64() counts the nanoseconds of a steady clock, the device's 1 GHz
// clock; it only grows. clock() is the C library's (processor time in
// CLOCKS_PER_SEC units), which the host cannot replace without hiding it; a
// GPU's is the low 32 bits of its cycle counter. Time kernels with clock64().
//
// Not provided: __brkpt (a debugger's breakpoint), __fns, __dp2a, __dp4a,
// __nanosleep and the _16a / _32a loads.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/device_intrinsics.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include <cfenv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// ---- integer and bit operations ------------------------------------------------
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long int x) { return __builtin_popcountll(x); }
// Position (1-based) of the least significant set bit; 0 for 0.
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long int x) { return __builtin_ffsll(x); }
// Leading zeros: 32 (64) for 0.
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
inline int __clzll(long long int x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline unsigned int __brev(unsigned int x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    return __builtin_bswap32(x);
}
inline unsigned long long int __brevll(unsigned long long int x)
{
    return (static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32) |
           __brev(static_cast<unsigned int>(x >> 32));
}
// Byte i of the result is byte (s >> 4i) & 7 of the eight bytes {y:x}
// (x holds bytes 0-3).
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s)
{
    const unsigned long long bytes = (static_cast<unsigned long long>(y) << 32) | x;
    unsigned int r = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned int pick = (s >> (4 * i)) & 7u;
        r |= static_cast<unsigned int>((bytes >> (8 * pick)) & 0xffu) << (8 * i);
    }
    return r;
}
// The low 24 bits of each operand (sign-extended for __mul24), multiplied;
// the low 32 bits of the product.
inline int __mul24(int x, int y)
{
    const int a = static_cast<int>(static_cast<unsigned int>(x) << 8) >> 8;
    const int b = static_cast<int>(static_cast<unsigned int>(y) << 8) >> 8;
    return static_cast<int>(static_cast<unsigned int>(static_cast<long long>(a) * b));
}
inline unsigned int __umul24(unsigned int x, unsigned int y)
{
    return static_cast<unsigned int>(static_cast<unsigned long long>(x & 0xffffffu) * (y & 0xffffffu));
}
// The high halves of the full products.
inline int __mulhi(int x, int y) { return static_cast<int>((static_cast<long long>(x) * y) >> 32); }
inline unsigned int __umulhi(unsigned int x, unsigned int y)
{
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) * y) >> 32);
}
inline long long int __mul64hi(long long int x, long long int y)
{
    return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long int __umul64hi(unsigned long long int x, unsigned long long int y)
{
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
// |x - y| + z, with the difference taken exactly and the sum modulo 2^32.
inline unsigned int __sad(int x, int y, unsigned int z)
{
    const long long d = static_cast<long long>(x) - y;
    return static_cast<unsigned int>(d < 0 ? -d : d) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) { return (x > y ? x - y : y - x) + z; }
// Averages without overflow: (x + y) >> 1 and (x + y + 1) >> 1 of the exact sum.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y) >> 1); }
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y + 1) >> 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y)
{
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y)
{
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}
// The 64 bits {hi:lo} shifted left (the high word returned) or right (the low
// word returned); the shift is taken modulo 32 (_l, _r) or clamped to 32 (_lc, _rc).
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift)
{
    const unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift)
{
    const unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>((v << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift)
{
    const unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift)
{
    const unsigned long long v = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>(v >> (shift < 32u ? shift : 32u));
}

// ---- bit casts ------------------------------------------------------------------------
namespace zozerar {
namespace hostrt_detail {
template <typename To, typename From>
inline To bit_cast(From from)
{
    static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}
}  // namespace hostrt_detail
}  // namespace zozerar

inline int __float_as_int(float x) { return zozerar::hostrt_detail::bit_cast<int>(x); }
inline float __int_as_float(int x) { return zozerar::hostrt_detail::bit_cast<float>(x); }
inline unsigned int __float_as_uint(float x) { return zozerar::hostrt_detail::bit_cast<unsigned int>(x); }
inline float __uint_as_float(unsigned int x) { return zozerar::hostrt_detail::bit_cast<float>(x); }
inline long long int __double_as_longlong(double x) { return zozerar::hostrt_detail::bit_cast<long long>(x); }
inline double __longlong_as_double(long long int x) { return zozerar::hostrt_detail::bit_cast<double>(x); }
inline int __double2hiint(double x) { return static_cast<int>(__double_as_longlong(x) >> 32); }
inline int __double2loint(double x) { return static_cast<int>(static_cast<unsigned int>(__double_as_longlong(x))); }
inline double __hiloint2double(int hi, int lo)
{
    return __longlong_as_double(static_cast<long long>(
        (static_cast<unsigned long long>(static_cast<unsigned int>(hi)) << 32) | static_cast<unsigned int>(lo)));
}

// ---- rounding modes -------------------------------------------------------------------
namespace zozerar {
namespace hostrt_detail {

// Runs op under the processor's rounding mode `mode` and restores the mode
// the caller had. The operands pass through volatile objects and so does the
// result, so the compiler neither folds the operation at compile time nor
// moves it out from between the two mode switches.
template <typename R, typename Op, typename... A>
inline R with_rounding(int mode, Op op, A... a)
{
    const int saved = std::fegetround();
    std::fesetround(mode);
    volatile R r = op(static_cast<volatile A&>(a)...);
    std::fesetround(saved);
    return r;
}

// A floating value rounded to an integer value (in F) by `mode`, then
// converted to I, saturating at I's bounds; NaN gives 0.
template <typename I, typename F>
inline I float_to_integer(F x, int mode)
{
    if (x != x) return 0;
    F r;
    switch (mode) {
    case FE_TOWARDZERO: r = std::trunc(x); break;
    case FE_UPWARD: r = std::ceil(x); break;
    case FE_DOWNWARD: r = std::floor(x); break;
    default: r = x - std::remainder(x, F(1)); break;  // to nearest, ties to even
    }
    // I's bounds as F: the lower is a power of two (or 0), so exact; the upper
    // is 2^bits - 1, which F may round up to 2^bits, hence the >=.
    const F lo = static_cast<F>(std::numeric_limits<I>::min());
    const F hi_plus_one = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
    if (r <= lo) return std::numeric_limits<I>::min();
    if (r >= hi_plus_one) return std::numeric_limits<I>::max();
    return static_cast<I>(r);
}

}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_FLOAT_TO_INTEGER(name, F, I)                                                                         \
    inline I name##_rn(F x) { return zozerar::hostrt_detail::float_to_integer<I>(x, FE_TONEAREST); }                   \
    inline I name##_rz(F x) { return zozerar::hostrt_detail::float_to_integer<I>(x, FE_TOWARDZERO); }                  \
    inline I name##_ru(F x) { return zozerar::hostrt_detail::float_to_integer<I>(x, FE_UPWARD); }                      \
    inline I name##_rd(F x) { return zozerar::hostrt_detail::float_to_integer<I>(x, FE_DOWNWARD); }
REZIRAVE2_FLOAT_TO_INTEGER(__float2int, float, int)
REZIRAVE2_FLOAT_TO_INTEGER(__float2uint, float, unsigned int)
REZIRAVE2_FLOAT_TO_INTEGER(__float2ll, float, long long int)
REZIRAVE2_FLOAT_TO_INTEGER(__float2ull, float, unsigned long long int)
REZIRAVE2_FLOAT_TO_INTEGER(__double2int, double, int)
REZIRAVE2_FLOAT_TO_INTEGER(__double2uint, double, unsigned int)
REZIRAVE2_FLOAT_TO_INTEGER(__double2ll, double, long long int)
REZIRAVE2_FLOAT_TO_INTEGER(__double2ull, double, unsigned long long int)
#undef REZIRAVE2_FLOAT_TO_INTEGER

// name_rn, _rz, _ru, _rd: expr (of the parameters) evaluated in that rounding mode.
#define REZIRAVE2_ROUNDED(name, R, params, args, expr)                                                                 \
    inline R name##_rn params                                                                                          \
    {                                                                                                                  \
        return zozerar::hostrt_detail::with_rounding<R>(                                                               \
            FE_TONEAREST, [] params { return expr; }, REZIRAVE2_UNPAREN args);                                         \
    }                                                                                                                  \
    inline R name##_rz params                                                                                          \
    {                                                                                                                  \
        return zozerar::hostrt_detail::with_rounding<R>(                                                               \
            FE_TOWARDZERO, [] params { return expr; }, REZIRAVE2_UNPAREN args);                                        \
    }                                                                                                                  \
    inline R name##_ru params                                                                                          \
    {                                                                                                                  \
        return zozerar::hostrt_detail::with_rounding<R>(                                                               \
            FE_UPWARD, [] params { return expr; }, REZIRAVE2_UNPAREN args);                                            \
    }                                                                                                                  \
    inline R name##_rd params                                                                                          \
    {                                                                                                                  \
        return zozerar::hostrt_detail::with_rounding<R>(                                                               \
            FE_DOWNWARD, [] params { return expr; }, REZIRAVE2_UNPAREN args);                                          \
    }
#define REZIRAVE2_UNPAREN(...) __VA_ARGS__

// Conversions to a floating type.
REZIRAVE2_ROUNDED(__int2float, float, (int x), (x), static_cast<float>(x))
REZIRAVE2_ROUNDED(__uint2float, float, (unsigned int x), (x), static_cast<float>(x))
REZIRAVE2_ROUNDED(__ll2float, float, (long long int x), (x), static_cast<float>(x))
REZIRAVE2_ROUNDED(__ull2float, float, (unsigned long long int x), (x), static_cast<float>(x))
REZIRAVE2_ROUNDED(__ll2double, double, (long long int x), (x), static_cast<double>(x))
REZIRAVE2_ROUNDED(__ull2double, double, (unsigned long long int x), (x), static_cast<double>(x))
REZIRAVE2_ROUNDED(__double2float, float, (double x), (x), static_cast<float>(x))
// Exact whatever the mode, so only _rn exists.
inline double __int2double_rn(int x) { return x; }
inline double __uint2double_rn(unsigned int x) { return x; }

// Arithmetic, never contracted into a fused multiply-add.
REZIRAVE2_ROUNDED(__fadd, float, (float x, float y), (x, y), x + y)
REZIRAVE2_ROUNDED(__fsub, float, (float x, float y), (x, y), x - y)
REZIRAVE2_ROUNDED(__fmul, float, (float x, float y), (x, y), x* y)
REZIRAVE2_ROUNDED(__fdiv, float, (float x, float y), (x, y), x / y)
REZIRAVE2_ROUNDED(__frcp, float, (float x), (x), 1.0f / x)
REZIRAVE2_ROUNDED(__fsqrt, float, (float x), (x), ::sqrtf(x))
REZIRAVE2_ROUNDED(__fmaf, float, (float x, float y, float z), (x, y, z), ::fmaf(x, y, z))
REZIRAVE2_ROUNDED(__dadd, double, (double x, double y), (x, y), x + y)
REZIRAVE2_ROUNDED(__dsub, double, (double x, double y), (x, y), x - y)
REZIRAVE2_ROUNDED(__dmul, double, (double x, double y), (x, y), x* y)
REZIRAVE2_ROUNDED(__ddiv, double, (double x, double y), (x, y), x / y)
REZIRAVE2_ROUNDED(__drcp, double, (double x), (x), 1.0 / x)
REZIRAVE2_ROUNDED(__dsqrt, double, (double x), (x), ::sqrt(x))
REZIRAVE2_ROUNDED(__fma, double, (double x, double y, double z), (x, y, z), ::fma(x, y, z))
#undef REZIRAVE2_ROUNDED
#undef REZIRAVE2_UNPAREN

// ---- fast approximate functions ------------------------------------------------------
inline float __expf(float x) { return ::expf(x); }
inline float __exp10f(float x) { return ::exp10f(x); }
inline float __logf(float x) { return ::logf(x); }
inline float __log2f(float x) { return ::log2f(x); }
inline float __log10f(float x) { return ::log10f(x); }
inline float __sinf(float x) { return ::sinf(x); }
inline float __cosf(float x) { return ::cosf(x); }
inline float __tanf(float x) { return ::tanf(x); }
inline void __sincosf(float x, float* s, float* c) { ::sincosf(x, s, c); }
inline float __powf(float x, float y) { return ::powf(x, y); }
inline float __fdividef(float x, float y)
{
    const float a = ::fabsf(y);
    if (a > 0x1p126f && a < INFINITY) return ::isinf(x) ? NAN : 0.0f;
    return x / y;
}
// x clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// ---- cache-hinted loads and stores -----------------------------------------------
// Plain loads and stores on the host, where there is one cache hierarchy. Each
// has CUDA's overloads: the scalar types and the vector types of 2 and 4
// components up to 16 bytes.
#define REZIRAVE2_HINTED_MEMORY_FOR(T)                                                                                 \
    inline T __ldg(const T* p) { return *p; }                                                                          \
    inline T __ldcg(const T* p) { return *p; }                                                                         \
    inline T __ldca(const T* p) { return *p; }                                                                         \
    inline T __ldcs(const T* p) { return *p; }                                                                         \
    inline T __ldlu(const T* p) { return *p; }                                                                         \
    inline T __ldcv(const T* p) { return *p; }                                                                         \
    inline void __stwb(T* p, T v) { *p = v; }                                                                          \
    inline void __stcg(T* p, T v) { *p = v; }                                                                          \
    inline void __stcs(T* p, T v) { *p = v; }                                                                          \
    inline void __stwt(T* p, T v) { *p = v; }
REZIRAVE2_HINTED_MEMORY_FOR(char)
REZIRAVE2_HINTED_MEMORY_FOR(signed char)
REZIRAVE2_HINTED_MEMORY_FOR(short)
REZIRAVE2_HINTED_MEMORY_FOR(int)
REZIRAVE2_HINTED_MEMORY_FOR(long)
REZIRAVE2_HINTED_MEMORY_FOR(long long)
REZIRAVE2_HINTED_MEMORY_FOR(unsigned char)
REZIRAVE2_HINTED_MEMORY_FOR(unsigned short)
REZIRAVE2_HINTED_MEMORY_FOR(unsigned int)
REZIRAVE2_HINTED_MEMORY_FOR(unsigned long)
REZIRAVE2_HINTED_MEMORY_FOR(unsigned long long)
REZIRAVE2_HINTED_MEMORY_FOR(float)
REZIRAVE2_HINTED_MEMORY_FOR(double)
REZIRAVE2_HINTED_MEMORY_FOR(char2)
REZIRAVE2_HINTED_MEMORY_FOR(char4)
REZIRAVE2_HINTED_MEMORY_FOR(short2)
REZIRAVE2_HINTED_MEMORY_FOR(short4)
REZIRAVE2_HINTED_MEMORY_FOR(int2)
REZIRAVE2_HINTED_MEMORY_FOR(int4)
REZIRAVE2_HINTED_MEMORY_FOR(longlong2)
REZIRAVE2_HINTED_MEMORY_FOR(uchar2)
REZIRAVE2_HINTED_MEMORY_FOR(uchar4)
REZIRAVE2_HINTED_MEMORY_FOR(ushort2)
REZIRAVE2_HINTED_MEMORY_FOR(ushort4)
REZIRAVE2_HINTED_MEMORY_FOR(uint2)
REZIRAVE2_HINTED_MEMORY_FOR(uint4)
REZIRAVE2_HINTED_MEMORY_FOR(ulonglong2)
REZIRAVE2_HINTED_MEMORY_FOR(float2)
REZIRAVE2_HINTED_MEMORY_FOR(float4)
REZIRAVE2_HINTED_MEMORY_FOR(double2)
#undef REZIRAVE2_HINTED_MEMORY_FOR

// ---- clocks and traps ------------------------------------------------------------------
inline long long int clock64()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Ends the launch with cudaErrorLaunchFailure, sticky, as a GPU's trap does
// (the trap instruction's fault, taken by the host runtime's kernel faults).
[[noreturn]] inline void __trap() { __builtin_trap(); }
