// Checks shared by the tests of the small vector and matrix types: exact
// element lists, and host/kernel agreement of records of results.
#pragma once

#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace rezirave2_test {

// One element against its expected value: NaN matches NaN, and a zero must
// carry the expected sign.
template <typename T>
void expect_element(T got, double want, std::size_t k, const char* file, int line)
{
    SCOPED_TRACE(testing::Message() << file << ":" << line << ", element " << k);
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << got;
        return;
    }
    EXPECT_EQ(static_cast<double>(got), want);
    if (want == 0 && got == 0) {
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << "sign of zero";
    }
}

// True at compile time when `f` converts to Sig, that is, when an overload with
// exactly that signature (parameter passing and const qualifier included)
// exists: static_assert(exact_signature<R (*)(A)>(&f)).
template <typename Sig>
constexpr bool exact_signature(Sig)
{
    return true;
}

// True when T has some compound assignment (+=, -=, *= or /=) with an operand
// of type T or a scalar. Only the float families have them.
template <typename T, typename = void>
struct has_compound_assignment : std::false_type {};
template <typename T>
struct has_compound_assignment<T, std::void_t<decltype(std::declval<T&>() += std::declval<const T&>())>>
    : std::true_type {};

template <typename T, typename = void>
struct has_scalar_compound_assignment : std::false_type {};
template <typename T>
struct has_scalar_compound_assignment<T, std::void_t<decltype(std::declval<T&>() *= 2.0f)>> : std::true_type {};

// Elements of an array, or of anything indexable by 0..n-1 (the vectors),
// against a list of exact values.
template <typename T, std::size_t N>
void expect_elements_at(const T (&got)[N], std::initializer_list<double> want, const char* file, int line)
{
    ASSERT_EQ(want.size(), N) << file << ":" << line;
    std::size_t k = 0;
    for (double w : want) expect_element(got[k], w, k, file, line), ++k;
}

template <typename V, typename = decltype(std::declval<const V&>()[0])>
void expect_elements_at(const V& got, std::initializer_list<double> want, const char* file, int line)
{
    std::size_t k = 0;
    for (double w : want) expect_element(got[static_cast<int>(k)], w, k, file, line), ++k;
}

#define EXPECT_ELEMENTS(got, ...) ::rezirave2_test::expect_elements_at(got, __VA_ARGS__, __FILE__, __LINE__)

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
                << label << ", element " << k << ": host " << h[k] << ", device " << d[k];
        } else {
            EXPECT_TRUE(identical(h[k], d[k])) << label << ", element " << k << " (exact): host " << h[k]
                                               << ", device " << d[k];
        }
    }
}

// Determinant of the n x n column-major matrix m by Laplace expansion along
// the first row, recursively, in long double: a reference written
// independently of the library's fixed-order expansions.
template <typename T>
long double laplace_det(const T* m, int n)
{
    std::vector<long double> a(static_cast<std::size_t>(n * n));
    for (int k = 0; k < n * n; ++k) a[static_cast<std::size_t>(k)] = static_cast<long double>(m[k]);
    struct Expand {
        // Determinant of the rows `rows` and the columns `cols` of a.
        static long double of(const std::vector<long double>& a, int n, std::vector<int> rows, std::vector<int> cols)
        {
            if (rows.size() == 1) return a[static_cast<std::size_t>(rows[0] + n * cols[0])];
            const int top = rows.front();
            rows.erase(rows.begin());
            long double sum = 0;
            for (std::size_t c = 0; c < cols.size(); ++c) {
                std::vector<int> rest = cols;
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(c));
                const long double term = a[static_cast<std::size_t>(top + n * cols[c])] * of(a, n, rows, rest);
                sum += (c % 2 == 0) ? term : -term;
            }
            return sum;
        }
    };
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) all[static_cast<std::size_t>(k)] = k;
    return Expand::of(a, n, all, all);
}

// The element type and the order N of a square matrix type with a member array m.
template <typename M>
using element_of = std::remove_all_extents_t<decltype(M::m)>;
template <typename M>
constexpr std::size_t elements_of = sizeof(M::m) / sizeof(element_of<M>);
template <typename M>
constexpr int order_of = elements_of<M> == 4 ? 2 : (elements_of<M> == 9 ? 3 : 4);

// Elements uniform in [-1, 1], plus `diag` on the diagonal with alternating
// signs: for diag well above the order, diagonally dominant and hence well
// conditioned.
template <typename M>
M random_matrix(std::mt19937& gen, double diag)
{
    using T = element_of<M>;
    constexpr int n = order_of<M>;
    std::uniform_real_distribution<T> dist(-1, 1);
    M r;
    for (T& e : r.m) e = dist(gen);
    for (int i = 0; i < n; ++i) r.m[i + n * i] += static_cast<T>(i % 2 == 0 ? diag : -diag);
    return r;
}

// Every element of p within tol of the identity's.
template <typename M>
void expect_near_identity(const M& p, double tol, const std::string& label)
{
    constexpr int n = order_of<M>;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(p.m[i + n * j], i == j ? 1.0 : 0.0, tol) << label << ", element (" << i << ", " << j << ")";
}

// det() of M against laplace_det on seeded random matrices: exactly for small
// integers (every product and sum is then exact, which pins each term's sign),
// within real_tol for reals in [-10, 10].
template <typename M>
void expect_det_matches_laplace(unsigned seed, double real_tol)
{
    using T = element_of<M>;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> small(-9, 9);
    for (int t = 0; t < 300; ++t) {
        M a;
        for (T& e : a.m) e = static_cast<T>(small(gen));
        EXPECT_EQ(a.det(), static_cast<T>(laplace_det(a.m, order_of<M>))) << "integer trial " << t;
    }
    std::uniform_real_distribution<T> real(-10, 10);
    for (int t = 0; t < 300; ++t) {
        M a;
        for (T& e : a.m) e = real(gen);
        EXPECT_NEAR(a.det(), static_cast<double>(laplace_det(a.m, order_of<M>)), real_tol) << "real trial " << t;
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

// Sum of |m(0,s0) m(1,s1) ... | over all permutations s (the permanent of |m|)
// of the n x n column-major matrix m: the magnitude of the terms of its
// determinant's full expansion.
template <typename T>
double abs_permanent(const T* m, int n)
{
    struct Expand {
        static double of(const T* m, int n, int row, unsigned used)
        {
            if (row == n) return 1;
            double sum = 0;
            for (int c = 0; c < n; ++c)
                if (!(used & (1u << c))) sum += std::fabs(static_cast<double>(m[row + n * c])) * of(m, n, row + 1, used | (1u << c));
            return sum;
        }
    };
    return Expand::of(m, n, 0, 0);
}

// The 3 x 3 minor of the 4 x 4 column-major m without `row` and `col`.
template <typename T>
void minor_of(const T* m, int row, int col, T* out)
{
    int k = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            if (i != row && j != col) out[k++] = m[i + 4 * j];
}

// A matrix of small non-zero integers (-3 to 3): every term of its
// determinant has a magnitude of at least 1, far above any rounding
// allowance, so a term dropped or of the wrong sign cannot pass, and all its
// sums are exact on both sides.
template <typename M>
M small_integer_matrix(std::mt19937& gen)
{
    using T = std::remove_reference_t<decltype(std::declval<M&>().m[0])>;
    std::uniform_int_distribution<int> pick(0, 5);
    const int values[] = {-3, -2, -1, 1, 2, 3};
    M r;
    for (T& e : r.m) e = static_cast<T>(values[pick(gen)]);
    return r;
}

}  // namespace rezirave2_test
