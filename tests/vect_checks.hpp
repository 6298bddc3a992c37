// The vocabulary of the tests of the small vector and matrix types, every
// dimension and both precisions: exact element lists, comparisons within a
// tolerance, the element types, and independent references for matrices
// (determinant expansions, well-conditioned random matrices). The agreement of
// host and kernel results is vect_agreement.hpp.
#pragma once

#include "test_support.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace rezirave2_test {

// ---- exact elements -------------------------------------------------------------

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
struct has_compound_assignment : std::false_type {
};
template <typename T>
struct has_compound_assignment<T, std::void_t<decltype(std::declval<T&>() += std::declval<const T&>())>>
    : std::true_type {
};

template <typename T, typename = void>
struct has_scalar_compound_assignment : std::false_type {
};
template <typename T>
struct has_scalar_compound_assignment<T, std::void_t<decltype(std::declval<T&>() *= 2.0f)>> : std::true_type {
};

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

// ---- element types ------------------------------------------------------------

// The element type of a vector (the type of its x) or of a matrix (of its
// member array m), the number of elements of a matrix and its order N.
template <typename X, typename = void>
struct element_type {
    using type = std::remove_reference_t<decltype(std::declval<X&>().x)>;
};
template <typename X>
struct element_type<X, std::void_t<decltype(X::m)>> {
    using type = std::remove_all_extents_t<decltype(X::m)>;
};
template <typename X>
using element_of = typename element_type<X>::type;
template <typename M>
constexpr std::size_t elements_of = sizeof(M::m) / sizeof(element_of<M>);
template <typename M>
constexpr int order_of = elements_of<M> == 4 ? 2 : (elements_of<M> == 9 ? 3 : 4);

// ---- comparisons within a tolerance ----------------------------------------------

template <typename T>
std::string text(T v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    return buf;
}

// Within tol * (1 + |want|) of want; tol == 0 asks for identical values.
template <typename T>
bool close(T got, T want, double tol)
{
    if (tol == 0 || std::isnan(want) || std::isinf(want)) return identical(got, want);
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <=
           tol * (1 + std::fabs(static_cast<double>(want)));
}

// Within an absolute bound of want; bound 0, or a non-finite want, asks for
// identical values.
template <typename T>
bool close_within(T got, T want, double bound)
{
    if (bound == 0 || !std::isfinite(want)) return identical(got, want);
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <= bound;
}

template <typename T>
testing::AssertionResult elements_close(const T* got, const T* want, int n, double tol)
{
    for (int k = 0; k < n; ++k)
        if (!close(got[k], want[k], tol))
            return testing::AssertionFailure()
                   << "element " << k << ": got " << text(got[k]) << ", want " << text(want[k]);
    return testing::AssertionSuccess();
}

// Nine elements against nine values in storage order (m[0] to m[8]).
template <typename T>
testing::AssertionResult storage_is(const T (&got)[9], const std::vector<T>& want, double tol = 0)
{
    return elements_close(got, want.data(), 9, tol);
}

template <typename M>
testing::AssertionResult matrix_is(const M& got, const M& want, double tol = 0)
{
    return elements_close(got.m, want.m, static_cast<int>(elements_of<M>), tol);
}

template <typename V>
testing::AssertionResult vector_is(const V& got, element_of<V> x, element_of<V> y, element_of<V> z, double tol = 0)
{
    const element_of<V> g[3] = {got.x, got.y, got.z};
    const element_of<V> w[3] = {x, y, z};
    return elements_close(g, w, 3, tol);
}

// ---- matrix references ------------------------------------------------------------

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
                if (!(used & (1u << c)))
                    sum += std::fabs(static_cast<double>(m[row + n * c])) * of(m, n, row + 1, used | (1u << c));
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
