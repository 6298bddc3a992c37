#include "cuvect2.hpp"

namespace zozerar {

void test_cuvect2_1() {}

}  // namespace zozerar
