// Compiled by CTest, never linked: zozerar::launch reaches a kernel through its
// pointer, which carries no default arguments, so a launch that leaves one out
// must stop with the launch's message (a <<<...>>> launch, which calls the
// kernel by its name, may leave it out). Built with
// REZIRAVE2_PASS_EVERY_ARGUMENT, the launch passes it and must compile.
#include "rezirave2.hpp"

__global__ void fill_kf(int* out, int value = 4) { *out = value; }

void call(int* out)
{
#if defined(REZIRAVE2_PASS_EVERY_ARGUMENT)
    zozerar::launch<fill_kf>(dim3(1), dim3(1), out, 4);
#else
    zozerar::launch<fill_kf>(dim3(1), dim3(1), out);
#endif
}
