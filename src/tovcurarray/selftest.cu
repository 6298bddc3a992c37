// The self-test of tovcurarray: test_tovcurarray1 and its kernel.
#include "tovcurarray.hpp"

#include "tovcu_cudafunctions.hpp"
#include "tovcurarray/mirror_support.hpp"

#include <cstdio>
#include <memory>
#include <new>

namespace zozerar {

using curarray_detail::out_of_host_memory;

__global__ void test_tovcurarray1_kf1(curarray<int>* hdr)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < hdr->length; i += stride) {
        int* block = hdr->devarrays[i];
        const int count = hdr->sublengths[i];
        for (int j = 0; j < count; ++j) block[j] = j;
    }
}

int test_tovcurarray1()
{
    std::printf("test_tovcurarray1:\n");
    int device = 0;
    cudaGetDevice(&device);
    std::unique_ptr<curarray<int>> a(new (std::nothrow) curarray<int>());
    if (a == nullptr) return out_of_host_memory("test_tovcurarray1");
    a->device = device;
    if (curarray_resize(a.get(), 100) != curarray_done) return out_of_host_memory("test_tovcurarray1");

    curarray_device_new(a.get());
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int j = 0; j < 100; ++j) curarray_resize_sub(a.get(), j, 5);
    curarray_push(a.get());
    curarray_pull(a.get());
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sublengths[j]);

    for (int j = 0; j < 100; ++j) {
        curarray_resize_sub(a.get(), j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    const int pushed = curarray_push(a.get());
    curarray_pull(a.get());

    // The kernel walks the mirror only when the push (which reported any
    // failure) brought it to the sizes set above.
    if (pushed == curarray_done) launch<test_tovcurarray1_kf1>(dim3(128), dim3(1), a->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(a.get());
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sublengths[j]);

    a.reset();
    return cuda_errortrap("debug: error trap 3");
}

}  // namespace zozerar
