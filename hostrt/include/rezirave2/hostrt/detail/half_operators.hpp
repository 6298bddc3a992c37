// The operators of __half and __half2, as CUDA's C++ API offers them: + - * /
// and their assignments, ++ and -- (adding or taking 1), unary + and -, and
// the comparisons (ordered, except != which is true for a NaN). For __half2
// the arithmetic is lane by lane and a comparison is true when it holds in
// both lanes. __CUDA_NO_HALF_OPERATORS__ and __CUDA_NO_HALF2_OPERATORS__,
// defined before <cuda_fp16.h>, leave them out. Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_operators.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_arithmetic.hpp"

#if !defined(__CUDA_NO_HALF_OPERATORS__)
inline __half operator+(const __half& lh, const __half& rh) { return __hadd(lh, rh); }
inline __half operator-(const __half& lh, const __half& rh) { return __hsub(lh, rh); }
inline __half operator*(const __half& lh, const __half& rh) { return __hmul(lh, rh); }
inline __half operator/(const __half& lh, const __half& rh) { return __hdiv(lh, rh); }
inline __half& operator+=(__half& lh, const __half& rh) { return lh = __hadd(lh, rh); }
inline __half& operator-=(__half& lh, const __half& rh) { return lh = __hsub(lh, rh); }
inline __half& operator*=(__half& lh, const __half& rh) { return lh = __hmul(lh, rh); }
inline __half& operator/=(__half& lh, const __half& rh) { return lh = __hdiv(lh, rh); }
inline __half& operator++(__half& h) { return h = __hadd(h, CUDART_ONE_FP16); }
inline __half& operator--(__half& h) { return h = __hsub(h, CUDART_ONE_FP16); }
inline __half operator++(__half& h, int)
{
    const __half old = h;
    ++h;
    return old;
}
inline __half operator--(__half& h, int)
{
    const __half old = h;
    --h;
    return old;
}
inline __half operator+(const __half& h) { return h; }
inline __half operator-(const __half& h) { return __hneg(h); }
inline bool operator==(const __half& lh, const __half& rh) { return __heq(lh, rh); }
inline bool operator!=(const __half& lh, const __half& rh) { return __hneu(lh, rh); }
inline bool operator>(const __half& lh, const __half& rh) { return __hgt(lh, rh); }
inline bool operator<(const __half& lh, const __half& rh) { return __hlt(lh, rh); }
inline bool operator>=(const __half& lh, const __half& rh) { return __hge(lh, rh); }
inline bool operator<=(const __half& lh, const __half& rh) { return __hle(lh, rh); }
#endif

#if !defined(__CUDA_NO_HALF2_OPERATORS__)
inline __half2 operator+(const __half2& lh, const __half2& rh) { return __hadd2(lh, rh); }
inline __half2 operator-(const __half2& lh, const __half2& rh) { return __hsub2(lh, rh); }
inline __half2 operator*(const __half2& lh, const __half2& rh) { return __hmul2(lh, rh); }
inline __half2 operator/(const __half2& lh, const __half2& rh) { return __h2div(lh, rh); }
inline __half2& operator+=(__half2& lh, const __half2& rh) { return lh = __hadd2(lh, rh); }
inline __half2& operator-=(__half2& lh, const __half2& rh) { return lh = __hsub2(lh, rh); }
inline __half2& operator*=(__half2& lh, const __half2& rh) { return lh = __hmul2(lh, rh); }
inline __half2& operator/=(__half2& lh, const __half2& rh) { return lh = __h2div(lh, rh); }
inline __half2& operator++(__half2& h) { return h = __hadd2(h, __half2half2(CUDART_ONE_FP16)); }
inline __half2& operator--(__half2& h) { return h = __hsub2(h, __half2half2(CUDART_ONE_FP16)); }
inline __half2 operator++(__half2& h, int)
{
    const __half2 old = h;
    ++h;
    return old;
}
inline __half2 operator--(__half2& h, int)
{
    const __half2 old = h;
    --h;
    return old;
}
inline __half2 operator+(const __half2& h) { return h; }
inline __half2 operator-(const __half2& h) { return __hneg2(h); }
inline bool operator==(const __half2& lh, const __half2& rh) { return __hbeq2(lh, rh); }
inline bool operator!=(const __half2& lh, const __half2& rh) { return __hbneu2(lh, rh); }
inline bool operator>(const __half2& lh, const __half2& rh) { return __hbgt2(lh, rh); }
inline bool operator<(const __half2& lh, const __half2& rh) { return __hblt2(lh, rh); }
inline bool operator>=(const __half2& lh, const __half2& rh) { return __hbge2(lh, rh); }
inline bool operator<=(const __half2& lh, const __half2& rh) { return __hble2(lh, rh); }
#endif
