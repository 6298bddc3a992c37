#include "cuvect2f.hpp"

namespace zozerar {

void test_cuvect2f_1() {}

}  // namespace zozerar
