// Formulas shared by every vector and matrix family (2-D, 3-D and 4-D, both
// precisions), each written once: the bounded indices of the accessors, the
// element-wise operations and the products summed from zero. The public
// members of cuvect2.hpp to cuvect4f.hpp forward to them in one line.
//
// A matrix here is any type whose elements are the column-major array m
// (element (i, j) of an N x N matrix at m[i + N j]). Everything is callable
// from host and device code.
#pragma once

#include "../rezirave2.hpp"

namespace zozerar {
namespace vect_detail {

// ---- bounded indices --------------------------------------------------------

// k for k in 0..N-1, otherwise 0: the flat accessors' rule.
template <int N>
__host__ __device__ inline int index_or_first(int k)
{
    return (k >= 0 && k < N) ? k : 0;
}

// i + N j for i and j in 0..N-1, otherwise 0: the (i, j) accessors' rule.
template <int N>
__host__ __device__ inline int index_or_first(int i, int j)
{
    return (i >= 0 && i < N && j >= 0 && j < N) ? i + N * j : 0;
}

// The sum i + N j, formed in 64 bits so no pair of ints wraps around, bounded
// as a flat index of an N x N matrix: a pair outside the square whose sum lies
// in 0..N*N-1 still selects that element.
template <int N>
__host__ __device__ inline int index_sum_or_first(int i, int j)
{
    const long long k = static_cast<long long>(i) + static_cast<long long>(N) * static_cast<long long>(j);
    return (k >= 0 && k < static_cast<long long>(N) * N) ? static_cast<int>(k) : 0;
}

// The vector component for index i: y, z, w for i = 1, 2, 3, x for any other i.
template <typename T>
__host__ __device__ inline T& component_or_x(int i, T& x, T& y)
{
    return i == 1 ? y : x;
}
template <typename T>
__host__ __device__ inline T& component_or_x(int i, T& x, T& y, T& z)
{
    return i == 1 ? y : (i == 2 ? z : x);
}
template <typename T>
__host__ __device__ inline T& component_or_x(int i, T& x, T& y, T& z, T& w)
{
    return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
}

// ---- element-wise operations on matrices ------------------------------------

template <typename M>
__host__ __device__ constexpr int element_count()
{
    return static_cast<int>(sizeof(M::m) / sizeof(M::m[0]));
}

// N of an N x N matrix type.
template <typename M>
__host__ __device__ constexpr int side()
{
    return element_count<M>() == 4 ? 2 : (element_count<M>() == 9 ? 3 : 4);
}

struct plus {
    template <typename T>
    __host__ __device__ T operator()(const T& a, const T& b) const
    {
        return a + b;
    }
};
struct minus {
    template <typename T>
    __host__ __device__ T operator()(const T& a, const T& b) const
    {
        return a - b;
    }
};
struct times {
    template <typename T>
    __host__ __device__ T operator()(const T& a, const T& b) const
    {
        return a * b;
    }
};
struct divided_by {
    template <typename T>
    __host__ __device__ T operator()(const T& a, const T& b) const
    {
        return a / b;
    }
};

// r.m[k] = f(a.m[k], b.m[k]) for every k.
template <typename M, typename F>
__host__ __device__ inline M elementwise(const M& a, const M& b, F f)
{
    M r;
    for (int k = 0; k < element_count<M>(); ++k) r.m[k] = f(a.m[k], b.m[k]);
    return r;
}

// r.m[k] = f(a.m[k], s) for every k.
template <typename M, typename T, typename F>
__host__ __device__ inline M with_scalar(const M& a, T s, F f)
{
    M r;
    for (int k = 0; k < element_count<M>(); ++k) r.m[k] = f(a.m[k], s);
    return r;
}

// a.m[k] = f(a.m[k], b.m[k]) for every k, in place; b may be a.
template <typename M, typename F>
__host__ __device__ inline M& elementwise_into(M& a, const M& b, F f)
{
    for (int k = 0; k < element_count<M>(); ++k) a.m[k] = f(a.m[k], b.m[k]);
    return a;
}

// a.m[k] = f(a.m[k], s) for every k, in place. s is taken by value, read
// before any element changes, so the caller's scalar may be an element of a.
template <typename M, typename T, typename F>
__host__ __device__ inline M& with_scalar_into(M& a, T s, F f)
{
    for (int k = 0; k < element_count<M>(); ++k) a.m[k] = f(a.m[k], s);
    return a;
}

// Every element negated (a sign flip, so 0 becomes -0).
template <typename M>
__host__ __device__ inline M negated(const M& a)
{
    M r;
    for (int k = 0; k < element_count<M>(); ++k) r.m[k] = -a.m[k];
    return r;
}

// m[k] = p[k] for every k; nothing when p is null.
template <typename M, typename T>
__host__ __device__ inline void copy_from(M& a, const T* p)
{
    if (p == nullptr) return;
    for (int k = 0; k < element_count<M>(); ++k) a.m[k] = p[k];
}

// r(j, i) = a(i, j).
template <typename M>
__host__ __device__ inline M transposed(const M& a)
{
    constexpr int n = side<M>();
    M r;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.m[j + n * i] = a.m[i + n * j];
    return r;
}

// ---- products summed from zero ----------------------------------------------

// c = a b for N x N column-major arrays, each element accumulated from 0 as
// s = s + a(i,j) b(j,k), j increasing. a and b are read in full before c is
// written, so c may alias a or b.
template <int N, typename T>
__host__ __device__ inline void product_from_zero(const T* a, const T* b, T* c)
{
    T r[N * N];
    for (int k = 0; k < N; ++k)
        for (int i = 0; i < N; ++i) {
            T s = 0;
            for (int j = 0; j < N; ++j) s = s + a[i + N * j] * b[j + N * k];
            r[i + N * k] = s;
        }
    for (int n = 0; n < N * N; ++n) c[n] = r[n];
}

template <typename M>
__host__ __device__ inline M product_from_zero(const M& a, const M& b)
{
    M r;
    product_from_zero<side<M>()>(a.m, b.m, r.m);
    return r;
}

// a v for an N x N column-major array, each component accumulated from 0 as
// s = s + a(i,j) v[j], j increasing.
template <int N, typename T, typename V>
__host__ __device__ inline V product_from_zero(const T* a, const V& v)
{
    V r;
    for (int i = 0; i < N; ++i) {
        T s = 0;
        for (int j = 0; j < N; ++j) s = s + a[i + N * j] * v[j];
        r[i] = s;
    }
    return r;
}

}  // namespace vect_detail
}  // namespace zozerar
