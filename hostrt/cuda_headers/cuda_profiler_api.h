// <cuda_profiler_api.h> on the host backend: cudaProfilerStart and
// cudaProfilerStop, declared with the rest of the host runtime.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
