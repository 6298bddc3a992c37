// The vocabulary of the complex-number cases (complex_cases.hpp): the
// per-type traits each test file specialises, the comparisons of parts, and
// the typed suite's fixture.
#pragma once

#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace complex_cases {

namespace zc = zozerar::cmp;
using rezirave2_test::capture_stdout;
using rezirave2_test::LeakCheck;
using rezirave2_test::run_on_device;
using rezirave2_test::run_on_host;

// Per type: `make(re, im)` (dtocomp or dtocomp64, from doubles), `tiny` and
// `huge` (their squares underflow to 0 and overflow to +inf), `exp_overflow`
// (exp of it overflows although cosh of it would not) and the self-test.
template <typename C>
struct ComplexTraits;

template <typename C>
using PartOf = decltype(C().re);

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kHalfPi = 1.5707963267948966;      // atan2(1, 0)
const double kPi = 3.141592653589793;           // atan2(0, -1), the double nearest to pi
const double kThreeHalfPi = 4.712388980384691;  // -pi/2 + 2 * zozerar::pi

// Equal as values, NaN equal to NaN; with `signs`, the sign of a zero counts.
template <typename T>
bool same(T a, T b, bool signs = false)
{
    if (a != a || b != b) return a != a && b != b;
    return a == b && (!signs || std::signbit(a) == std::signbit(b));
}

template <typename C>
std::string show(const C& z)
{
    std::ostringstream out;
    out.precision(17);
    out << "(" << z.re << ", " << z.im << ")";
    return out.str();
}

// z has the parts (re, im), each rounded to the type's precision.
template <typename C>
testing::AssertionResult has_parts(const C& z, double re, double im, bool signs = false)
{
    using T = PartOf<C>;
    if (same(z.re, static_cast<T>(re), signs) && same(z.im, static_cast<T>(im), signs))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << show(z) << " instead of " << show(zc::dtocomp(re, im));
}

// Error of z against the exact w, in units in the last place of |w| in the
// type's precision (the normwise measure for complex results).
template <typename C>
long double normwise_ulps(const C& z, std::complex<long double> w)
{
    using T = PartOf<C>;
    const T m = static_cast<T>(std::abs(w));
    const long double spacing = static_cast<long double>(std::nextafter(m, std::numeric_limits<T>::infinity())) - m;
    const long double err = std::max(std::fabs(z.re - w.real()), std::fabs(z.im - w.imag()));
    return err / spacing;
}

// Identical values (NaN and infinities included), or finite values within
// `ulps` of each other normwise.
template <typename C>
bool close(const C& got, const C& want, long double ulps)
{
    if (same(got.re, want.re) && same(got.im, want.im)) return true;
    if (!std::isfinite(want.re) || !std::isfinite(want.im)) return false;
    return normwise_ulps(got, std::complex<long double>(want.re, want.im)) <= ulps;
}

template <typename C>
C make(double re, double im)
{
    return ComplexTraits<C>::make(re, im);
}

template <typename C>
class ComplexType : public testing::Test {
};
TYPED_TEST_SUITE_P(ComplexType);

}  // namespace complex_cases
