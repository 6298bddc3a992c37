#include "tovcu_comp64.hpp"

#include "complex_selftest.hpp"

namespace zozerar {
namespace cmp {

void test_cucomp64_1() { detail::print_complex_selftest<cucomp64>(); }

}  // namespace cmp
}  // namespace zozerar
