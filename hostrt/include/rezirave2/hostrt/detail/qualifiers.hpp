// What nvcc gives a CUDA program without an include, beyond the runtime API:
// the version macros and the qualifiers that the host compiler has no use
// for. Included by cuda_runtime.hpp, after api.hpp (which defines __host__,
// __device__, __global__, __constant__, __forceinline__ and
// __launch_bounds__).
//
//   CUDART_VERSION, CUDA_VERSION   12000: the runtime API of CUDA 12.0
//   __CUDACC__, __NVCC__           never defined: they say "compiled by nvcc"
//                                  and select NVIDIA-only code
//   __CUDA_ARCH__                  750 (compute capability 7.5) in users'
//                                  sources, where the host backend's build
//                                  step defines it; never by these headers
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/qualifiers.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

// NULL, and printf: a kernel calls the C library's, so its lines reach stdout
// as the host's own do, not at the next synchronisation as on a GPU.
// <memory> comes before __noinline__ is defined: libstdc++'s shared pointers
// spell the attribute __attribute__((__noinline__)).
#include <cstddef>
#include <cstdio>
#include <memory>

#define CUDART_VERSION 12000
#define CUDA_VERSION 12000

// __align__(n): the declaration is aligned to n bytes.
#define __align__(n) alignas(n)
#define __noinline__ __attribute__((noinline))
// Managed memory is memory that host and device both address; on the host a
// __managed__ variable is an ordinary global.
#define __managed__
// A kernel parameter that the kernel never writes; the host passes it by
// value, as every other.
#define __grid_constant__
// The markers of the toolkit's own declarations, for code that copies them.
#define __device_builtin__
#define __cudart_builtin__
// __restrict__ and __inline__ are the host compiler's own keywords.
