// The peer benchmark's eight kernels, written once in CUDA's syntax for every
// runtime that runs them: the host backend, HIP-CPU, and nvcc. The runner
// that includes this header has included its runtime and defined
//
//   PEER_SHFL_DOWN(value, delta)   the runtime's full-warp shuffle down
//
// Sizes are those of peer_workloads.hpp.
#pragma once

#include "peer_workloads.hpp"

namespace peer {

__global__ void empty_kf() {}

// One element per thread, over as many blocks as the buffer needs.
__global__ void scale_per_thread_kf(const float* x, float* y, int n, float a)
{
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i];
}

// The same over a fixed grid, each thread striding by the grid's width.
__global__ void scale_grid_stride_kf(const float* x, float* y, int n, float a)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride)
        y[i] = a * x[i];
}

// Each block of kBlockThreads threads sums its elements in shared memory,
// halving the active threads at each level, a barrier between levels.
__global__ void block_reduce_kf(const float* x, float* partial, int n)
{
    __shared__ float sums[kBlockThreads];
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    sums[threadIdx.x] = i < n ? x[i] : 0.0f;
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) sums[threadIdx.x] += sums[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) partial[blockIdx.x] = sums[0];
}

// The same sums by shuffles: each warp reduces its values, then the warps'
// sums, through shared memory. Every warp reduces the warps' sums, not the
// first alone, so that every thread of the block takes part in every
// shuffle: HIP-CPU's shuffle waits for the whole block.
__global__ void warp_reduce_kf(const float* x, float* partial, int n)
{
    __shared__ float warp_sums[kBlockThreads / 32];  // a warp of 32 threads or more
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const unsigned lane = threadIdx.x % warpSize, warp = threadIdx.x / warpSize;
    float v = i < n ? x[i] : 0.0f;
    for (int delta = warpSize / 2; delta > 0; delta /= 2) v += PEER_SHFL_DOWN(v, delta);
    if (lane == 0) warp_sums[warp] = v;
    __syncthreads();
    v = lane < blockDim.x / warpSize ? warp_sums[lane] : 0.0f;
    for (int delta = warpSize / 2; delta > 0; delta /= 2) v += PEER_SHFL_DOWN(v, delta);
    if (threadIdx.x == 0) partial[blockIdx.x] = v;
}

// A grid-stride histogram of bytes: each block counts into its own bins in
// shared memory, then adds them to the grid's.
__global__ void histogram_kf(const unsigned char* bytes, unsigned* bins, int n)
{
    __shared__ unsigned block_bins[kBins];
    for (unsigned b = threadIdx.x; b < kBins; b += blockDim.x) block_bins[b] = 0;
    __syncthreads();
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride)
        atomicAdd(&block_bins[bytes[i]], 1u);
    __syncthreads();
    for (unsigned b = threadIdx.x; b < kBins; b += blockDim.x)
        if (block_bins[b] != 0) atomicAdd(&bins[b], block_bins[b]);
}

// c = a b for row-major n x n matrices, n a multiple of kTile: a block of
// kTile x kTile threads computes one tile of c, staging a tile of a and one
// of b in shared memory at each step.
__global__ void matrix_product_kf(const float* a, const float* b, float* c, int n)
{
    __shared__ float a_tile[kTile][kTile];
    __shared__ float b_tile[kTile][kTile];
    const unsigned tx = threadIdx.x, ty = threadIdx.y;
    const long long row = static_cast<long long>(blockIdx.y) * kTile + ty;
    const long long col = static_cast<long long>(blockIdx.x) * kTile + tx;
    float sum = 0.0f;
    for (int t = 0; t < n; t += kTile) {
        a_tile[ty][tx] = a[row * n + t + tx];
        b_tile[ty][tx] = b[(t + ty) * static_cast<long long>(n) + col];
        __syncthreads();
        for (int k = 0; k < kTile; ++k) sum += a_tile[ty][k] * b_tile[k][tx];
        __syncthreads();
    }
    c[row * n + col] = sum;
}

// Counts its launches, one count per thread: the launch-and-synchronise row.
__global__ void tick_kf(unsigned* counts) { counts[threadIdx.x] += 1; }

}  // namespace peer
