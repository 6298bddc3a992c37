// Half arithmetic and comparisons with CUDA's names, for __half and lane by
// lane for __half2 (the h2/2 forms). Every operation is correctly rounded to
// nearest even, as a GPU's half instructions are; a NaN result is the
// canonical NaN 0x7fff. _sat clamps the result to [0, 1] (a NaN gives +0),
// _relu clamps below at +0 (a NaN stays the canonical NaN).
//
// Why computing in float and rounding once is exact for + - * / (and sqrt,
// in half_math.hpp): a half has p = 11 significant bits, a float q = 24, and
// q >= 2p + 2. Rounding the exact result of a, b (halves) first to q bits and
// then to p bits gives the exact result rounded to p bits for + - * / and
// sqrt whenever q >= 2p + 2 (Figueroa, "When is double rounding innocuous?",
// 1995; Roux 2014 extends it to gradual underflow, i.e. to subnormal half
// results), provided the float operation neither overflows nor underflows.
// It cannot: every intermediate magnitude lies between 2^-48 (2^-24 * 2^-24)
// and 2^41 (65504 / 2^-24), inside float's normal range. A product is even
// exact in float (11 + 11 bits), so it is rounded once anyway.
//
// fma is not covered by that theorem (a*b has 22 bits), so __hfma adds a*b
// (exact in double) to c with the sum rounded to odd at 53 bits, and rounds
// that once to a half: rounding to odd at p + 2 bits or more and then to
// nearest at p bits is the exact result rounded to nearest (Boldo and
// Melquiond, "Emulation of FMA and correctly rounded sums: proved algorithms
// using rounding to odd", 2008). Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_arithmetic.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_conversions.hpp"

#include <cmath>
#include <cstring>

