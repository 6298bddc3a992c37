// <cuda_runtime.h> on the host backend: the host runtime under the name a
// CUDA program includes. This folder is on the include path of every target
// that links rezirave2::hostrt, ahead of any CUDA toolkit's.
//
// It also gives what nvcc gives a program without an include: the vector
// types and makers, the global min and max and CUDA's math functions, the
// device intrinsics, the atomics, printf (the C library's) and NULL; and the
// qualifiers (__host__, __device__, __global__, __constant__, __shared__,
// __managed__, __forceinline__, __noinline__, __align__(n), __grid_constant__,
// __launch_bounds__(...)). The macros:
//
//   CUDART_VERSION, CUDA_VERSION   12000, the runtime API of CUDA 12.0
//   __CUDACC__, __NVCC__           never defined: they say "compiled by nvcc",
//                                  and NVIDIA-only code tests them
//   __CUDA_ARCH__                  750 (compute capability 7.5), defined by the
//                                  host backend's build step for users'
//                                  sources, never by these headers
//
// NVIDIA's headers must not come first: the host runtime then stops with one
// message. The toolkit's libraries (cuBLAS, cuRAND, cuFFT, thrust, ...) have
// headers of the same names in this folder that stop with a message naming
// them.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
