// A template kernel and a launch written in a header: the header is listed
// with the sources, so it is rewritten too and the source includes that copy.
#pragma once

#include <cuda_runtime.h>

// Multiplies v[0, n) by factor; the factor defaults to 2.
template <typename T>
__global__ void scale_kf(T* v, int n, T factor = T(2))
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) v[i] *= factor;
}

// Doubles v[0, n) on `stream`, in blocks of 128.
template <typename T>
void double_on(cudaStream_t stream, T* v, int n)
{
    scale_kf<<<(n + 127) / 128, 128, 0, stream>>>(v, n);
}
