// The library's demo: runs every self-test in the order of building and lets
// each print its results.
#include "rezirave2.hpp"
#include "tovcu_comp128.hpp"
#include "tovcu_comp64.hpp"
#include "tovcu_random.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcugeom.hpp"
#include "tovcumath.hpp"
#include "tovcurarray.hpp"

int main(int, char**)
{
    zozerar::test_cuarray();
    zozerar::test_dprg32();
    zozerar::test_dprg64();
    zozerar::test_dbuff_rand_dpr32();
    zozerar::test_tovcurarray1();
    zozerar::test_tovcumath1();
    zozerar::cmp::test_cucomp128_1();
    zozerar::cmp::test_cucomp64_1();
    zozerar::test_cudavect_logic1();
    zozerar::test_cudavectf_logic1();
    return 0;
}
