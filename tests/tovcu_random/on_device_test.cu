// Generators and hashes inside a kernel, against the host.
#include "random_support.hpp"
#include "tovcu_random.hpp"
#include "random_bounds.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace random_test;

// ---- host against kernel -------------------------------------------------------

struct Out32 {
    int step;       // state after dpr32_nextseed
    int after_u;    // state after dpr32_randf
    float u;        // dpr32_randf
    int after_n;    // state after dpr32_randnf
    float normal;   // dpr32_randnf
    int after_run;  // state after 1000 dpr32_randf calls
    float last;     // the last of them
    float null_u, null_n;
};

struct Generators32 {
    __host__ __device__ Out32 operator()(int seed) const
    {
        Out32 o;
        o.step = seed;
        dpr32_nextseed(&o.step);
        o.after_u = seed;
        o.u = dpr32_randf(&o.after_u);
        o.after_n = seed;
        o.normal = dpr32_randnf(&o.after_n);
        o.after_run = seed;
        o.last = 0;
        for (int i = 0; i < 1000; ++i) o.last = dpr32_randf(&o.after_run);
        o.null_u = dpr32_randf(nullptr);
        o.null_n = dpr32_randnf(nullptr);
        return o;
    }
};

struct Out64 {
    long step, after_d, after_f, after_run;
    double d, last;
    float f, null_f;
    double null_d;
};

struct Generators64 {
    __host__ __device__ Out64 operator()(long seed) const
    {
        Out64 o;
        o.step = seed;
        dpr64_nextseed(&o.step);
        o.after_d = seed;
        o.d = dpr64_randd(&o.after_d);
        o.after_f = seed;
        o.f = dpr64_randf(&o.after_f);
        o.after_run = seed;
        o.last = 0;
        for (int i = 0; i < 1000; ++i) o.last = dpr64_randd(&o.after_run);
        o.null_d = dpr64_randd(nullptr);
        o.null_f = dpr64_randf(nullptr);
        return o;
    }
};

struct Coords {
    float x, y, z, w;
};

struct HashOut {
    float h1, h3, h4;
};

struct Hashes {
    __host__ __device__ HashOut operator()(Coords c) const
    {
        return HashOut{fhash1d_su(c.x), fhash3d_su(c.x, c.y, c.z), fhash4d_su(c.x, c.y, c.z, c.w)};
    }
};

// The hashes as a GPU computes them: the device compiler contracts the two
// forms x*y + z of the hashes, step 3 of the one-dimensional hash and the
// (1000 h) h + coordinate that feeds each next coordinate, into one rounding
// (fma.rn.f32 in the kernel's code; the other steps are an addition followed
// by a product, which cannot fuse). fmodf is exact on both sides and the
// division by 10000 is IEEE-rounded (-prec-div), so this emulation gives the
// device's bits exactly. No ulp bound against the unfused host result would
// do: each fmod of a product of magnitude up to 10^8 by 10^4 magnifies a
// difference of one rounding into the leading digits of the next step.
float fused_hash1d(float x)
{
    float a = (x > 0.0f ? 1.0f : 0.0f) * x - (x < 0.0f ? 1.0f : 0.0f) * x;
    a = std::fmod(a, 10000.0f);
    a = std::fmod(std::fma(3678.453f + a, a, 7890.453f), 10000.0f);
    a = std::fmod((8927.214f + a) * a, 10000.0f);
    a = std::fmod((3656.234f + a) * a, 10000.0f);
    return a / 10000.0f;
}

HashOut fused_hashes(Coords c)
{
    auto next = [](float h, float coord) { return fused_hash1d(std::fma(1000.0f * h, h, coord)); };
    const float h3 = next(next(fused_hash1d(c.z), c.y), c.x);
    const float h4 = next(next(next(fused_hash1d(c.w), c.z), c.y), c.x);
    return HashOut{fused_hash1d(c.x), h3, h4};
}

using random_bounds::kNormalVariateUlps;

