// The host runtime: a CPU implementation of the CUDA runtime. Device memory is
// host memory, kernels run on the CPU cores (OpenMP), and a block's threads
// share memory, meet at barriers and exchange values in warps as on a GPU.
// CUDA code compiles against it as plain C++; launches are spelt
// zozerar::launch(kernel, blocks, threads, args...) (and launch_on,
// launch_shared), since the triple-chevron syntax is not C++.
//
// Link the CMake target rezirave2::hostrt. Its test controls (injected
// faults, device counts, leak counts, thread orders) are in
// <rezirave2/hostrt/test_controls.hpp>.
#pragma once

#if defined(__CUDACC__)
// clang-format off
#error <rezirave2/hostrt/cuda_runtime.hpp> is the CPU stand-in for the CUDA runtime; a file compiled by nvcc uses the real runtime (<cuda_runtime.h>).
// clang-format on
#endif

#define REZIRAVE2_HOSTRT_INSIDE 1
// First, what stops a translation unit that mixes in NVIDIA's runtime headers.
#include "detail/toolkit_guards.hpp"
// The runtime API (its core, then devices and kernels, streams and events,
// memory, symbols and the profiler), then how a launch runs a grid's threads,
// the atomic operations its threads share device memory with, and the shared
// memory, barriers and warp operations of a block; last, the <<<>>> launch
// and extern __shared__ arrays as the source step rewrites them.
#include "detail/api.hpp"
#include "detail/device_api.hpp"
#include "detail/function_api.hpp"
#include "detail/stream_api.hpp"
#include "detail/memory_api.hpp"
#include "detail/symbol_api.hpp"
#include "detail/profiler_api.hpp"
// What nvcc gives a program without an include: the version macros and
// qualifiers, the math library, the device intrinsics.
#include "detail/qualifiers.hpp"
#include "detail/device_math.hpp"
#include "detail/device_intrinsics.hpp"
#include "detail/atomics.hpp"
#include "detail/scoped_atomics.hpp"
#include "detail/block.hpp"
#include "detail/parallel.hpp"
#include "detail/emulator.hpp"
#include "detail/launch.hpp"
#include "detail/launch_api.hpp"
#include "detail/chevron.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
