// Single-precision 3-vectors and 3x3 matrices. Everything device-callable is
// inline in the header; this unit holds the host-only self-test, which uses
// the float flat-array routines.
#include "cuvect3f.hpp"

#include "cuvect3f_legacy.hpp"
#include "vect3_selftest.hpp"

#include <cstdlib>

namespace zozerar {

namespace {

struct single_precision {
    using scalar = float;
    using vect = cuvect3f;
    // rand() rounded to float, times 2^-31 (the float nearest 1/2147483647).
    static float random_element() { return static_cast<float>(std::rand()) * 0x1p-31f; }
    static float dot(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_dot(a, b); }
    static cuvect3f cross(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_cross(a, b); }
    static float norm(const cuvect3f& a) { return cuvect3f_norm(a); }
    static cuvect3f normalize(const cuvect3f& a) { return cuvect3f_normalize(a); }
};

}  // namespace

void test_cudavectf_logic1() { vect3_selftest::run<single_precision>(); }

}  // namespace zozerar
