// <device_launch_parameters.h> on the host backend: the built-in indices (threadIdx, blockIdx, blockDim, gridDim,
// warpSize), which come with the host runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
