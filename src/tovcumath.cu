#include "tovcumath.hpp"

#include <cstdio>

namespace zozerar {

// min and max for the two types the module offers them for, compiled into the
// library for host and device, so that every build of the library proves
// that both instantiate under either compiler.
template __host__ __device__ double min<double>(const double&, const double&);
template __host__ __device__ float min<float>(const float&, const float&);
template __host__ __device__ double max<double>(const double&, const double&);
template __host__ __device__ float max<float>(const float&, const float&);

void test_tovcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace zozerar
