// <sm_20_atomic_functions.h> on the host backend: the atomic operations, which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
