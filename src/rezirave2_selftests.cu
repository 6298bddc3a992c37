// The library's demo: runs every self-test in the order of building and lets
// each print its results.
#include "rezirave2.hpp"
#include "tovcurarray.hpp"

int main(int, char**)
{
    zozerar::test_tovcurarray1();
    return 0;
}
