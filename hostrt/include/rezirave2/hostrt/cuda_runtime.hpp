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
// The runtime API (with its calls on devices and on kernels), then how a
// launch runs a grid's threads, the atomic operations its threads share
// device memory with, and the shared memory, barriers and warp operations of
// a block.
#include "detail/api.hpp"
#include "detail/device_api.hpp"
#include "detail/function_api.hpp"
#include "detail/atomics.hpp"
#include "detail/block.hpp"
#include "detail/parallel.hpp"
#include "detail/emulator.hpp"
#include "detail/launch.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
