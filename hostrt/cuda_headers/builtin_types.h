// <builtin_types.h> on the host backend: the runtime's built-in types, which come with the host
// runtime, so this is <cuda_runtime.h>.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
