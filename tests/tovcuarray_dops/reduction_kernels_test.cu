// The reduction kernels' per-thread results: each thread combines its
// elements one by one in increasing index.
#include "tovcuarray_dops.hpp"
#include "dops_support.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace dops_test;

// ---- the kernels' per-thread results ---------------------------------------

// CUDA 13 gives the host stubs of template kernels internal linkage, so the
// library's template kernels cannot be launched from this file there.
#if defined(REZIRAVE2_BACKEND_CUDA) && CUDART_VERSION >= 13000
#define REZIRAVE2_TEST_NO_TEMPLATE_KERNEL_LAUNCH 1
#else

// Grids whose threads own 1, a few, just under, at and just over a multiple of
// 16 elements, uneven counts across threads, and more threads than elements.
struct KernelShape {
    int blocks, threads, n;
};
const KernelShape kKernelShapes[] = {
    {1, 1, 1},           {1, 1, 15},         {1, 1, 16},
    {1, 1, 17},          {1, 1, 33},         {2, 3, 6 * 16},
    {2, 3, 6 * 16 - 1},  {2, 3, 6 * 16 + 1}, {4, 32, 128 * 31 + 77},
    {10, 3, 101},        {3, 7, 1000},       {25, 6, 1000},
    {10, 64, 64000 + 5}, {4, 64, 100},
};

// Thread g's elements g, g + S, ... below n with S = blocks x threads, in order.
template <typename T, typename F>
void for_thread_elements(const std::vector<T>& v, long long g, long long stride, F f)
{
    for (long long j = g; j < static_cast<long long>(v.size()); j += stride) f(v[static_cast<std::size_t>(j)], j == g);
}

// The buffer holds NaNs and signed zeros at spread positions, so that which
// element a comparison keeps shows in the bits.
template <typename T>
std::vector<T> kernel_input(int n, unsigned seed)
{
    std::vector<T> v = random_values<T>(static_cast<std::size_t>(n), seed);
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (j % 13 == 5) v[j] = std::numeric_limits<T>::quiet_NaN();
        if (j % 11 == 3) v[j] = j % 2 ? T(-0.0) : T(0.0);
    }
    return v;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename T>
void expect_sum_kernel_in_order(const KernelShape& s)
{
    const std::vector<T> v = random_values<T>(static_cast<std::size_t>(s.n), static_cast<unsigned>(s.n));
    const long long stride = static_cast<long long>(s.blocks) * s.threads;
    std::vector<T> want(static_cast<std::size_t>(stride));
    for (long long g = 0; g < stride; ++g) {
        T acc = 0;
        for_thread_elements(v, g, stride, [&](T x, bool) { acc += x; });
        want[static_cast<std::size_t>(g)] = acc;
    }
    DeviceBuffer<T> in(v);
    DeviceBuffer<T> out(std::vector<T>(want.size(), T(-12345)));
    launch(dbuff_sum_kf<T>, dim3(static_cast<unsigned>(s.blocks)), dim3(static_cast<unsigned>(s.threads)),
           static_cast<const T*>(in.get()), s.n, out.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(same_bits(out.to_host(), want));
}

template <typename T>
void expect_minmax_kernel_in_order(const KernelShape& s)
{
    const std::vector<T> v = kernel_input<T>(s.n, static_cast<unsigned>(s.n) + 2);
    const long long stride = static_cast<long long>(s.blocks) * s.threads;
    std::vector<T> want_max(static_cast<std::size_t>(stride), T(-12345));
    std::vector<T> want_min = want_max;  // threads without an element store nothing
    for (long long g = 0; g < stride; ++g) {
        T& mx = want_max[static_cast<std::size_t>(g)];
        T& mn = want_min[static_cast<std::size_t>(g)];
        for_thread_elements(v, g, stride, [&](T x, bool first) {
            if (first) {
                mx = mn = x;
                return;
            }
            if (x > mx) mx = x;
            if (x < mn) mn = x;
        });
    }
    DeviceBuffer<T> in(v);
    DeviceBuffer<T> dmax(std::vector<T>(want_max.size(), T(-12345)));
    DeviceBuffer<T> dmin(std::vector<T>(want_min.size(), T(-12345)));
    launch(dbuff_minmax_kf<T>, dim3(static_cast<unsigned>(s.blocks)), dim3(static_cast<unsigned>(s.threads)),
           static_cast<const T*>(in.get()), s.n, dmax.get(), dmin.get());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(same_bits(dmax.to_host(), want_max)) << "maxima";
    EXPECT_TRUE(same_bits(dmin.to_host(), want_min)) << "minima";
}

#endif

// Each kernel thread's result has the bits of its elements combined one by one
// in increasing index, on the host backend with the twins and without.
TEST(ReductionKernels, PerThreadResultsFollowTheElementOrder)
{
#if defined(REZIRAVE2_TEST_NO_TEMPLATE_KERNEL_LAUNCH)
    GTEST_SKIP() << "the library's template kernels cannot be launched from another file with CUDA 13";
#else
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (const bool twins : {true, false}) {
        if (!twins && !rezirave2_test::host_backend()) continue;
        hostrt::set_host_twins_enabled(twins);
        for (const KernelShape& s : kKernelShapes) {
            SCOPED_TRACE(testing::Message() << s.blocks << "x" << s.threads << " n=" << s.n << " twins " << twins);
            expect_sum_kernel_in_order<float>(s);
            expect_sum_kernel_in_order<double>(s);
            expect_minmax_kernel_in_order<float>(s);
            expect_minmax_kernel_in_order<double>(s);
        }
    }
    hostrt::set_host_twins_enabled(true);
#endif
}

}  // namespace
