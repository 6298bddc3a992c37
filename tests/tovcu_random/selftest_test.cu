// The generators' self-tests print their exact lines.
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
