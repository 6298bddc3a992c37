// Generators and hashes: known answers, long sequences against plain reference
// loops, the values that round to exactly 1.0, null states, the finite normal
// variate for a zero first uniform, hash symmetry and NaNs, host against
// kernel, and the self-tests' exact output.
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

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::lines_of;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;
using rezirave2_test::ulp_distance;

const float kQuietNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

unsigned bits_of(float f)
{
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// ---- plain references ---------------------------------------------------------

// One 32-bit step with exact 64-bit arithmetic: the mathematical residue of
// s * 25137 + 1 modulo 2^29 (the 32-bit wrap cannot change it, as 2^29 | 2^32).
int ref_step32(int s)
{
    long long v = static_cast<long long>(s) * 25137 + 1;
    v %= 536870912;
    if (v < 0) v += 536870912;
    return static_cast<int>(v);
}

// A state below 2^29 scaled by 2^-29 and rounded once to float.
float ref_uniform32(int s) { return static_cast<float>(static_cast<double>(s) / 536870912.0); }

// One 64-bit step for states in [0, 2^32 - 1), where the product cannot wrap.
long ref_step64(long s) { return (s * 1201633 + 1) % 4294967295L; }

// ---- 32-bit family ---------------------------------------------------------

struct Step32Case {
    int from, to;
};

TEST(Dpr32Nextseed, KnownStepsIncludingNegativeAndExtremeStates)
{
    const Step32Case cases[] = {
        {133, 3343222},      {0, 1},                 {-1, 536845776},  {2147483647, 536845776},
        {-2147483647 - 1, 1}, {-133, 533527692},     {123456789, 219433734}, {-987654321, 391787552},
        {3343222, 286709143}, {536870911, 536845776},
    };
    for (const Step32Case& c : cases) {
        int s = c.from;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    dpr32_nextseed(nullptr);  // must simply return
}

TEST(Dpr32Nextseed, LongSequencesFollowTheReferenceLoop)
{
    for (int seed : {133, 0, -1, 2147483647, -2147483647 - 1, 15}) {
        int s = seed, ref = seed;
        for (int i = 0; i < 1000000; ++i) {
            const float u = dpr32_randf(&s);
            ref = ref_step32(ref);
            ASSERT_EQ(s, ref) << "seed " << seed << ", step " << i + 1;
            ASSERT_EQ(bits_of(u), bits_of(ref_uniform32(ref))) << "seed " << seed << ", step " << i + 1;
            ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
        }
    }
}

TEST(Dpr32Randf, FirstValuesFrom133)
{
    int s = 133;
    EXPECT_NEAR(dpr32_randf(&s), 0.0062f, 5e-5f);
    EXPECT_EQ(s, 3343222);
    EXPECT_NEAR(dpr32_randf(&s), 0.5340f, 5e-5f);
    EXPECT_EQ(s, 286709143);
}

// Predecessor states chosen so that the advanced state sits on either side of
// the point where the float conversion rounds up to 2^29.
TEST(Dpr32Randf, ValuesAroundOneAndZero)
{
    struct Case {
        int from, to;
        float value;
    } cases[] = {
        {312250974, 536870911, 1.0f},
        {506649631, 536870896, 1.0f},            // 2^29 - 16: the smallest state giving 1.0
        {125904206, 536870895, 1.0f - 0x1p-24f},  // just below: 0.99999994
        {156125487, 0, 0.0f},
    };
    for (const Case& c : cases) {
        int s = c.from;
        const float u = dpr32_randf(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
        EXPECT_EQ(bits_of(u), bits_of(c.value)) << "from " << c.from << ": " << u;
    }
}

TEST(Dpr32Family, NullStateStartsFromOneAndLeavesNothing)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
        int one = 1;
        EXPECT_EQ(bits_of(dpr32_randnf(nullptr)), bits_of(dpr32_randnf(&one)));
    }
}

TEST(Dpr32Randnf, FromState133)
{
    int s = 133;
    EXPECT_NEAR(dpr32_randnf(&s), -3.1145f, 5e-5f);
    EXPECT_EQ(s, 286709143);
}

TEST(Dpr32Randnf, ConsumesTwoStatesPerCall)
{
    int s = -77, u = -77;
    for (int i = 0; i < 1000; ++i) {
        dpr32_randnf(&s);
        dpr32_randf(&u);
        dpr32_randf(&u);
        ASSERT_EQ(s, u) << "call " << i + 1;
    }
}

// A first uniform of exactly 0 would give log(0); it is taken as 2^-29. From
// 156125487 the states are 0 and then 1, so u2 = 2^-29 and the cosine is 1:
// the variate is sqrt(-2 ln 2^-29) = sqrt(58 ln 2).
TEST(Dpr32Randnf, ZeroFirstUniformGivesTheLargestFiniteVariate)
{
    int s = 156125487;
    const float v = dpr32_randnf(&s);
    EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_EQ(s, 1) << "the state still advances two steps";
    EXPECT_NEAR(v, std::sqrt(58.0 * std::log(2.0)), 2e-6);
}

TEST(Dpr32Randnf, FirstUniformOfOneGivesZero)
{
    int s = 312250974;  // advances to 2^29 - 1, whose uniform is 1.0
    EXPECT_EQ(dpr32_randnf(&s), 0.0f);
}

TEST(Dpr32Randnf, LongRunIsFiniteWithUnitMoments)
{
    int s = 20240601;
    double sum = 0, sum2 = 0;
    const int n = 400000;
    for (int i = 0; i < n; ++i) {
        const float v = dpr32_randnf(&s);
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 6.3406f);
        sum += v;
        sum2 += static_cast<double>(v) * v;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.01);
}

