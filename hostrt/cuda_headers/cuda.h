// <cuda.h> on the host backend: CUDA_VERSION (12000) and the runtime API, for
// the runtime programs that include it to read the toolkit's version. The
// driver API it declares on a GPU (cuInit, CUresult, CUdeviceptr, contexts,
// modules) is not emulated, so none of it is here: a program that calls it
// fails to compile, and __cuda_cuda_h__ stays undefined.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>
