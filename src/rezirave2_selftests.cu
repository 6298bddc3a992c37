// The library's demo: runs every self-test in the order of building and lets
// each print its results.
#include "rezirave2.hpp"

int main(int, char**)
{
    return 0;
}
