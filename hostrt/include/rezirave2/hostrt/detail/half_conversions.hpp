// Conversions between halves and float, double and the integer types, with
// CUDA's names; the packing of __half2; the bit casts. Each rounds once, in
// the mode its suffix names (_rn nearest even, _rz toward zero, _ru up, _rd
// down; no suffix is _rn): subnormals are kept, a magnitude past 65504 goes to
// infinity (or stops at 65504 where the mode rounds toward it), and a NaN
// gives the canonical NaN 0x7fff. Halves to integers saturate at the type's
// range (an infinity too; a negative value gives 0 for unsigned types), and a
// NaN gives 0, or 0x8000000000000000 for the long long forms.
// Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_conversions.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_types.hpp"

#include <cstring>

// ---- bit casts -------------------------------------------------------------------
inline short __half_as_short(const __half h)
{
    short s;
    std::memcpy(&s, &h, sizeof s);
    return s;
}
inline unsigned short __half_as_ushort(const __half h) { return static_cast<__half_raw>(h).x; }
inline __half __ushort_as_half(const unsigned short i) { return __half_raw{i}; }
inline __half __short_as_half(const short i)
{
    unsigned short u;
    std::memcpy(&u, &i, sizeof u);
    return __half_raw{u};
}

namespace zozerar {
namespace hostrt_detail {
namespace fp16 {
inline unsigned short bits(const __half h) { return __half_as_ushort(h); }
inline __half from_bits(unsigned short b) { return __ushort_as_half(b); }
inline __half from_double(double x, rounding mode) { return from_bits(double_to_half(x, mode)); }
template <typename T>
inline T to_integer(const __half h, rounding mode)
{
    const T nan_value = sizeof(T) == 8 ? static_cast<T>(1ull << 63) : T(0);
    return half_to_integer<T>(bits(h), mode, nan_value);
}
template <typename T>
inline __half from_integer(T i, rounding mode)
{
    return from_bits(integer_to_half(i, mode));
}
}  // namespace fp16
}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_FP16_MODE(m) ::zozerar::hostrt_detail::fp16::rounding::m

// ---- float and double ------------------------------------------------------------
// A float or double is rounded once, straight to a half (a double never goes
// through float, which could round twice).
inline __half __float2half(const float a)
{
    return zozerar::hostrt_detail::fp16::from_double(a, REZIRAVE2_FP16_MODE(nearest_even));
}
inline __half __float2half_rn(const float a) { return __float2half(a); }
inline __half __float2half_rz(const float a)
{
    return zozerar::hostrt_detail::fp16::from_double(a, REZIRAVE2_FP16_MODE(toward_zero));
}
inline __half __float2half_ru(const float a)
{
    return zozerar::hostrt_detail::fp16::from_double(a, REZIRAVE2_FP16_MODE(up));
}
inline __half __float2half_rd(const float a)
{
    return zozerar::hostrt_detail::fp16::from_double(a, REZIRAVE2_FP16_MODE(down));
}
inline __half __double2half(const double a)
{
    return zozerar::hostrt_detail::fp16::from_double(a, REZIRAVE2_FP16_MODE(nearest_even));
}
// Exact; a NaN gives a quiet float NaN.
inline float __half2float(const __half a)
{
    return zozerar::hostrt_detail::fp16::half_to_float(zozerar::hostrt_detail::fp16::bits(a));
}

// ---- integers --------------------------------------------------------------------
#define REZIRAVE2_FP16_INTEGER_CONVERSIONS(T, to_name, from_name)                                                      \
    inline T __half2##to_name##_rn(const __half h)                                                                     \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::to_integer<T>(h, REZIRAVE2_FP16_MODE(nearest_even));                      \
    }                                                                                                                  \
    inline T __half2##to_name##_rz(const __half h)                                                                     \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::to_integer<T>(h, REZIRAVE2_FP16_MODE(toward_zero));                       \
    }                                                                                                                  \
    inline T __half2##to_name##_ru(const __half h)                                                                     \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::to_integer<T>(h, REZIRAVE2_FP16_MODE(up));                                \
    }                                                                                                                  \
    inline T __half2##to_name##_rd(const __half h)                                                                     \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::to_integer<T>(h, REZIRAVE2_FP16_MODE(down));                              \
    }                                                                                                                  \
    inline __half __##from_name##2half_rn(const T i)                                                                   \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::from_integer(i, REZIRAVE2_FP16_MODE(nearest_even));                       \
    }                                                                                                                  \
    inline __half __##from_name##2half_rz(const T i)                                                                   \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::from_integer(i, REZIRAVE2_FP16_MODE(toward_zero));                        \
    }                                                                                                                  \
    inline __half __##from_name##2half_ru(const T i)                                                                   \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::from_integer(i, REZIRAVE2_FP16_MODE(up));                                 \
    }                                                                                                                  \
    inline __half __##from_name##2half_rd(const T i)                                                                   \
    {                                                                                                                  \
        return zozerar::hostrt_detail::fp16::from_integer(i, REZIRAVE2_FP16_MODE(down));                               \
    }

