// Host and kernel agreement of records of results, for the tests of the
// small vector and matrix types: the allowances by which a kernel's result may
// differ from the host's, derived from the form of each computation, and the
// runs that compare the two.
#pragma once

#include "test_support.hpp"
#include "vect_checks.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace rezirave2_test {

// ---- host and kernel agreement ---------------------------------------------
// The host backend evaluates every expression as written (no contraction);
// the device contracts a product feeding an addition into one fused
// multiply-add, either in the compiler or in the assembler, and takes sine and
// cosine from its own math library. Results with neither are compared bit for
// bit; the others within an allowance derived from the form of the
// computation, never from what one GPU happens to return.

// Unit roundoff of T and gamma_k = k u / (1 - k u): a value that went through
// k roundings, fused or not, lies within gamma_k of its exact value relative
// to the magnitude it was computed from.
template <typename T>
constexpr double unit_roundoff = std::numeric_limits<T>::epsilon() / 2;

template <typename T>
double gamma_of(int k)
{
    const double ku = k * unit_roundoff<T>;
    return ku / (1 - ku);
}

// A sum of terms (products or single values) evaluated in any order, with or
// without fused multiply-adds, after at most k roundings per term: each side
// lies within gamma_k * sum|terms| of the exact sum, so they differ by at most
// twice that. Summing the magnitudes keeps the bound right under cancellation.
template <typename T>
double sum_allowance(int k, double magnitude)
{
    return 2 * gamma_of<T>(k) * magnitude;
}

// The same for a list of n terms: n - 1 additions and one product each at
// most, hence k = n.
template <typename T>
double terms_allowance(std::initializer_list<double> terms)
{
    double magnitude = 0;
    for (double t : terms) magnitude += std::fabs(t);
    return sum_allowance<T>(static_cast<int>(terms.size()), magnitude);
}

// A value known relatively to within gamma_k on each side.
template <typename T>
double relative_allowance(int k, double value)
{
    return 2 * gamma_of<T>(k) * std::fabs(value);
}

// q = x / d, or x * (1 / d), with x within ex and d within ed of their exact
// values on each side, the quotient adding `roundings` roundings. x and d are
// the host's values. 0 (identical results demanded) when d is too close to
// zero for a bound: the tests keep such determinants exactly computable.
template <typename T>
double quotient_allowance(double x, double ex, double d, double ed, int roundings)
{
    const double dlo = std::fabs(d) - ed;  // the exact determinant is at least this
    if (!(dlo - ed > 0) || !std::isfinite(x)) return 0;
    const double xhi = std::fabs(x) + ex;
    // |(x+e1)/(d+e2) - x/d| <= (|e1| |d| + |x| |e2|) / (|d| (|d| - |e2|)), plus
    // the quotient's own roundings.
    const double each = (ex * (dlo + 2 * ed) + xhi * ed) / (dlo * (dlo - ed)) +
                        gamma_of<T>(roundings) * xhi / (dlo - ed) * (1 + gamma_of<T>(roundings));
    return 2 * each;
}

// A device math-library result documented within `device_ulps` of the exact
// value, against the host's libm within one ulp: device_ulps + 1 ulps, each
// measured in the binade above |host| so that results on either side of a
// power of two are covered. 0 for a zero host value: the functions return
// zeros exactly, signs included.
template <typename T>
double math_allowance(int device_ulps, double host)
{
    if (host == 0 || !std::isfinite(host)) return 0;
    int e = 0;
    std::frexp(std::fabs(host), &e);  // |host| < 2^e
    const double spacing = std::ldexp(1.0, e - std::numeric_limits<T>::digits + 1);
    return (device_ulps + 1) * spacing;
}

// Host and kernel results of one record, element by element, against a
// record of allowances of the same layout: an allowance of 0 (or one that is
// not a positive finite number) demands identical values, the same bits with
// the sign of zero, NaN matching NaN; a positive one lets finite values
// differ by at most that much. Infinities and NaNs must always be identical.
template <typename T, typename R>
void expect_agree_within(const R& host, const R& device, const R& allowed, const std::string& label)
{
    static_assert(std::is_trivially_copyable_v<R> && sizeof(R) % sizeof(T) == 0);
    constexpr std::size_t n = sizeof(R) / sizeof(T);
    T h[n], d[n], a[n];
    std::memcpy(h, &host, sizeof h);
    std::memcpy(d, &device, sizeof d);
    std::memcpy(a, &allowed, sizeof a);
    for (std::size_t k = 0; k < n; ++k) {
        const bool bounded = a[k] > 0 && std::isfinite(a[k]) && std::isfinite(h[k]) && std::isfinite(d[k]);
        if (bounded) {
            EXPECT_LE(std::fabs(static_cast<double>(h[k]) - static_cast<double>(d[k])), static_cast<double>(a[k]))
                << label << ", element " << k << ": host " << text(h[k]) << ", device " << text(d[k]);
        } else {
            EXPECT_TRUE(identical(h[k], d[k]))
                << label << ", element " << k << " (exact): host " << text(h[k]) << ", device " << text(d[k]);
        }
    }
}

// f on every case on the host and in a kernel; each pair of records compared
// with expect_agree_within against allowed(case, host record).
template <typename T, typename Out, typename In, typename F, typename A>
void expect_host_and_kernel_agree(F f, const std::vector<In>& cases, A allowed)
{
    const std::vector<Out> host = run_on_host<Out>(f, cases);
    const std::vector<Out> device = run_on_device<Out>(f, cases);
    ASSERT_EQ(device.size(), host.size());
    for (std::size_t i = 0; i < host.size(); ++i)
        expect_agree_within<T>(host[i], device[i], allowed(cases[i], host[i]), "case " + std::to_string(i));
}

// Checks f's results on the host, then f on the same inputs inside a kernel
// (`check` learns which through its second argument). Where no GPU can run
// kernels the test is marked skipped once its host half has run.
template <typename Out, typename In, typename F, typename Check>
void on_host_and_in_kernel(F f, const std::vector<In>& inputs, Check check)
{
    {
        SCOPED_TRACE("on the host");
        check(run_on_host<Out>(f, inputs), false);
    }
    if (!gpu_available()) GTEST_SKIP() << "the kernel half needs a CUDA device; none is present";
    SCOPED_TRACE("inside a kernel");
    check(run_on_device<Out>(f, inputs), true);
}

}  // namespace rezirave2_test
