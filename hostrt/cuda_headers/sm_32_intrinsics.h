// <sm_32_intrinsics.h> on the host backend: the cache-hinted loads and stores and funnel shifts, which come with the
// host runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
