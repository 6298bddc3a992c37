// Single-precision 2-vectors and 2x2 matrices. Everything device-callable is inline in the
// header; this unit holds the host-only test entry point, which does nothing.
#include "cuvect2f.hpp"

namespace zozerar {

void test_cuvect2f_1() {}

}  // namespace zozerar