REZIRAVE2_FP16_INTEGER_CONVERSIONS(short, short, short)
REZIRAVE2_FP16_INTEGER_CONVERSIONS(unsigned short, ushort, ushort)
REZIRAVE2_FP16_INTEGER_CONVERSIONS(int, int, int)
REZIRAVE2_FP16_INTEGER_CONVERSIONS(unsigned int, uint, uint)
REZIRAVE2_FP16_INTEGER_CONVERSIONS(long long, ll, ll)
REZIRAVE2_FP16_INTEGER_CONVERSIONS(unsigned long long, ull, ull)
#undef REZIRAVE2_FP16_INTEGER_CONVERSIONS

// The char forms round toward zero only, as CUDA's.
inline signed char __half2char_rz(const __half h)
{
    return zozerar::hostrt_detail::fp16::to_integer<signed char>(h, REZIRAVE2_FP16_MODE(toward_zero));
}
inline unsigned char __half2uchar_rz(const __half h)
{
    return zozerar::hostrt_detail::fp16::to_integer<unsigned char>(h, REZIRAVE2_FP16_MODE(toward_zero));
}
#undef REZIRAVE2_FP16_MODE

// ---- packing ---------------------------------------------------------------------
inline __half2 make_half2(const __half x, const __half y) { return __half2(x, y); }
inline __half2 __halves2half2(const __half a, const __half b) { return __half2(a, b); }
inline __half2 __half2half2(const __half a) { return __half2(a, a); }
inline __half2 __float2half2_rn(const float a) { return __half2half2(__float2half_rn(a)); }
inline __half2 __floats2half2_rn(const float a, const float b)
{
    return __half2(__float2half_rn(a), __float2half_rn(b));
}
inline __half __low2half(const __half2 a) { return a.x; }
inline __half __high2half(const __half2 a) { return a.y; }
inline float __low2float(const __half2 a) { return __half2float(a.x); }
inline float __high2float(const __half2 a) { return __half2float(a.y); }
inline __half2 __low2half2(const __half2 a) { return __half2(a.x, a.x); }
inline __half2 __high2half2(const __half2 a) { return __half2(a.y, a.y); }
inline __half2 __lowhigh2highlow(const __half2 a) { return __half2(a.y, a.x); }
// The low halves of a and b; the high halves of a and b.
inline __half2 __lows2half2(const __half2 a, const __half2 b) { return __half2(a.x, b.x); }
inline __half2 __highs2half2(const __half2 a, const __half2 b) { return __half2(a.y, b.y); }

// ---- constants -------------------------------------------------------------------
#define CUDART_INF_FP16 (__ushort_as_half(static_cast<unsigned short>(0x7c00u)))
#define CUDART_NAN_FP16 (__ushort_as_half(static_cast<unsigned short>(0x7fffu)))
#define CUDART_MIN_DENORM_FP16 (__ushort_as_half(static_cast<unsigned short>(0x0001u)))
#define CUDART_MAX_NORMAL_FP16 (__ushort_as_half(static_cast<unsigned short>(0x7bffu)))
#define CUDART_NEG_ZERO_FP16 (__ushort_as_half(static_cast<unsigned short>(0x8000u)))
#define CUDART_ZERO_FP16 (__ushort_as_half(static_cast<unsigned short>(0x0000u)))
#define CUDART_ONE_FP16 (__ushort_as_half(static_cast<unsigned short>(0x3c00u)))
