// Double 3-vectors and 3x3 matrices. Everything device-callable is inline in
// the header; this unit holds the host-only self-test.
#include "cuvect3.hpp"

#include "vect3_selftest.hpp"

#include <cstdlib>

namespace zozerar {

namespace {

struct double_precision {
    using scalar = double;
    using vect = cuvect3;
    // rand() / 2147483647, divided in double precision.
    static double random_element() { return static_cast<double>(std::rand()) / 2147483647.0; }
    static double dot(const cuvect3& a, const cuvect3& b) { return cuvect3_dot(a, b); }
    static cuvect3 cross(const cuvect3& a, const cuvect3& b) { return cuvect3_cross(a, b); }
    static double norm(const cuvect3& a) { return cuvect3_norm(a); }
    static cuvect3 normalize(const cuvect3& a) { return cuvect3_normalize(a); }
};

}  // namespace

void test_cudavect_logic1() { vect3_selftest::run<double_precision>(); }

}  // namespace zozerar