namespace zozerar {
namespace hostrt_detail {
namespace fp16 {

inline float value(const __half h) { return __half2float(h); }
inline __half nearest(float f) { return from_bits(double_to_half(f, rounding::nearest_even)); }

// a * b + c rounded once to a half.
inline __half fused_multiply_add(const __half a, const __half b, const __half c)
{
    const double product = static_cast<double>(value(a)) * static_cast<double>(value(b));  // exact: 22 bits
    const double addend = value(c);
    double sum = product + addend;
    // The sum's rounding error, exactly (Knuth's TwoSum; no overflow: |sum| < 2^33).
    const double product_part = sum - addend;
    const double addend_part = sum - product_part;
    const double error = (product - product_part) + (addend - addend_part);
    // A finite sum means finite operands, for which TwoSum is exact.
    if (std::isfinite(sum) && error != 0) {
        // Rounding to odd: an inexact sum takes whichever neighbour has an odd last bit.
        unsigned long long b;
        std::memcpy(&b, &sum, sizeof b);
        if ((b & 1u) == 0) {
            // Away from zero when the error has the sum's sign, toward it otherwise.
            b += ((error > 0) == (sum > 0)) ? 1 : -1ull;
            std::memcpy(&sum, &b, sizeof b);
        }
    }
    return from_bits(double_to_half(sum, rounding::nearest_even));
}

// CUDA's maximum and minimum: a NaN operand gives the other one (two NaNs the
// canonical NaN), and +0 counts as greater than -0.
inline __half maximum(const __half a, const __half b)
{
    if (is_nan(bits(a))) return is_nan(bits(b)) ? from_bits(canonical_nan) : b;
    if (is_nan(bits(b))) return a;
    const float fa = value(a), fb = value(b);
    if (fa == fb) return (bits(a) & sign_bit) != 0 ? b : a;  // +0 over -0
    return fa > fb ? a : b;
}
inline __half minimum(const __half a, const __half b)
{
    if (is_nan(bits(a))) return is_nan(bits(b)) ? from_bits(canonical_nan) : b;
    if (is_nan(bits(b))) return a;
    const float fa = value(a), fb = value(b);
    if (fa == fb) return (bits(a) & sign_bit) != 0 ? a : b;  // -0 under +0
    return fa < fb ? a : b;
}
inline __half saturate(const __half h) { return minimum(maximum(h, from_bits(0)), from_bits(0x3c00u)); }
inline __half one_if(bool condition) { return from_bits(condition ? 0x3c00u : 0u); }

}  // namespace fp16
}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_FP16 ::zozerar::hostrt_detail::fp16

// ---- __half arithmetic -----------------------------------------------------------
inline __half __hadd(const __half a, const __half b)
{
    return REZIRAVE2_FP16::nearest(__half2float(a) + __half2float(b));
}
inline __half __hsub(const __half a, const __half b)
{
    return REZIRAVE2_FP16::nearest(__half2float(a) - __half2float(b));
}
inline __half __hmul(const __half a, const __half b)
{
    return REZIRAVE2_FP16::nearest(__half2float(a) * __half2float(b));
}
inline __half __hdiv(const __half a, const __half b)
{
    return REZIRAVE2_FP16::nearest(__half2float(a) / __half2float(b));
}
// The _rn forms are never contracted into an fma by a GPU compiler; here nothing is.
inline __half __hadd_rn(const __half a, const __half b) { return __hadd(a, b); }
inline __half __hsub_rn(const __half a, const __half b) { return __hsub(a, b); }
inline __half __hmul_rn(const __half a, const __half b) { return __hmul(a, b); }
inline __half __hfma(const __half a, const __half b, const __half c)
{
    return REZIRAVE2_FP16::fused_multiply_add(a, b, c);
}
inline __half __hadd_sat(const __half a, const __half b) { return REZIRAVE2_FP16::saturate(__hadd(a, b)); }
inline __half __hsub_sat(const __half a, const __half b) { return REZIRAVE2_FP16::saturate(__hsub(a, b)); }
inline __half __hmul_sat(const __half a, const __half b) { return REZIRAVE2_FP16::saturate(__hmul(a, b)); }
inline __half __hfma_sat(const __half a, const __half b, const __half c)
{
    return REZIRAVE2_FP16::saturate(__hfma(a, b, c));
}
// Negation and absolute value change the sign bit only; a NaN becomes the
// canonical NaN, as CUDA's host code makes it (a GPU's NaN is unspecified).
inline __half __hneg(const __half a)
{
    const unsigned short b = REZIRAVE2_FP16::bits(a);
    return REZIRAVE2_FP16::from_bits(REZIRAVE2_FP16::is_nan(b) ? REZIRAVE2_FP16::canonical_nan
                                                               : static_cast<unsigned short>(b ^ 0x8000u));
}
inline __half __habs(const __half a)
{
    const unsigned short b = REZIRAVE2_FP16::bits(a);
    return REZIRAVE2_FP16::from_bits(REZIRAVE2_FP16::is_nan(b) ? REZIRAVE2_FP16::canonical_nan
                                                               : static_cast<unsigned short>(b & 0x7fffu));
}

// ---- __half comparisons ----------------------------------------------------------
// The ordered ones are false when either operand is a NaN; the unordered
// (u) ones are true then.
inline bool __heq(const __half a, const __half b) { return __half2float(a) == __half2float(b); }
inline bool __hne(const __half a, const __half b)
{
    return __half2float(a) < __half2float(b) || __half2float(a) > __half2float(b);
}
inline bool __hlt(const __half a, const __half b) { return __half2float(a) < __half2float(b); }
inline bool __hle(const __half a, const __half b) { return __half2float(a) <= __half2float(b); }
inline bool __hgt(const __half a, const __half b) { return __half2float(a) > __half2float(b); }
inline bool __hge(const __half a, const __half b) { return __half2float(a) >= __half2float(b); }
inline bool __hequ(const __half a, const __half b) { return !__hne(a, b); }
inline bool __hneu(const __half a, const __half b) { return !__heq(a, b); }
inline bool __hltu(const __half a, const __half b) { return !__hge(a, b); }
inline bool __hleu(const __half a, const __half b) { return !__hgt(a, b); }
inline bool __hgtu(const __half a, const __half b) { return !__hle(a, b); }
inline bool __hgeu(const __half a, const __half b) { return !__hlt(a, b); }
inline bool __hisnan(const __half a) { return REZIRAVE2_FP16::is_nan(REZIRAVE2_FP16::bits(a)); }
// -1 for -infinity, 1 for +infinity, 0 otherwise.
inline int __hisinf(const __half a)
{
    const unsigned short b = REZIRAVE2_FP16::bits(a);
    return b == 0xfc00u ? -1 : (b == 0x7c00u ? 1 : 0);
}
inline __half __hmax(const __half a, const __half b) { return REZIRAVE2_FP16::maximum(a, b); }
inline __half __hmin(const __half a, const __half b) { return REZIRAVE2_FP16::minimum(a, b); }
// The _nan forms give the canonical NaN when either operand is a NaN.
inline __half __hmax_nan(const __half a, const __half b)
{
    return __hisnan(a) || __hisnan(b) ? CUDART_NAN_FP16 : __hmax(a, b);
}
inline __half __hmin_nan(const __half a, const __half b)
{
    return __hisnan(a) || __hisnan(b) ? CUDART_NAN_FP16 : __hmin(a, b);
}
inline __half __hfma_relu(const __half a, const __half b, const __half c)
{
    return __hmax_nan(__hfma(a, b, c), CUDART_ZERO_FP16);
}

// ---- __half2, lane by lane -------------------------------------------------------
#define REZIRAVE2_FP16_LANES2(name, op)                                                                                \
    inline __half2 name(const __half2 a, const __half2 b) { return __half2(op(a.x, b.x), op(a.y, b.y)); }
#define REZIRAVE2_FP16_LANES1(name, op)                                                                                \
    inline __half2 name(const __half2 a) { return __half2(op(a.x), op(a.y)); }
REZIRAVE2_FP16_LANES2(__hadd2, __hadd)
REZIRAVE2_FP16_LANES2(__hsub2, __hsub)
REZIRAVE2_FP16_LANES2(__hmul2, __hmul)
REZIRAVE2_FP16_LANES2(__h2div, __hdiv)
REZIRAVE2_FP16_LANES2(__hadd2_rn, __hadd)
REZIRAVE2_FP16_LANES2(__hsub2_rn, __hsub)
REZIRAVE2_FP16_LANES2(__hmul2_rn, __hmul)
REZIRAVE2_FP16_LANES2(__hadd2_sat, __hadd_sat)
REZIRAVE2_FP16_LANES2(__hsub2_sat, __hsub_sat)
REZIRAVE2_FP16_LANES2(__hmul2_sat, __hmul_sat)
REZIRAVE2_FP16_LANES2(__hmax2, __hmax)
REZIRAVE2_FP16_LANES2(__hmin2, __hmin)
REZIRAVE2_FP16_LANES2(__hmax2_nan, __hmax_nan)
REZIRAVE2_FP16_LANES2(__hmin2_nan, __hmin_nan)
REZIRAVE2_FP16_LANES1(__hneg2, __hneg)
REZIRAVE2_FP16_LANES1(__habs2, __habs)
inline __half2 __hfma2(const __half2 a, const __half2 b, const __half2 c)
{
    return __half2(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y));
}
inline __half2 __hfma2_sat(const __half2 a, const __half2 b, const __half2 c)
{
    return __half2(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));
}
inline __half2 __hfma2_relu(const __half2 a, const __half2 b, const __half2 c)
{
    return __half2(__hfma_relu(a.x, b.x, c.x), __hfma_relu(a.y, b.y, c.y));
}
// 1.0 in each lane where the lane is a NaN, 0.0 elsewhere.
inline __half2 __hisnan2(const __half2 a)
{
    return __half2(REZIRAVE2_FP16::one_if(__hisnan(a.x)), REZIRAVE2_FP16::one_if(__hisnan(a.y)));
}
#undef REZIRAVE2_FP16_LANES1
#undef REZIRAVE2_FP16_LANES2

