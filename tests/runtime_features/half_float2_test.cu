// The float2 conversions of <cuda_fp16.h>.
#include "test_support.hpp"

#include <cuda_runtime.h>

#include <cuda_fp16.h>

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
namespace {

TEST(HalfConversions, Float2PairsConvertLaneByLane)
{
    const float2 f = __half22float2(__halves2half2(__ushort_as_half(0x3c00), __ushort_as_half(0x8001)));
    EXPECT_EQ(f.x, 1.0f);
    EXPECT_EQ(f.y, -5.9604644775390625e-8f);
    const __half2 h = __float22half2_rn(make_float2(65520.0f, 1.00048828125f));
    EXPECT_EQ(__half_as_ushort(h.x), 0x7c00);
    EXPECT_EQ(__half_as_ushort(h.y), 0x3c00);  // a tie, to even
}

}  // namespace
#endif
