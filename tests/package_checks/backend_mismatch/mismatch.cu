// Compiled by nvcc against the host backend: must stop at tovcu_runtime.hpp's #error.
#include "rezirave2_all.hpp"

int main() { return 0; }
