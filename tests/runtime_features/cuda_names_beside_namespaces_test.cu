// The global names CUDA gives device code (min, max, the math functions)
// stay unambiguous beside the library's and the standard library's when a
// program brings both namespaces in, on both backends.
#include <rezirave2/tovcumath.hpp>

#include "test_support.hpp"

#include <algorithm>
#include <cmath>

using namespace zozerar;
using namespace std;

namespace {

__global__ void mixed_names_kf(double* out, float x)
{
    out[0] = min(1, 2) + max(3u, 4u) + min(2.5f, x) + max(1.0, 0.5) + min(-1ll, 1ll);
    out[1] = sqrtf(x) + fabsf(-x) + rsqrtf(x) + fabs(-2.0) + sqrt(4.0) + sinpif(x) + expf(0.0f);
}

TEST(CudaNames, StayUnambiguousBesideTheLibrarysAndStdInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    rezirave2_test::DeviceBuffer<double> out(2);
    zozerar::launch<mixed_names_kf>(dim3(1), dim3(1), out.get(), 4.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out.to_host(), (std::vector<double>{1 + 4 + 2.5 + 1 - 1, 2 + 4 + 0.5 + 2 + 2 + 0 + 1}));
}

}  // namespace
