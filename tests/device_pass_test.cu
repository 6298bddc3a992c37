// The library's headers in a source compiled with __CUDA_ARCH__ defined, as
// the host backend's source step compiles users' sources: the host backend
// runs every function as host code, so the headers must still take their
// host branches (a cuarray's block released with delete[], a curarray's
// destructor releasing its mirror) and give the host compiler no pragma that
// only a GPU compiler knows (the build makes an unknown pragma an error). Under nvcc __CUDA_ARCH__ is the compiler's
// own, and the same checks hold for the host pass.
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
#define __CUDA_ARCH__ 750
#endif

#include <rezirave2/tovcuarray.hpp>
#include <rezirave2/tovcuarray_dops.hpp>
#include <rezirave2/tovcurarray.hpp>
#include "test_support.hpp"

namespace {

using rezirave2_test::LeakCheck;

TEST(DevicePass, CuarrayReleasesItsHostBlock)
{
    EXPECT_EQ(REZIRAVE2_DEVICE_PASS, 0) << "host code compiled as the device pass";
    zozerar::cuarray<double> array;
    array.resize(1000);
    ASSERT_EQ(array.length, 1000);
    array.data[999] = 1.5;
    array.resize(0);  // delete[] of the new[] block: a mismatched free shows under AddressSanitizer
    EXPECT_EQ(array.data, nullptr);
    zozerar::cuarray<int> destroyed;
    destroyed.resize(16);
}

TEST(DevicePass, CurarrayDestructorReleasesItsMirror)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    {
        zozerar::curarray<float> ragged;
        ASSERT_EQ(zozerar::curarray_resize(&ragged, 3), zozerar::curarray_done);
        ASSERT_EQ(zozerar::curarray_resize_sub(&ragged, 1, 8), zozerar::curarray_done);
        ASSERT_EQ(zozerar::curarray_device_new(&ragged), zozerar::curarray_done);
        EXPECT_NE(ragged.devptr, nullptr);
    }  // the host branch of the destructor frees the mirror, or LeakCheck reports it
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
