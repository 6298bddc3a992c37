// Checks shared by the tests of the small vector and matrix types: exact
// element lists, and host/kernel agreement of records of results.
#pragma once

#include "test_support.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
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

}  // namespace rezirave2_test
