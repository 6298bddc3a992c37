// What the sources of tovcuarray_dops share: the grid-stride indices of
// their kernels and the GPU scratch arrays of their host sides.
#pragma once

#include "status.hpp"
#include "tovcu_runtime.hpp"

#include <cstddef>

namespace zozerar {
namespace dops_detail {

// Index of the calling GPU thread in the grid, and the grid's thread count.
__device__ inline long long global_thread() { return static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; }
__device__ inline long long grid_threads() { return static_cast<long long>(blockDim.x) * gridDim.x; }

// Allocates n elements of T on the current GPU. On failure reports the
// allocation's error, clears it and returns null.
template <typename T>
T* device_scratch(const char* what, long long n)
{
    T* p = nullptr;
    const cudaError_t err = cudaMalloc(reinterpret_cast<void**>(&p), static_cast<std::size_t>(n) * sizeof(T));
    return status::ok_or_report(what, err) ? p : nullptr;
}

}  // namespace dops_detail
}  // namespace zozerar
