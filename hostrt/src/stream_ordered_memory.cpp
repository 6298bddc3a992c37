// cudaMallocAsync and cudaFreeAsync: the stream is checked, then the memory is
// allocated or freed at once, since work runs when it is issued.
#include "machine.hpp"

using namespace zozerar::hostrt_detail;

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream)
{
    if (!accept_stream(hStream)) return cudaPeekAtLastError();
    return cudaMalloc(devPtr, size);
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream)
{
    if (!accept_stream(hStream)) return cudaPeekAtLastError();
    return cudaFree(devPtr);
}
