// The consumer's kernel, in a header of its own that the target lists.
#pragma once

__global__ void add_one_kf(int* v, int n)
{
    extern __shared__ int staged[];
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    staged[threadIdx.x] = i < n ? v[i] : 0;
    __syncthreads();
    if (i < n) v[i] = staged[threadIdx.x] + 1;
}
