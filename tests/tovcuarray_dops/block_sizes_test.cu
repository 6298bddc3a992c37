// The module's kernels take their block size from the caller, so each must
// accept blocks of 1,024 threads: a register budget or launch bounds that
// leave less would make a GPU refuse launches that the API allows.
#include "tovcuarray_dops.hpp"
#include "test_support.hpp"

#include <vector>

namespace {

// CUDA 13 gives the host stubs of template kernels internal linkage, so the
// library's template kernels cannot be named from this file there.
#if defined(REZIRAVE2_BACKEND_CUDA) && CUDART_VERSION >= 13000
#define REZIRAVE2_TEST_NO_TEMPLATE_KERNELS 1
#endif

TEST(DopsKernels, AcceptBlocksOf1024Threads)
{
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
    GTEST_SKIP() << "the host backend has no register file: every block size runs there";
#else
    REZIRAVE2_REQUIRE_GPU();
    struct Kernel {
        const char* name;
        const void* function;
    };
    std::vector<Kernel> kernels = {
        {"dbuff_rand_dpr32_seed_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr32_seed_kf)},
        {"dbuff_rand_dpr32n_seed_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr32n_seed_kf)},
        {"dbuff_rand_dpr64_seed_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr64_seed_kf)},
        {"dbuff_rand_dpr32_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr32_kf)},
        {"dbuff_rand_dpr32n_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr32n_kf)},
        {"dbuff_rand_dpr64_kf", reinterpret_cast<const void*>(zozerar::dbuff_rand_dpr64_kf)},
    };
#if !defined(REZIRAVE2_TEST_NO_TEMPLATE_KERNELS)
    kernels.insert(kernels.end(),
                   {
                       {"dbuff_sum_kf<float>", reinterpret_cast<const void*>(zozerar::dbuff_sum_kf<float>)},
                       {"dbuff_sum_kf<double>", reinterpret_cast<const void*>(zozerar::dbuff_sum_kf<double>)},
                       {"dbuff_minmax_kf<float>", reinterpret_cast<const void*>(zozerar::dbuff_minmax_kf<float>)},
                       {"dbuff_minmax_kf<double>", reinterpret_cast<const void*>(zozerar::dbuff_minmax_kf<double>)},
                       {"dbuff_setall_kf<float>", reinterpret_cast<const void*>(zozerar::dbuff_setall_kf<float>)},
                       {"dbuff_setall_kf<double>", reinterpret_cast<const void*>(zozerar::dbuff_setall_kf<double>)},
                       {"dbuff_setall_kf<int>", reinterpret_cast<const void*>(zozerar::dbuff_setall_kf<int>)},
                   });
#endif
    for (const Kernel& k : kernels) {
        cudaFuncAttributes attr{};
        ASSERT_EQ(cudaFuncGetAttributes(&attr, k.function), cudaSuccess) << k.name;
        EXPECT_GE(attr.maxThreadsPerBlock, 1024) << k.name << ": " << attr.numRegs << " registers a thread";
    }
#endif
}

}  // namespace
