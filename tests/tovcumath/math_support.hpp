// Names and constants shared by the scalar helpers' tests.
#pragma once

#include "tovcumath.hpp"
#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tovcumath_test {

using rezirave2_test::capture_stdout;
using rezirave2_test::identical;
using rezirave2_test::LeakCheck;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;
using rezirave2_test::ulp_distance;
using zozerar::argf;
using zozerar::dabs;
using zozerar::get_azel;
using zozerar::get_azelf;
using zozerar::mod;
using zozerar::truediv;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const float kNaNf = std::numeric_limits<float>::quiet_NaN();
inline const double kHalfPi = zozerar::pi / 2;  // 1.5707963267948968

}  // namespace tovcumath_test
