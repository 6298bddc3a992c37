// Kernels with launch bounds that two translation units of the host runtime's
// tests share: each counts the threads that ran.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>

namespace rezirave2_test {

// Instantiated in both units: one kernel after linking, with one bound.
template <int Block>
__global__ void __launch_bounds__(Block) count_in_both_units_kf(int* ran)
{
    atomicAdd(ran, 1);
}

// Defined in launch_bounds_other_unit.cu, with a bound of 128.
__global__ void __launch_bounds__(128) other_unit_kf(int* ran);

// count_in_both_units_kf<128> as the other unit instantiates it.
using counting_kernel = void (*)(int*);
counting_kernel other_unit_instance();

}  // namespace rezirave2_test
