// The self-test that tovcu_comp128 and tovcu_comp64 share: it prints, so it
// stays out of the public headers.
#pragma once

#include "tovcu_comp128.hpp"

#include <cstdio>

namespace zozerar {
namespace cmp {
namespace detail {

// The self-test of the complex type C: the sizes in bits of its part type, of
// double, of a pair of parts and of C (the labels are the same for every C),
// then the arithmetic of a = 1 + i and b = 1 - i, a's magnitude and its angle
// in units of pi. Host only.
template <typename C>
void print_complex_selftest()
{
    using T = decltype(C().re);
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(T)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(T[2])));
    std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(C)));
    const C a = C::make(1, 1);
    const C b = C::make(1, -1);
    std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[0]), static_cast<double>(a[1]));
    std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[0]), static_cast<double>(b[1]));
    const C results[] = {a + b, a - b, a * b, a / b};
    const char* const formats[] = {"c=a+b: c=%1.4f + %1.4fi\n", "c=a-b: c=%1.4f + %1.4fi\n",
                                   "c=a*b: c=%1.4f + %1.4fi\n", "c=a/b: c=%1.4f + %1.4fi\n"};
    for (int k = 0; k < 4; ++k)
        std::printf(formats[k], static_cast<double>(results[k][0]), static_cast<double>(results[k][1]));
    std::printf("abs(a)=%1.4f\n", static_cast<double>(a.mag()));
    std::printf("abs(a)=%1.4f pi\n", static_cast<double>(a.arg()) / pi);
}

}  // namespace detail
}  // namespace cmp
}  // namespace zozerar
