// The accessors, element constructors and conversions of the value types
// (vectors, matrices, complex numbers), evaluated inside a kernel and on the
// host. They only copy and select values, so both must give the same bits.
//
// Device code is compiled only for the functions that a kernel uses: these
// functors make every accessor of every value type part of one, so an error
// that only the device compiler reports cannot hide in an unused function.
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"
#include "test_support.hpp"
#include "tovcu_comp128.hpp"
#include "tovcu_comp64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace zozerar;
using zozerar::cmp::cucomp128;
using zozerar::cmp::cucomp64;

constexpr int kMaxValues = 400;

// Sixteen input values: enough for the largest type, each type reads the first ones.
template <typename T>
struct Elems {
    T v[16];
};

// The values a functor read, in the order it read them.
template <typename T>
struct Flat {
    T v[kMaxValues];
    int count;

    __host__ __device__ void put(const T& x)
    {
        if (count < kMaxValues) v[count] = x;
        ++count;
    }
};

// ---- which accessors a type has ----------------------------------------------

template <typename M, typename = void>
struct has_const_index : std::false_type {
};
template <typename M>
struct has_const_index<M, std::void_t<decltype(std::declval<const M&>()[0])>> : std::true_type {
};

template <typename M, typename = void>
struct has_const_call : std::false_type {
};
template <typename M>
struct has_const_call<M, std::void_t<decltype(std::declval<const M&>()(0, 0))>> : std::true_type {
};

template <typename M, typename = void>
struct has_const_at : std::false_type {
};
template <typename M>
struct has_const_at<M, std::void_t<decltype(std::declval<const M&>().at(0, 0))>> : std::true_type {
};

template <typename M, typename = void>
struct has_data : std::false_type {
};
template <typename M>
struct has_data<M, std::void_t<decltype(std::declval<M&>().data())>> : std::true_type {
};

// The detection must see the accessors that exist, or the functors below
// would silently leave them out of the kernel.
static_assert(has_const_index<cumat2f>::value && has_const_index<cumat3>::value && has_const_index<cumat3f>::value &&
              has_const_index<cumat4f>::value && has_const_index<cuvect3>::value);
static_assert(has_const_call<cumat3>::value && has_const_at<cumat3f>::value && has_const_at<cumat4f>::value);
static_assert(has_data<cumat2f>::value && has_data<cumat3>::value && has_data<cumat3f>::value);
static_assert(!has_const_index<cumat2>::value && !has_data<cumat4>::value);
static_assert(std::is_constructible_v<cumat3f, float, float, float, float, float, float, float, float, float> &&
              std::is_constructible_v<cumat4f, const float*>);

// ---- matrices -------------------------------------------------------------------

