// Half precision on the host runtime: what <cuda_fp16.h> gives a CUDA
// program, with CUDA's names, layouts and results (IEEE 754 binary16, every
// operation correctly rounded to nearest even unless its name says otherwise,
// as on a GPU of compute capability 5.3 or later): the types __half, __half2
// and their raw forms, conversions, arithmetic, comparisons, operators, math
// functions, shuffles and atomicAdd. Each header under detail/ states the
// contracts of its part, including what CUDA leaves unspecified.
#pragma once

#if defined(__CUDACC__)
// clang-format off
#error "<rezirave2/hostrt/cuda_fp16.hpp> is the CPU stand-in for half precision; a file compiled by nvcc uses the real <cuda_fp16.h>."
// clang-format on
#endif

#include "cuda_runtime.hpp"

#define REZIRAVE2_HOSTRT_INSIDE 1
#include "detail/half_rounding.hpp"
#include "detail/half_types.hpp"
#include "detail/half_conversions.hpp"
#include "detail/half_arithmetic.hpp"
#include "detail/half_operators.hpp"
#include "detail/half_math.hpp"
#include "detail/half_warp_memory.hpp"
#include "detail/half_float2.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
