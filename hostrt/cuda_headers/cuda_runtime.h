// <cuda_runtime.h> on the host backend: the host runtime under the name a
// CUDA program includes. This folder is on the include path of every target
// that links rezirave2::hostrt, ahead of any CUDA toolkit's.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
