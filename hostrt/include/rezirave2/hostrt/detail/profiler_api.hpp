// cudaProfilerStart and cudaProfilerStop: taken, and nothing is done, since
// no profiler watches the host runtime. They report a sticky kernel fault, as
// every call on the device does.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/profiler_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"

cudaError_t cudaProfilerStart();
cudaError_t cudaProfilerStop();
