// <cuda_fp16.h> on the host backend: the host runtime's half precision under
// the name a CUDA program includes.
#pragma once

#include <rezirave2/hostrt/cuda_fp16.hpp>
