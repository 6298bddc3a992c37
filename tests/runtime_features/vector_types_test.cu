// CUDA's vector types: the sizes and alignments a GPU loads them with, and
// the makers, on both backends.
#include "test_support.hpp"

#include <type_traits>

// CUDA 13 deprecates the 32-byte vector types (long4, double4, ...) for their
// _16a and _32a forms; they keep the layout checked here, which CUDA 12 has.
#if defined(__CUDACC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma nv_diag_suppress 1444
#endif

namespace {

template <typename V, std::size_t size, std::size_t align>
constexpr bool laid_out()
{
    return sizeof(V) == size && alignof(V) == align && std::is_trivially_copyable_v<V>;
}

constexpr std::size_t L = sizeof(long);
static_assert(laid_out<char1, 1, 1>() && laid_out<char2, 2, 2>() && laid_out<char3, 3, 1>() && laid_out<char4, 4, 4>());
static_assert(laid_out<uchar1, 1, 1>() && laid_out<uchar2, 2, 2>() && laid_out<uchar3, 3, 1>() &&
              laid_out<uchar4, 4, 4>());
static_assert(laid_out<short1, 2, 2>() && laid_out<short2, 4, 4>() && laid_out<short3, 6, 2>() &&
              laid_out<short4, 8, 8>());
static_assert(laid_out<ushort1, 2, 2>() && laid_out<ushort2, 4, 4>() && laid_out<ushort3, 6, 2>() &&
              laid_out<ushort4, 8, 8>());
static_assert(laid_out<int1, 4, 4>() && laid_out<int2, 8, 8>() && laid_out<int3, 12, 4>() && laid_out<int4, 16, 16>());
static_assert(laid_out<uint1, 4, 4>() && laid_out<uint2, 8, 8>() && laid_out<uint3, 12, 4>() &&
              laid_out<uint4, 16, 16>());
static_assert(laid_out<long1, L, L>() && laid_out<long2, 2 * L, 2 * L>() && laid_out<long3, 3 * L, L>() &&
              laid_out<long4, 4 * L, 16>());
static_assert(laid_out<ulong1, L, L>() && laid_out<ulong2, 2 * L, 2 * L>() && laid_out<ulong3, 3 * L, L>() &&
              laid_out<ulong4, 4 * L, 16>());
static_assert(laid_out<longlong1, 8, 8>() && laid_out<longlong2, 16, 16>() && laid_out<longlong3, 24, 8>() &&
              laid_out<longlong4, 32, 16>());
static_assert(laid_out<ulonglong1, 8, 8>() && laid_out<ulonglong2, 16, 16>() && laid_out<ulonglong3, 24, 8>() &&
              laid_out<ulonglong4, 32, 16>());
static_assert(laid_out<float1, 4, 4>() && laid_out<float2, 8, 8>() && laid_out<float3, 12, 4>() &&
              laid_out<float4, 16, 16>());
static_assert(laid_out<double1, 8, 8>() && laid_out<double2, 16, 16>() && laid_out<double3, 24, 8>() &&
              laid_out<double4, 32, 16>());
static_assert(std::is_same_v<decltype(char1::x), signed char> && std::is_same_v<decltype(ulong2::y), unsigned long>);

// Each thread makes one vector of each kind from its index and stores its
// members' sum, so a maker that drops or swaps a member shows.
__global__ void makers_kf(double* out)
{
    const int i = static_cast<int>(threadIdx.x);
    const auto c = static_cast<signed char>(i);
    const char4 a = make_char4(c, static_cast<signed char>(2 * c), 3, 4);
    const ushort3 b = make_ushort3(static_cast<unsigned short>(i), 5, 6);
    const int2 d = make_int2(i, -i);
    const ulonglong4 e = make_ulonglong4(1, 2, 3, static_cast<unsigned long long>(i));
    const float3 f = make_float3(0.5f, static_cast<float>(i), 2.0f);
    const double4 g = make_double4(1.0, 2.0, 3.0, static_cast<double>(i) * 0.25);
    const long1 h = make_long1(-7);
    out[i] = (a.x + a.y * 10 + a.z * 100 + a.w * 1000) + (b.x + b.y + b.z) + (d.x * 3 + d.y) +
             static_cast<double>(e.x + e.y * 10 + e.z * 100 + e.w) + (f.x + f.y + f.z) + (g.x + g.y + g.z + g.w) +
             static_cast<double>(h.x);
}

TEST(VectorTypes, MakersKeepEveryMemberInItsPlaceInAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    constexpr int n = 8;
    rezirave2_test::DeviceBuffer<double> out(n);
    zozerar::launch<makers_kf>(dim3(1), dim3(n), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<double> got = out.to_host();
    for (int i = 0; i < n; ++i) {
        const double expected =
            (i + 20 * i + 300 + 4000) + (i + 11) + (2 * i) + (321 + i) + (2.5 + i) + (6.0 + 0.25 * i) - 7;
        EXPECT_EQ(got[static_cast<std::size_t>(i)], expected) << "thread " << i;
    }
}

}  // namespace
