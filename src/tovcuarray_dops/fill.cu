// Fill of a GPU buffer with one value: dbuff_setall and its kernel. The host
// twin is in host/tovcuarray_dops_twins.cpp.
#include "tovcuarray_dops.hpp"

#include "host_twins.hpp"
#include "status.hpp"
#include "buffer_support.hpp"

namespace zozerar {

using dops_detail::global_thread;
using dops_detail::grid_threads;

// The block size is the caller's (dbuff_setall passes it on unchanged), so
// every size up to 1,024 threads must launch: the bound holds the compiler to
// the 64 registers a thread that a block of 1,024 leaves. The kernel needs 18
// to 24, so the code is the same with or without it; the bound makes a
// change that would need more show as spills (bench/sass_check.py fails on
// them) instead of as launches that fail.
template <typename T>
__global__ void __launch_bounds__(1024) dbuff_setall_kf(T* buffer, int n, T value)
{
    const long long stride = grid_threads();
    for (long long j = global_thread(); j < n; j += stride) buffer[j] = value;
}

template <typename T>
void dbuff_setall(T* buffer, int n, T value, int blocks, int threads)
{
    if (buffer == nullptr || n <= 0) return;
    // The sizes go to the launch as given: a negative one becomes a huge
    // unsigned size, which the launch rejects like any other bad size.
    launch<dbuff_setall_kf<T>>(dim3(static_cast<unsigned>(blocks)), dim3(static_cast<unsigned>(threads)), buffer, n,
                               value);
    status::launch_completed("tovcu::dbuff_setall");
}

// The kernel with its host twin.
#define REZIRAVE2_INSTANTIATE_FILL(T)                                                                                  \
    template void dbuff_setall<T>(T*, int, T, int, int);                                                               \
    template __global__ void dbuff_setall_kf<T>(T*, int, T);                                                           \
    REZIRAVE2_HOST_TWIN(dbuff_setall_kf<T>, twin_detail::dbuff_setall_twin<T>);

REZIRAVE2_INSTANTIATE_FILL(float)
REZIRAVE2_INSTANTIATE_FILL(double)
REZIRAVE2_INSTANTIATE_FILL(int)

#undef REZIRAVE2_INSTANTIATE_FILL

}  // namespace zozerar
