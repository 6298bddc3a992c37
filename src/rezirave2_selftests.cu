// The library's demo: runs every self-test in the order of building and lets
// each print its results.
#include "rezirave2.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"

int main(int, char**)
{
    zozerar::test_cudavect_logic1();
    zozerar::test_cudavectf_logic1();
    return 0;
}
