#include "tovcu_comp128.hpp"

#include "complex_selftest.hpp"

namespace zozerar {
namespace cmp {

void test_cucomp128_1() { detail::print_complex_selftest<cucomp128>(); }

}  // namespace cmp
}  // namespace zozerar
