// <vector_functions.h> on the host backend: the vector types' makers
// (make_char1 ... make_double4), which come with the host runtime, so this is
// <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
