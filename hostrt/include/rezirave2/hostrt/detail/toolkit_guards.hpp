// The host runtime beside a CUDA toolkit's headers. Included first by
// cuda_runtime.hpp.
//
// An NVIDIA runtime header included before the host runtime has already
// defined __host__, __device__, the vector types and the runtime's enums in
// its own way: what follows would be hundreds of redefinitions, so the
// translation unit stops here with one message. NVIDIA's headers are told
// apart by __location__, which their crt/host_defines.h defines (every
// runtime header includes it) and the host runtime never does.
//
// The other way round, a toolkit header that reaches NVIDIA's own
// driver_types.h, vector_types.h, ... by a quoted include from its own folder
// (after the host runtime) finds their include guards defined here and reads
// nothing. The guards are also what programs test to see whether the runtime
// API is present (#ifdef __DRIVER_TYPES_H__, #ifdef __CUDA_RUNTIME_H__). The
// driver API's guard (__cuda_cuda_h__) is not defined: the driver API is not
// emulated.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/toolkit_guards.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#if defined(__location__)
// clang-format off
#error "A CUDA toolkit's runtime header (NVIDIA's <cuda_runtime.h>, <cuda_runtime_api.h>, <driver_types.h>, <vector_types.h>, ...) was included before the host runtime's: the two define the same names. On the host backend put the host runtime's CUDA headers first on the include path (link rezirave2::hostrt, whose folder comes before the toolkit's) and include <cuda_runtime.h> before any toolkit header, or build this file with nvcc against the real runtime."
#include "(compilation stops here)"
// clang-format on
#endif

#define __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_API_H__
#define __HOST_DEFINES_H__
#define __DRIVER_TYPES_H__
#define __VECTOR_TYPES_H__
#define __VECTOR_FUNCTIONS_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__
#define __DEVICE_FUNCTIONS_H__
#define __MATH_FUNCTIONS_H__
#define __DEVICE_ATOMIC_FUNCTIONS_H__
#define __SM_20_ATOMIC_FUNCTIONS_H__
#define __SM_32_ATOMIC_FUNCTIONS_H__
#define __SM_60_ATOMIC_FUNCTIONS_H__
#define __SM_20_INTRINSICS_H__
#define __SM_30_INTRINSICS_H__
#define __SM_32_INTRINSICS_H__
#define __SM_35_INTRINSICS_H__
