// The launch bounds that kernels declare with __launch_bounds__, read back
// from the kernels' addresses (see detail/api.hpp for how they are kept).
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>

namespace zozerar {
namespace hostrt_detail {

// The kernel's maxThreadsPerBlock, or 0 when it declares none that the host
// can see: then its launch is checked against the device's limits only.
unsigned declared_launch_bound(erased_function kernel);

}  // namespace hostrt_detail
}  // namespace zozerar
