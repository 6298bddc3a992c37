// Helpers of the generator and hash tests: bit patterns and the plain
// reference loops the generators are checked against.
#pragma once

#include "tovcu_random.hpp"
#include "random_bounds.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace random_test {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::lines_of;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;
using rezirave2_test::ulp_distance;

inline const float kQuietNan = std::numeric_limits<float>::quiet_NaN();
inline const float kInf = std::numeric_limits<float>::infinity();

inline unsigned bits_of(float f)
{
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// ---- plain references ---------------------------------------------------------

// One 32-bit step with exact 64-bit arithmetic: the mathematical residue of
// s * 25137 + 1 modulo 2^29 (the 32-bit wrap cannot change it, as 2^29 | 2^32).
inline int ref_step32(int s)
{
    long long v = static_cast<long long>(s) * 25137 + 1;
    v %= 536870912;
    if (v < 0) v += 536870912;
    return static_cast<int>(v);
}

// A state below 2^29 scaled by 2^-29 and rounded once to float.
inline float ref_uniform32(int s) { return static_cast<float>(static_cast<double>(s) / 536870912.0); }

// One 64-bit step for states in [0, 2^32 - 1), where the product cannot wrap.
inline long ref_step64(long s) { return (s * 1201633 + 1) % 4294967295L; }

inline std::vector<float> sweep_values()
{
    std::vector<float> v = {
        0.0f, 1e-45f, 1e-38f, 1e-10f, 0.5f, 1.0f, 9999.999f, 10000.0f, 1e7f, 1e20f, std::numeric_limits<float>::max()};
    for (int i = 0; i < 5000; ++i) v.push_back(static_cast<float>(i) * 0.37f + 0.013f * static_cast<float>(i % 7));
    return v;
}

}  // namespace random_test
