// <device_functions.h> on the host backend: the device intrinsics, which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