// A matrix holding the first D*D inputs, through its element constructor
// where it has one (arguments in row order), else through its storage.
template <typename M, typename T, int D>
__host__ __device__ M build_matrix(const Elems<T>& in)
{
    const T* p = in.v;
    if constexpr (D == 2 && std::is_constructible_v<M, T, T, T, T>) {
        return M(p[0], p[1], p[2], p[3]);
    } else if constexpr (D == 3 && std::is_constructible_v<M, T, T, T, T, T, T, T, T, T>) {
        return M(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    } else if constexpr (D == 4 && std::is_constructible_v<M, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T>) {
        return M(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    } else {
        M m;
        for (int k = 0; k < D * D; ++k) m.m[k] = p[k];
        return m;
    }
}

// Every element of a D x D matrix read through each accessor it has, const
// and not, in range and out of it; then matrices written through each one.
template <typename M, typename T, int D>
struct MatrixAccess {
    __host__ __device__ Flat<T> operator()(const Elems<T>& in) const
    {
        constexpr int N = D * D;
        Flat<T> o{};
        M m = build_matrix<M, T, D>(in);
        const M& cm = m;
        for (int k = 0; k < N; ++k) o.put(m.m[k]);  // what the constructor stored
        if constexpr (std::is_constructible_v<M, const T*>) {
            const M from_pointer(in.v);
            for (int k = 0; k < N; ++k) o.put(from_pointer.m[k]);
        }
        const int bad[] = {-1, N, 1000, -1000};
        for (int k = 0; k < N; ++k) o.put(m[k]);
        for (int k : bad) o.put(m[k]);
        if constexpr (has_const_index<M>::value) {
            for (int k = 0; k < N; ++k) o.put(cm[k]);
            for (int k : bad) o.put(cm[k]);
        }
        const int bad_i[] = {-1, 0, D, 0, D};
        const int bad_j[] = {0, -1, 0, D, D};
        for (int i = 0; i < D; ++i)
            for (int j = 0; j < D; ++j) {
                o.put(m(i, j));
                o.put(m.at(i, j));
                if constexpr (has_const_call<M>::value) o.put(cm(i, j));
                if constexpr (has_const_at<M>::value) o.put(cm.at(i, j));
            }
        for (int b = 0; b < 5; ++b) {
            o.put(m(bad_i[b], bad_j[b]));
            o.put(m.at(bad_i[b], bad_j[b]));
            if constexpr (has_const_call<M>::value) o.put(cm(bad_i[b], bad_j[b]));
            if constexpr (has_const_at<M>::value) o.put(cm.at(bad_i[b], bad_j[b]));
        }
        if constexpr (has_data<M>::value) {
            T* p = m.data();
            const T* cp = cm.data();
            for (int k = 0; k < N; ++k) o.put(p[k]);
            for (int k = 0; k < N; ++k) o.put(cp[k]);
        }

        // Writes: each accessor that returns a reference, element by element.
        M by_index, by_call, by_at;
        for (int k = 0; k < N; ++k) by_index[k] = in.v[N - 1 - k];
        for (int i = 0; i < D; ++i)
            for (int j = 0; j < D; ++j) {
                by_call(i, j) = in.v[i * D + j];
                by_at(i, j) = in.v[j * D + i];
            }
        for (int k = 0; k < N; ++k) o.put(by_index.m[k]);
        for (int k = 0; k < N; ++k) o.put(by_call.m[k]);
        for (int k = 0; k < N; ++k) o.put(by_at.m[k]);
        if constexpr (has_data<M>::value) {
            M by_data;
            for (int k = 0; k < N; ++k) by_data.data()[k] = in.v[(k + 1) % N];
            for (int k = 0; k < N; ++k) o.put(by_data.m[k]);
        }
        return o;
    }
};

// ---- vectors ----------------------------------------------------------------------

template <typename V, typename T, int D>
__host__ __device__ V build_vector(const T* p)
{
    if constexpr (D == 2)
        return V(p[0], p[1]);
    else if constexpr (D == 3)
        return V(p[0], p[1], p[2]);
    else
        return V(p[0], p[1], p[2], p[3]);
}

// Every component read through operator[], const and not, the indices that
// fall back to x included; then a vector written through it.
template <typename V, typename T, int D>
struct VectorAccess {
    __host__ __device__ Flat<T> operator()(const Elems<T>& in) const
    {
        Flat<T> o{};
        V v = build_vector<V, T, D>(in.v);
        const V& cv = v;
        for (int i = -2; i <= D + 1; ++i) {
            o.put(v[i]);
            o.put(cv[i]);
        }
        V w;
        for (int i = 0; i < D; ++i) w[i] = in.v[D + i];
        for (int i = 0; i < D; ++i) o.put(w[i]);
        return o;
    }
};

// ---- complex numbers -------------------------------------------------------------

__host__ __device__ inline cucomp128 complex_of(double re, double im) { return zozerar::cmp::dtocomp(re, im); }
__host__ __device__ inline cucomp64 complex_of(float re, float im) { return zozerar::cmp::dtocomp64(re, im); }

// Construction and assignment from a real, the parts through operator[],
// conj (free and member), real, imag and dtocomp / dtocomp64.
template <typename C, typename T>
struct ComplexAccess {
    __host__ __device__ Flat<T> operator()(const Elems<T>& in) const
    {
        Flat<T> o{};
        const C from_real(in.v[0]);
        o.put(from_real.re);
        o.put(from_real.im);
        C assigned = complex_of(in.v[1], in.v[2]);
        C& returned = (assigned = in.v[3]);
        o.put(assigned.re);
        o.put(assigned.im);
        returned.im = in.v[4];  // the reference returned is the object itself
        o.put(assigned.im);

        C z = complex_of(in.v[5], in.v[6]);
        const C& cz = z;
        o.put(z.re);
        o.put(z.im);
        const int indices[] = {0, 1, -1, 2, 7};
        for (int i : indices) {
            o.put(z[i]);
            o.put(cz[i]);
        }
        C w;
        w[0] = in.v[7];
        w[1] = in.v[8];
        o.put(w.re);
        o.put(w.im);

        const C c1 = zozerar::cmp::conj(z);
        const C c2 = cz.conj();
        o.put(c1.re);
        o.put(c1.im);
        o.put(c2.re);
        o.put(c2.im);
        o.put(zozerar::cmp::real(z));
        o.put(zozerar::cmp::imag(z));
        return o;
    }
};

// ---- the comparison ---------------------------------------------------------------

template <typename T>
std::vector<Elems<T>> inputs()
{
    const T inf = std::numeric_limits<T>::infinity();
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T tiny = std::numeric_limits<T>::denorm_min();
    std::vector<Elems<T>> cases(4);
    for (int k = 0; k < 16; ++k) {
        cases[0].v[k] = T(k + 1);                                    // distinct, so a wrong index shows
        cases[1].v[k] = T(k % 2 == 0 ? -1 : 1) * T(0.5) * T(k + 1);  // signs alternate
        cases[2].v[k] = k % 3 == 0 ? T(-0.0) : T(1) / T(k + 3);      // negative zeros, inexact values
    }
    const T specials[] = {inf, -inf, nan, tiny, -tiny, T(0), T(-0.0), std::numeric_limits<T>::max()};
    for (int k = 0; k < 16; ++k) cases[3].v[k] = specials[k % 8] * (k < 8 ? T(1) : T(-1));
    return cases;
}

template <typename T, typename F>
void expect_same_on_device(F f, const std::string& what)
{
    SCOPED_TRACE(what);
    REZIRAVE2_REQUIRE_GPU();
    rezirave2_test::LeakCheck leaks;
    const auto in = inputs<T>();
    const auto host = rezirave2_test::run_on_host<Flat<T>>(f, in);
    const auto dev = rezirave2_test::run_on_device<Flat<T>>(f, in);
    ASSERT_EQ(dev.size(), host.size());
    for (std::size_t c = 0; c < host.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        ASSERT_LE(host[c].count, kMaxValues);
        ASSERT_GT(host[c].count, 0);
        ASSERT_EQ(dev[c].count, host[c].count);
        for (int k = 0; k < host[c].count; ++k)
            EXPECT_TRUE(rezirave2_test::identical(dev[c].v[k], host[c].v[k]))
                << "value " << k << ": device " << dev[c].v[k] << ", host " << host[c].v[k];
    }
}

TEST(ValueAccessInKernel, HostAndKernelAgreeOnMatrices)
{
    expect_same_on_device<double>(MatrixAccess<cumat2, double, 2>{}, "cumat2");
    expect_same_on_device<float>(MatrixAccess<cumat2f, float, 2>{}, "cumat2f");
    expect_same_on_device<double>(MatrixAccess<cumat3, double, 3>{}, "cumat3");
    expect_same_on_device<float>(MatrixAccess<cumat3f, float, 3>{}, "cumat3f");
    expect_same_on_device<double>(MatrixAccess<cumat4, double, 4>{}, "cumat4");
    expect_same_on_device<float>(MatrixAccess<cumat4f, float, 4>{}, "cumat4f");
}

TEST(ValueAccessInKernel, HostAndKernelAgreeOnVectors)
{
    expect_same_on_device<double>(VectorAccess<cuvect2, double, 2>{}, "cuvect2");
    expect_same_on_device<float>(VectorAccess<cuvect2f, float, 2>{}, "cuvect2f");
    expect_same_on_device<double>(VectorAccess<cuvect3, double, 3>{}, "cuvect3");
    expect_same_on_device<float>(VectorAccess<cuvect3f, float, 3>{}, "cuvect3f");
    expect_same_on_device<double>(VectorAccess<cuvect4, double, 4>{}, "cuvect4");
    expect_same_on_device<float>(VectorAccess<cuvect4f, float, 4>{}, "cuvect4f");
}

TEST(ValueAccessInKernel, HostAndKernelAgreeOnComplexNumbers)
{
    expect_same_on_device<double>(ComplexAccess<cucomp128, double>{}, "cucomp128");
    expect_same_on_device<float>(ComplexAccess<cucomp64, float>{}, "cucomp64");
}

// The host results themselves, for the accessors whose contract fixes them:
// out-of-range indices fall back to the first element or component.
TEST(ValueAccessInKernel, OutOfRangeIndicesReadTheFirstElement)
{
    const Elems<double> in = inputs<double>()[0];
    cumat3 m = build_matrix<cumat3, double, 3>(in);
    EXPECT_EQ(m[-1], m.m[0]);
    EXPECT_EQ(m[9], m.m[0]);
    EXPECT_EQ(m(3, 0), m.m[0]);
    EXPECT_EQ(m(1, 2), 6.0);  // row order in the constructor: (1, 2) is the sixth argument
    cuvect4 v = build_vector<cuvect4, double, 4>(in.v);
    EXPECT_EQ(v[-1], 1.0);
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[3], 4.0);
    cucomp128 z = complex_of(2.0, 3.0);
    EXPECT_EQ(z[0], 2.0);
    EXPECT_EQ(z[7], 3.0);
}

}  // namespace
