// <driver_types.h> on the host backend: the runtime API's types and error codes, which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
