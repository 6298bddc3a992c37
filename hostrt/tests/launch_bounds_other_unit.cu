// The other translation unit of launch_bounds_test.cu: a kernel defined
// apart from the launches that use it, and its own instance of a shared one.
#include "support/bounded_kernels.hpp"

namespace rezirave2_test {

__global__ void other_unit_kf(int* ran) { atomicAdd(ran, 1); }

counting_kernel other_unit_instance() { return count_in_both_units_kf<128>; }

}  // namespace rezirave2_test
