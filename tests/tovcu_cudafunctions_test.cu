// cuda_errortrap: silent without a pending error, one line and 1 with one,
// and the error consumed.
#include "tovcu_cudafunctions.hpp"
#include "test_support.hpp"

namespace {

using rezirave2_test::capture_stdout;
using zozerar::cuda_errortrap;

TEST(CudaErrortrap, IsSilentWithoutAPendingError)
{
    // Without a driver every runtime call, the error query included, fails
    // again, so there is never a state without a pending error.
    REZIRAVE2_REQUIRE_GPU();
    cudaGetLastError();
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = cuda_errortrap("nothing"); }), "");
    EXPECT_EQ(result, 0);
}

TEST(CudaErrortrap, ReportsAPendingErrorOnceThenClearsIt)
{
    REZIRAVE2_REQUIRE_GPU();
    // Selecting a device that cannot exist fails on every runtime, with or
    // without a GPU, and leaves the error pending.
    EXPECT_NE(cudaSetDevice(1 << 20), cudaSuccess);
    const std::string text = cudaGetErrorString(cudaPeekAtLastError());
    int first = -1, second = -1;
    EXPECT_EQ(capture_stdout([&] { first = cuda_errortrap("after set device"); }), "after set device :" + text + "\n");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(capture_stdout([&] { second = cuda_errortrap("again"); }), "");
    EXPECT_EQ(second, 0);
}

TEST(CudaErrortrap, PrintsTheStandInsTextForABadDevice)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
    EXPECT_EQ(capture_stdout([] { cuda_errortrap("label"); }), "label :invalid device ordinal\n");
}

TEST(CudaErrortrapWithoutGpu, ReportsTheFailedCallWithTheRuntimesText)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    void* p = nullptr;
    const cudaError_t err = cudaMalloc(&p, 16);
    ASSERT_NE(err, cudaSuccess);
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = cuda_errortrap("no gpu"); }),
              std::string("no gpu :") + cudaGetErrorString(err) + "\n");
    EXPECT_EQ(result, 1);
}

}  // namespace
