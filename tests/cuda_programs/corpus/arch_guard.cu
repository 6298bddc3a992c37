// Device code that depends on the compute capability it is compiled for:
// blocks take a global lock in turn, backing off with __nanosleep where the
// device has it (7.0 and later) and spinning otherwise, and count their
// threads with the block-scoped atomics of 6.0 and later or the device-wide
// ones before.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

__device__ void back_off(unsigned& ns)
{
#if __CUDA_ARCH__ >= 700
    __nanosleep(ns);
    if (ns < 1024) ns *= 2;
#else
    (void)ns;
#endif
}

__device__ void count_thread(unsigned* block_count)
{
#if __CUDA_ARCH__ >= 600
    atomicAdd_block(block_count, 1u);
#else
    atomicAdd(block_count, 1u);
#endif
}

// Each block counts its threads in shared memory; then its first thread
// takes the lock and adds the count to a plain (non-atomic) total, which is
// right only if the lock excludes the other blocks.
__global__ void locked_total(int* lock, unsigned* total)
{
    __shared__ unsigned count;
    if (threadIdx.x == 0) count = 0;
    __syncthreads();
    count_thread(&count);
    __syncthreads();
    if (threadIdx.x == 0) {
        unsigned ns = 8;
        while (atomicCAS(lock, 0, 1) != 0) back_off(ns);
        __threadfence();
        volatile unsigned* t = total;
        *t = *t + count;
        __threadfence();
        atomicExch(lock, 0);
    }
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    cudaDeviceProp prop;
    CUDA_CHECK(cudaGetDeviceProperties(&prop, 0));
    int* lock;
    unsigned* total;
    CUDA_CHECK(cudaMalloc(&lock, sizeof(int)));
    CUDA_CHECK(cudaMalloc(&total, sizeof(unsigned)));
    CUDA_CHECK(cudaMemset(lock, 0, sizeof(int)));
    CUDA_CHECK(cudaMemset(total, 0, sizeof(unsigned)));
    const int blocks = 2 * prop.multiProcessorCount, threads = 96;
    locked_total<<<blocks, threads>>>(lock, total);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaDeviceSynchronize());
    unsigned got = 0;
    CUDA_CHECK(cudaMemcpy(&got, total, sizeof got, cudaMemcpyDeviceToHost));
    std::printf("compute capability %d.%d: %u threads counted (expected %d)\n", prop.major, prop.minor, got,
                blocks * threads);
    CUDA_CHECK(cudaFree(lock));
    CUDA_CHECK(cudaFree(total));
    return got == (unsigned)(blocks * threads) ? 0 : 1;
}