// Each comparison in three forms: __h<op>2 gives 1.0 or 0.0 per lane,
// __h<op>2_mask 0xffff or 0 per lane (the low lane in the low 16 bits), and
// __hb<op>2 whether both lanes hold.
#define REZIRAVE2_FP16_COMPARE2(op)                                                                                    \
    inline __half2 __h##op##2(const __half2 a, const __half2 b)                                                        \
    {                                                                                                                  \
        return __half2(REZIRAVE2_FP16::one_if(__h##op(a.x, b.x)), REZIRAVE2_FP16::one_if(__h##op(a.y, b.y)));          \
    }                                                                                                                  \
    inline unsigned __h##op##2_mask(const __half2 a, const __half2 b)                                                  \
    {                                                                                                                  \
        return (__h##op(a.x, b.x) ? 0xffffu : 0u) | (__h##op(a.y, b.y) ? 0xffff0000u : 0u);                            \
    }                                                                                                                  \
    inline bool __hb##op##2(const __half2 a, const __half2 b) { return __h##op(a.x, b.x) && __h##op(a.y, b.y); }
REZIRAVE2_FP16_COMPARE2(eq)
REZIRAVE2_FP16_COMPARE2(ne)
REZIRAVE2_FP16_COMPARE2(lt)
REZIRAVE2_FP16_COMPARE2(le)
REZIRAVE2_FP16_COMPARE2(gt)
REZIRAVE2_FP16_COMPARE2(ge)
REZIRAVE2_FP16_COMPARE2(equ)
REZIRAVE2_FP16_COMPARE2(neu)
REZIRAVE2_FP16_COMPARE2(ltu)
REZIRAVE2_FP16_COMPARE2(leu)
REZIRAVE2_FP16_COMPARE2(gtu)
REZIRAVE2_FP16_COMPARE2(geu)
#undef REZIRAVE2_FP16_COMPARE2
#undef REZIRAVE2_FP16
