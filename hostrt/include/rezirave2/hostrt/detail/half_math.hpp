// Half math functions with CUDA's names, and their h2 forms lane by lane.
//
// Exact (correctly rounded to nearest even, or exact by nature): htrunc,
// hceil, hfloor, hrint (ties to even; the sign of a zero result is kept:
// hceil(-0.5) is -0), hsqrt and hrcp (double rounding through double is
// innocuous, q = 53 >= 2 * 11 + 2, see half_arithmetic.hpp), and hrsqrt
// (1 / sqrt in double, 2^-52 from the exact value, which for a half argument
// is never that close to a midpoint between two halves: checked for every
// half by the tests).
//
// hexp, hexp2, hexp10, hlog, hlog2, hlog10, hsin, hcos: the double function
// of the argument rounded once to a half, so within an ulp of the exact value
// and almost always the correctly rounded half. CUDA documents no error bound
// for these; a GPU computes them with float approximations, so its result may
// differ from the host's in the last place (the tests allow one ulp).
//
// Every function gives the canonical NaN for a NaN argument or result
// (hsqrt(-1), hlog(-1)). Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_math.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_conversions.hpp"

#include <cmath>

namespace zozerar {
namespace hostrt_detail {
namespace fp16 {
template <typename F>
inline __half through_double(const __half a, F f)
{
    return from_double(f(static_cast<double>(__half2float(a))), rounding::nearest_even);
}
inline __half integral(const __half a, rounding mode) { return from_bits(round_to_integral(bits(a), mode)); }
}  // namespace fp16
}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_FP16_THROUGH_DOUBLE(name, expression)                                                                \
    inline __half name(const __half a)                                                                                 \
    {                                                                                                                  \
        return ::zozerar::hostrt_detail::fp16::through_double(a, [](double x) { return expression; });                 \
    }
REZIRAVE2_FP16_THROUGH_DOUBLE(hsqrt, std::sqrt(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hrsqrt, 1.0 / std::sqrt(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hrcp, 1.0 / x)
REZIRAVE2_FP16_THROUGH_DOUBLE(hexp, std::exp(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hexp2, std::exp2(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hexp10, std::pow(10.0, x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hlog, std::log(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hlog2, std::log2(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hlog10, std::log10(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hsin, std::sin(x))
REZIRAVE2_FP16_THROUGH_DOUBLE(hcos, std::cos(x))
#undef REZIRAVE2_FP16_THROUGH_DOUBLE

inline __half htrunc(const __half h)
{
    return zozerar::hostrt_detail::fp16::integral(h, zozerar::hostrt_detail::fp16::rounding::toward_zero);
}
inline __half hceil(const __half h)
{
    return zozerar::hostrt_detail::fp16::integral(h, zozerar::hostrt_detail::fp16::rounding::up);
}
inline __half hfloor(const __half h)
{
    return zozerar::hostrt_detail::fp16::integral(h, zozerar::hostrt_detail::fp16::rounding::down);
}
inline __half hrint(const __half h)
{
    return zozerar::hostrt_detail::fp16::integral(h, zozerar::hostrt_detail::fp16::rounding::nearest_even);
}

#define REZIRAVE2_FP16_H2(name, lane)                                                                                  \
    inline __half2 name(const __half2 a) { return __half2(lane(a.x), lane(a.y)); }
REZIRAVE2_FP16_H2(h2sqrt, hsqrt)
REZIRAVE2_FP16_H2(h2rsqrt, hrsqrt)
REZIRAVE2_FP16_H2(h2rcp, hrcp)
REZIRAVE2_FP16_H2(h2exp, hexp)
REZIRAVE2_FP16_H2(h2exp2, hexp2)
REZIRAVE2_FP16_H2(h2exp10, hexp10)
REZIRAVE2_FP16_H2(h2log, hlog)
REZIRAVE2_FP16_H2(h2log2, hlog2)
REZIRAVE2_FP16_H2(h2log10, hlog10)
REZIRAVE2_FP16_H2(h2sin, hsin)
REZIRAVE2_FP16_H2(h2cos, hcos)
REZIRAVE2_FP16_H2(h2trunc, htrunc)
REZIRAVE2_FP16_H2(h2ceil, hceil)
REZIRAVE2_FP16_H2(h2floor, hfloor)
REZIRAVE2_FP16_H2(h2rint, hrint)
#undef REZIRAVE2_FP16_H2
