// The conversions between __half2 and float2 (the runtime's vector type, from
// the façade). Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_float2.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_conversions.hpp"

// Both lanes exactly.
inline float2 __half22float2(const __half2 a) { return make_float2(__half2float(a.x), __half2float(a.y)); }
// Each lane rounded to nearest even.
inline __half2 __float22half2_rn(const float2 a) { return __half2(__float2half_rn(a.x), __float2half_rn(a.y)); }
