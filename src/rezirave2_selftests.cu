// The library's demo: runs every self-test in the order of building and lets
// each print its results.
#include "rezirave2.hpp"
#include "tovcu_random.hpp"
#include "tovcuarray.hpp"

int main(int, char**)
{
    zozerar::test_cuarray();
    zozerar::test_dprg32();
    zozerar::test_dprg64();
    return 0;
}