// ---- 64-bit family ---------------------------------------------------------

struct Step64Case {
    long from, to;
};

TEST(Dpr64Nextseed, KnownStepsIncludingWrappingProducts)
{
    // The expected values reduce the product wrapped to 64 bits, not the exact one.
    const Step64Case cases[] = {
        {133, 159817190},
        {0, 1},
        {-1, 4293765663},
        {-133, 4135150107},
        {4294967294, 4293765663},
        {1099511640121, 2256875549},
        {-1125899906842631, 2818287321},
        {7676767676767676767, 52483127},
        {std::numeric_limits<long>::max(), 2146282016},
        {std::numeric_limits<long>::min(), 2147483648},
    };
    for (const Step64Case& c : cases) {
        long s = c.from;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    dpr64_nextseed(nullptr);
}

TEST(Dpr64Nextseed, LongSequencesFollowTheReferenceLoop)
{
    for (long seed : {133L, 0L, -1L, std::numeric_limits<long>::max(), std::numeric_limits<long>::min()}) {
        long s = seed;
        dpr64_nextseed(&s);
        long ref = s;  // from here on every state is below the modulus
        for (int i = 0; i < 1000000; ++i) {
            long d = s;
            const double ud = dpr64_randd(&d);
            const float uf = dpr64_randf(&s);
            ref = ref_step64(ref);
            ASSERT_EQ(s, ref) << "seed " << seed << ", step " << i + 2;
            ASSERT_EQ(d, ref);
            ASSERT_EQ(ud, static_cast<double>(ref) / 4294967294.0);
            ASSERT_EQ(bits_of(uf), bits_of(static_cast<float>(static_cast<double>(ref) / 4294967296.0)));
        }
    }
}

TEST(Dpr64Rand, FirstValuesFrom133)
{
    long a = 133, b = 133;
    EXPECT_NEAR(dpr64_randd(&a), 0.0372, 5e-5);
    EXPECT_NEAR(dpr64_randf(&b), 0.0372f, 5e-5f);
    EXPECT_EQ(a, 159817190);
    EXPECT_EQ(b, 159817190);
}

TEST(Dpr64Rand, ValuesAroundOne)
{
    struct Case {
        long from, to;
        double d;
        float f;
    } cases[] = {
        {2600589181, 4294967294, 1.0, 1.0f},                                    // the largest state
        {3228950374, 4294967168, 4294967168.0 / 4294967294.0, 1.0f},             // smallest float 1.0
        {2381761317, 4294967167, 4294967167.0 / 4294967294.0, 1.0f - 0x1p-24f},  // just below
        {3447778238, 0, 0.0, 0.0f},
    };
    for (const Case& c : cases) {
        long a = c.from, b = c.from;
        EXPECT_EQ(dpr64_randd(&a), c.d) << "from " << c.from;
        EXPECT_EQ(bits_of(dpr64_randf(&b)), bits_of(c.f)) << "from " << c.from;
        EXPECT_EQ(a, c.to);
        EXPECT_EQ(b, c.to);
    }
}

TEST(Dpr64Rand, NullStateStartsFromZero)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
    }
}

