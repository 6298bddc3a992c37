// The library constants (exact bits, on the host and inside a kernel) and the
// banner executable.
#include "rezirave2.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <sys/wait.h>

namespace {

using namespace zozerar;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;

// Bit patterns of the constants, packed as 64-bit words in a fixed order.
struct ConstantBits {
    __host__ __device__ unsigned long long operator()(int which) const
    {
        switch (which) {
        case 0: return bits(zozerar::nan);
        case 1: return bits(fnan);
        case 2: return bits(inf);
        case 3: return bits(finf);
        case 4: return bits(pi);
        case 5: return bits(pif);
        case 6: return static_cast<unsigned long long>(tovcu_defnblocks);
        case 7: return static_cast<unsigned long long>(tovcu_defnthreads);
        case 8: return static_cast<unsigned long long>(tovcu_defcputhreads);
        }
        return 0;
    }
    __host__ __device__ static unsigned long long bits(double d)
    {
        unsigned long long u;
        memcpy(&u, &d, sizeof u);
        return u;
    }
    __host__ __device__ static unsigned long long bits(float f)
    {
        unsigned int u;
        memcpy(&u, &f, sizeof u);
        return u;
    }
};

const std::vector<unsigned long long> kExpectedBits = {
    0x7FF8000000000000ULL,
    0x7FC00000ULL,
    0x7FF0000000000000ULL,
    0x7F800000ULL,
    0x400921FB54442D19ULL,
    0x40490FDBULL,
    256,
    512,
    8,
};

TEST(Constants, HaveTheirBitPatternsOnTheHost)
{
    const std::vector<int> which = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(run_on_host<unsigned long long>(ConstantBits{}, which), kExpectedBits);
}

TEST(Constants, HaveTheSameBitsInsideAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    const std::vector<int> which = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(run_on_device<unsigned long long>(ConstantBits{}, which), kExpectedBits);
}

// Binding a constant to a reference needs the constant's storage.
__host__ __device__ inline double through_reference(const double& d) { return d; }
__host__ __device__ inline float through_reference(const float& f) { return f; }

struct ConstantsByReference {
    __host__ __device__ double operator()(int which) const
    {
        return which == 0 ? through_reference(zozerar::pi) : static_cast<double>(through_reference(zozerar::pif));
    }
};

TEST(Constants, CanBeBoundToReferencesInsideAKernel)
{
    REZIRAVE2_REQUIRE_GPU();
    const std::vector<int> which = {0, 1};
    EXPECT_EQ(run_on_device<double>(ConstantsByReference{}, which),
              (std::vector<double>{zozerar::pi, static_cast<double>(zozerar::pif)}));
}

TEST(Constants, BehaveAsTheirValues)
{
    EXPECT_NE(zozerar::nan, zozerar::nan);
    EXPECT_NE(fnan, fnan);
    EXPECT_GT(inf, std::numeric_limits<double>::max());
    EXPECT_GT(finf, std::numeric_limits<float>::max());
    char text[64];
    std::snprintf(text, sizeof text, "%1.16f", pi);
    EXPECT_STREQ(text, "3.1415926535897936");
    EXPECT_EQ(pif, 3.14159274f);
}

TEST(Banner, PrintsOneLineAndExitsZero)
{
    FILE* p = popen(REZIRAVE2_BANNER_PATH " some ignored arguments", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int status = pclose(p);
    EXPECT_EQ(out, "REZIRAVE2: Cuda Library Tests.\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
