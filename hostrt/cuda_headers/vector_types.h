// <vector_types.h> on the host backend: the vector types (char1 ... double4, dim3), which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
