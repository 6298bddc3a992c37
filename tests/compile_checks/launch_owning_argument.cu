// Compiled by CTest, never linked: a kernel that takes an owning type by
// value must not compile, because a GPU would copy it bitwise and the kernel
// would see host pointers. Built with REZIRAVE2_PASS_POINTER, the same kernel
// takes a pointer instead and must compile.
#include "rezirave2.hpp"
#include "tovcuarray.hpp"

#if defined(REZIRAVE2_PASS_POINTER)
__global__ void sum_kf(const zozerar::cuarray<int>* a, int* out) { *out = a->length; }
#else
__global__ void sum_kf(zozerar::cuarray<int> a, int* out) { *out = a.length; }
#endif

void call(zozerar::cuarray<int>* a, int* out)
{
#if defined(REZIRAVE2_PASS_POINTER)
    zozerar::launch(sum_kf, dim3(1), dim3(1), static_cast<const zozerar::cuarray<int>*>(a), out);
#else
    zozerar::launch(sum_kf, dim3(1), dim3(1), *a, out);
#endif
}
