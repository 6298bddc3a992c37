// Checks shared by the tests of the small vector and matrix types: exact
// element lists, and host/kernel agreement of records of results.
#pragma once

#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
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

// A record made only of T values (vectors, matrices, scalars), computed on
// the host and in a kernel, agrees element by element: both NaN, equal, within
// `ulps` units in the last place, or within `abs_tol` (for results near zero,
// where fused multiply-adds and device sine and cosine change the last bits).
template <typename T, typename R>
void expect_same_record(const R& host, const R& device, long long ulps, T abs_tol, const std::string& label)
{
    static_assert(std::is_trivially_copyable_v<R> && sizeof(R) % sizeof(T) == 0);
    constexpr std::size_t n = sizeof(R) / sizeof(T);
    T h[n], d[n];
    std::memcpy(h, &host, sizeof h);
    std::memcpy(d, &device, sizeof d);
    for (std::size_t k = 0; k < n; ++k) {
        if (std::isnan(h[k]) && std::isnan(d[k])) continue;
        if (h[k] == d[k]) continue;
        const bool finite = std::isfinite(h[k]) && std::isfinite(d[k]);
        const bool close = finite && (std::fabs(h[k] - d[k]) <= abs_tol ||
                                      (std::signbit(h[k]) == std::signbit(d[k]) && ulp_distance(h[k], d[k]) <= ulps));
        EXPECT_TRUE(close) << label << ", element " << k << ": host " << h[k] << ", device " << d[k];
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

// f on every case on the host and in a kernel, the records compared with
// expect_same_record.
template <typename T, typename Out, typename In, typename F>
void expect_host_and_kernel_agree(F f, const std::vector<In>& cases, long long ulps, T abs_tol)
{
    const std::vector<Out> host = run_on_host<Out>(f, cases);
    const std::vector<Out> device = run_on_device<Out>(f, cases);
    ASSERT_EQ(device.size(), host.size());
    for (std::size_t i = 0; i < host.size(); ++i) expect_same_record(host[i], device[i], ulps, abs_tol, "case " + std::to_string(i));
}

}  // namespace rezirave2_test