TEST(RandomOnDevice, HostAndKernelAgreeExactlyOnDpr32StatesAndUniforms)
{
    REZIRAVE2_REQUIRE_GPU();
    const std::vector<int> seeds = {133,
                                    0,
                                    -1,
                                    1,
                                    15,
                                    156125487,
                                    312250974,
                                    506649631,
                                    125904206,
                                    2147483647,
                                    -2147483647 - 1,
                                    -987654321,
                                    123456789,
                                    536870911,
                                    3343222,
                                    -133};
    const auto dev = run_on_device<Out32>(Generators32{}, seeds);
    const auto host = run_on_host<Out32>(Generators32{}, seeds);
    ASSERT_EQ(dev.size(), host.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(seeds[i]);
        EXPECT_EQ(dev[i].step, host[i].step);
        EXPECT_EQ(dev[i].after_u, host[i].after_u);
        EXPECT_EQ(bits_of(dev[i].u), bits_of(host[i].u));
        EXPECT_EQ(dev[i].after_n, host[i].after_n);
        EXPECT_EQ(dev[i].after_run, host[i].after_run);
        EXPECT_EQ(bits_of(dev[i].last), bits_of(host[i].last));
        EXPECT_EQ(bits_of(dev[i].null_u), bits_of(host[i].null_u));
        EXPECT_TRUE(std::isfinite(dev[i].normal));
        EXPECT_LE(ulp_distance(dev[i].normal, host[i].normal), kNormalVariateUlps)
            << dev[i].normal << " vs " << host[i].normal;
        EXPECT_LE(ulp_distance(dev[i].null_n, host[i].null_n), kNormalVariateUlps);
    }
}

TEST(RandomOnDevice, HostAndKernelAgreeExactlyOnDpr64StatesAndUniforms)
{
    REZIRAVE2_REQUIRE_GPU();
    const std::vector<long> seeds = {133,
                                     0,
                                     -1,
                                     4294967294,
                                     2600589181,
                                     3228950374,
                                     2381761317,
                                     3447778238,
                                     7676767676767676767,
                                     std::numeric_limits<long>::max(),
                                     std::numeric_limits<long>::min()};
    const auto dev = run_on_device<Out64>(Generators64{}, seeds);
    const auto host = run_on_host<Out64>(Generators64{}, seeds);
    ASSERT_EQ(dev.size(), host.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(seeds[i]);
        EXPECT_EQ(dev[i].step, host[i].step);
        EXPECT_EQ(dev[i].after_d, host[i].after_d);
        EXPECT_EQ(dev[i].after_f, host[i].after_f);
        EXPECT_EQ(dev[i].after_run, host[i].after_run);
        EXPECT_EQ(dev[i].d, host[i].d);
        EXPECT_EQ(dev[i].last, host[i].last);
        EXPECT_EQ(bits_of(dev[i].f), bits_of(host[i].f));
        EXPECT_EQ(dev[i].null_d, host[i].null_d);
        EXPECT_EQ(bits_of(dev[i].null_f), bits_of(host[i].null_f));
    }
}

TEST(RandomOnDevice, HostAndKernelAgreeOnHashes)
{
    REZIRAVE2_REQUIRE_GPU();
    std::vector<Coords> inputs = {
        {0, 0, 0, 0},    {1, 2, 3, 4},         {-1, -2, -3, -4},       {0.25f, -7.5f, 100, 1e4f},
        {kInf, 0, 0, 0}, {0, 0, kQuietNan, 0}, {3.4e38f, 1e-40f, 5, 6}};
    for (float x : sweep_values()) inputs.push_back(Coords{x, 0.5f * x, -x, 2.0f});
    const auto dev = run_on_device<HashOut>(Hashes{}, inputs);
    ASSERT_EQ(dev.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The host backend runs kernels with the host's own rounding.
        const HashOut want = rezirave2_test::host_backend() ? Hashes{}(inputs[i]) : fused_hashes(inputs[i]);
        SCOPED_TRACE(testing::Message() << "input " << i << " x = " << inputs[i].x);
        EXPECT_TRUE(rezirave2_test::identical(dev[i].h1, want.h1)) << dev[i].h1 << " vs " << want.h1;
        EXPECT_TRUE(rezirave2_test::identical(dev[i].h3, want.h3)) << dev[i].h3 << " vs " << want.h3;
        EXPECT_TRUE(rezirave2_test::identical(dev[i].h4, want.h4)) << dev[i].h4 << " vs " << want.h4;
    }
}

}  // namespace