// ---- hashes -----------------------------------------------------------------

TEST(Hashes, KnownHostValues)
{
    struct Case {
        float x, y, z, w;
        unsigned h1, h3, h4;  // fhash1d_su(x), fhash3d_su(x, y, z), fhash4d_su(x, y, z, w)
    };
    // Computed independently with single-precision arithmetic, unfused.
    const Case cases[] = {
        {0, 0, 0, 0, 0x3f24a8c1, 0x3d86594b, 0x3f758106},
        {1, 2, 3, 4, 0x3f553261, 0x3f0dab9f, 0x3f523a2a},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits_of(fhash1d_su(c.x)), c.h1) << c.x;
        EXPECT_EQ(bits_of(fhash3d_su(c.x, c.y, c.z)), c.h3);
        EXPECT_EQ(bits_of(fhash4d_su(c.x, c.y, c.z, c.w)), c.h4);
    }
    EXPECT_NEAR(fhash1d_su(0), 0.6432f, 5e-5f);
    EXPECT_NEAR(fhash1d_su(1), 0.8328f, 5e-5f);
    EXPECT_NEAR(fhash3d_su(0, 0, 0), 0.0656f, 5e-5f);

    struct One {
        float x;
        unsigned h;
    } ones[] = {
        {0.5f, 0x3f4ea4a9},   {2.75f, 0x3e8631f9}, {123.456f, 0x3e401a37}, {9999.0f, 0x3f4d013b},
        {10000.0f, 0x3f24a8c1}, {3.4e38f, 0x3e521ff3}, {1e-40f, 0x3f24a8c1},
    };
    for (const One& o : ones) EXPECT_EQ(bits_of(fhash1d_su(o.x)), o.h) << o.x;
    EXPECT_EQ(bits_of(fhash3d_su(0.25f, -7.5f, 100.0f)), 0x3f50e560u);
    EXPECT_EQ(bits_of(fhash4d_su(-0.5f, 8.25f, -300.0f, 1e4f)), 0x3ed5cfabu);
}

std::vector<float> sweep_values()
{
    std::vector<float> v = {0.0f, 1e-45f, 1e-38f, 1e-10f, 0.5f, 1.0f, 9999.999f, 10000.0f, 1e7f, 1e20f,
                            std::numeric_limits<float>::max()};
    for (int i = 0; i < 5000; ++i) v.push_back(static_cast<float>(i) * 0.37f + 0.013f * static_cast<float>(i % 7));
    return v;
}

TEST(Hashes, InnermostCoordinateCountsByMagnitudeAndResultsStayInUnitInterval)
{
    for (float x : sweep_values()) {
        const float h = fhash1d_su(x);
        EXPECT_EQ(bits_of(h), bits_of(fhash1d_su(-x))) << x;
        EXPECT_TRUE(h >= 0.0f && h < 1.0f) << x << " -> " << h;
        // Only the innermost coordinate enters through its magnitude alone.
        const float h3 = fhash3d_su(x, -x, 0.5f * x);
        EXPECT_EQ(bits_of(h3), bits_of(fhash3d_su(x, -x, -0.5f * x))) << x;
        EXPECT_TRUE(h3 >= 0.0f && h3 < 1.0f) << x;
        const float h4 = fhash4d_su(x, 1.0f, -x, 0.25f * x);
        EXPECT_EQ(bits_of(h4), bits_of(fhash4d_su(x, 1.0f, -x, -0.25f * x))) << x;
        EXPECT_TRUE(h4 >= 0.0f && h4 < 1.0f) << x;
    }
    EXPECT_EQ(bits_of(fhash1d_su(-0.0f)), bits_of(fhash1d_su(0.0f)));
}

