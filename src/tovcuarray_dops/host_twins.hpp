// Host twins of the tovcuarray_dops kernels (see REZIRAVE2_HOST_TWIN in the
// host runtime's launch): host functions that write, for a whole grid at once,
// exactly what the kernel's threads would write. Declared here so that each
// kernel's source names its twin beside it; defined in host_twins.cpp, which
// only the host backend compiles.
#pragma once

#include "tovcu_runtime.hpp"

namespace zozerar {
namespace twin_detail {

template <typename T>
void dbuff_sum_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* partial);
template <typename T>
void dbuff_minmax_twin(dim3 blocks, dim3 threads, const T* buffer, int n, T* maxima, T* minima);

template <typename T>
void dbuff_setall_twin(dim3 blocks, dim3 threads, T* buffer, int n, T value);

void dbuff_rand_dpr32_twin(dim3 blocks, dim3 threads, float* buffer, int n, int seed);
void dbuff_rand_dpr32n_twin(dim3 blocks, dim3 threads, float* buffer, int n, int seed);
void dbuff_rand_dpr64_twin(dim3 blocks, dim3 threads, float* buffer, int n, long seed);

}  // namespace twin_detail
}  // namespace zozerar
