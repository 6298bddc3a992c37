// The steps of the 3-D vector self-tests, written once for both precisions.
// Host only: draws from rand() and prints to standard output.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zozerar {
namespace vect3_selftest {

// Prints "<name>[i,j] = <element (i, j)>" for every element, row by row.
template <typename T>
void print_matrix(const char* name, const T* a)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, static_cast<double>(a[i + 3 * j]));
}

template <typename V>
void print_vectors(const V& a, const V& b, const V& c)
{
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, static_cast<double>(a[i]), i,
                    static_cast<double>(b[i]), i, static_cast<double>(c[i]));
}

// The dot products of c with a and b, then the three norms.
template <typename P, typename V>
void print_products(const V& a, const V& b, const V& c)
{
    std::printf("c dot a = %1.3f, c dot b = %1.3f\n", static_cast<double>(P::dot(c, a)),
                static_cast<double>(P::dot(c, b)));
    std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", static_cast<double>(P::norm(a)),
                static_cast<double>(P::norm(b)), static_cast<double>(P::norm(c)));
}

// P supplies the scalar type T, the vector type V and the precision's
// random_element, dot, cross, norm and normalize; the mat3f_* routines are
// found by overloading on T.
template <typename P>
void run()
{
    using T = typename P::scalar;
    using V = typename P::vect;
    std::printf("3 dim vector and matrix functional tests on host side\n");
    V a, b, c;
    T ma[9] = {}, mb[9] = {}, mc[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const T x = P::random_element();
            ma[i + 3 * j] = x;
            mb[i + 3 * j] = x;
        }
    mat3f_inverse(mb);
    mat3f_mult(ma, mb, mc);
    print_matrix("ma", ma);
    print_matrix("mb", mb);
    print_matrix("mc", mc);

    a = V(1, 1, 1);
    b = mat3f_mult(ma, a);
    b = mat3f_mult(mb, b);
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, static_cast<double>(a[i]), i, static_cast<double>(b[i]));

    a = V(1, 0, 1);
    b = V(0, 1, -1);
    c = a + b;
    print_vectors(a, b, c);
    c = c / 2;
    print_vectors(a, b, c);
    c = P::cross(a, b);
    print_vectors(a, b, c);
    print_products<P>(a, b, c);
    a = P::normalize(a);
    b = P::normalize(b);
    c = P::normalize(c);
    print_vectors(a, b, c);
    print_products<P>(a, b, c);
}

}  // namespace vect3_selftest
}  // namespace zozerar