TEST(Hashes, NanForInfiniteOrNanCoordinates)
{
    for (float bad : {kInf, -kInf, kQuietNan}) {
        EXPECT_TRUE(std::isnan(fhash1d_su(bad))) << bad;
        EXPECT_TRUE(std::isnan(fhash3d_su(bad, 1, 2)));
        EXPECT_TRUE(std::isnan(fhash3d_su(1, bad, 2)));
        EXPECT_TRUE(std::isnan(fhash3d_su(1, 2, bad)));
        EXPECT_TRUE(std::isnan(fhash4d_su(1, 2, 3, bad)));
        EXPECT_TRUE(std::isnan(fhash4d_su(bad, 1, 2, 3)));
    }
}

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
    const std::vector<int> seeds = {133,        0,          -1,        1,         15,        156125487,
                                    312250974,  506649631,  125904206, 2147483647, -2147483647 - 1, -987654321,
                                    123456789,  536870911,  3343222,   -133};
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
        EXPECT_LE(ulp_distance(dev[i].normal, host[i].normal), kNormalVariateUlps) << dev[i].normal << " vs " << host[i].normal;
        EXPECT_LE(ulp_distance(dev[i].null_n, host[i].null_n), kNormalVariateUlps);
    }
}

TEST(RandomOnDevice, HostAndKernelAgreeExactlyOnDpr64StatesAndUniforms)
{
    REZIRAVE2_REQUIRE_GPU();
    const std::vector<long> seeds = {133,        0,          -1,         4294967294, 2600589181, 3228950374,
                                     2381761317, 3447778238, 7676767676767676767, std::numeric_limits<long>::max(),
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
    std::vector<Coords> inputs = {{0, 0, 0, 0},          {1, 2, 3, 4},          {-1, -2, -3, -4},
                                  {0.25f, -7.5f, 100, 1e4f}, {kInf, 0, 0, 0},      {0, 0, kQuietNan, 0},
                                  {3.4e38f, 1e-40f, 5, 6}};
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

// ---- self-tests ---------------------------------------------------------------

// Expected output, computed independently of the library.
const char* const kDprg32Lines[] = {
    "Tests for dprg:",
    "dpr32_randf test",
    "seed: 3343222 rand: 0.0062",
    "seed: 286709143 rand: 0.5340",
    "seed: 52604904 rand: 0.0980",
    "seed: 16415593 rand: 0.0306",
    "seed: 321900826 rand: 0.5996",
    "seed: 439548411 rand: 0.8187",
    "seed: 125038348 rand: 0.2329",
    "seed: 246634829 rand: 0.4594",
    "seed: 411275710 rand: 0.7661",
    "seed: 251240799 rand: 0.4680",
    "",
    "",
    "dpr32_randnf test",
    "seed: 286709143 rand: -3.1145",
    "seed: 16415593 rand: 2.1158",
    "seed: 439548411 rand: 0.4233",
    "seed: 246634829 rand: -1.6519",
    "seed: 251240799 rand: -0.7153",
    "seed: 221174321 rand: -1.1152",
    "seed: 205982659 rand: -0.6643",
    "seed: 455163413 rand: 0.8041",
    "seed: 463960359 rand: 0.9556",
    "seed: 367969529 rand: -0.6747",
};

const char* const kDprg64Values[] = {
    "seed: 159817190 rand: 0.0372",  "seed: 736809936 rand: 0.1716",  "seed: 1985699599 rand: 0.4623",
    "seed: 200606033 rand: 0.0467",  "seed: 4084787310 rand: 0.9511", "seed: 2050899676 rand: 0.4775",
    "seed: 2266303679 rand: 0.5277", "seed: 2620607403 rand: 0.6102", "seed: 2739304525 rand: 0.6378",
    "seed: 1549205096 rand: 0.3607",
};

TEST(SelfTests, Dprg32PrintsItsTwentyFiveLines)
{
    const std::string out = capture_stdout([] { test_dprg32(); });
    const std::vector<std::string> want(std::begin(kDprg32Lines), std::end(kDprg32Lines));
    EXPECT_EQ(lines_of(out), want);
    EXPECT_EQ(out.back(), '\n');
}

TEST(SelfTests, Dprg64PrintsItsTwentyFiveLines)
{
    // randd and randf agree to four decimals on every line of this run.
    std::vector<std::string> want = {"Tests for dprg:", "dpr64_randd test"};
    want.insert(want.end(), std::begin(kDprg64Values), std::end(kDprg64Values));
    want.insert(want.end(), {"", "", "dpr64_randf test"});
    want.insert(want.end(), std::begin(kDprg64Values), std::end(kDprg64Values));
    const std::string out = capture_stdout([] { test_dprg64(); });
    EXPECT_EQ(lines_of(out), want);
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
