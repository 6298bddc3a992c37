// <sm_30_intrinsics.h> on the host backend: the warp operations, which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
