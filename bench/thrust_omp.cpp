// thrust's OpenMP backend, compiled by the host compiler, for comparison.
// A separate translation unit: thrust brings the CUDA toolkit's own
// declarations, which must not meet the host backend's runtime stand-in.
#include "thrust_omp.hpp"

#include <thrust/extrema.h>
#include <thrust/fill.h>
#include <thrust/reduce.h>
#include <thrust/system/omp/execution_policy.h>

float thrust_omp_sum(const float* p, int n) { return thrust::reduce(thrust::omp::par, p, p + n, 0.0f); }

void thrust_omp_minmax(const float* p, int n, float* lo, float* hi)
{
    const auto mm = thrust::minmax_element(thrust::omp::par, p, p + n);
    *lo = *mm.first;
    *hi = *mm.second;
}

void thrust_omp_fill(float* p, int n, float value) { thrust::fill(thrust::omp::par, p, p + n, value); }
