// Errors as a CUDA program meets them: a launch with an impossible
// configuration is refused and reported once by cudaGetLastError, without
// harming later work; a failed device-side assert poisons the context, so
// every call reports it until cudaDeviceReset, after which the program
// starts again.
#undef NDEBUG
#include <cassert>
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

#define EXPECT_CODE(call, code)                                                                                        \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != (code)) {                                                                                          \
            std::printf("%s:%d: %s gave %s, expected %s\n", __FILE__, __LINE__, #call, cudaGetErrorName(err_), #code); \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

__global__ void fill(int* out, int n, int value)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = value;
}

__global__ void checked_fill(int* out, int n, int value)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    assert(value >= 0);
    if (i < n) out[i] = value;
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    int failures = 0;
    const int n = 256;
    int* d;
    int host[n];
    CUDA_CHECK(cudaMalloc(&d, n * sizeof(int)));

    // Refused launches: the error is reported once, then cleared.
    fill<<<1, 2048>>>(d, n, 1);
    EXPECT_CODE(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_CODE(cudaGetLastError(), cudaSuccess);
    fill<<<dim3(1, 1, 65536), 1>>>(d, n, 1);
    EXPECT_CODE(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_CODE(cudaGetLastError(), cudaErrorInvalidConfiguration);
    fill<<<0, 32>>>(d, n, 1);
    EXPECT_CODE(cudaGetLastError(), cudaErrorInvalidConfiguration);
    fill<<<1, dim3(32, 32, 2)>>>(d, n, 1);
    EXPECT_CODE(cudaGetLastError(), cudaErrorInvalidConfiguration);
    fill<<<1, dim3(1, 1, 128)>>>(d, n, 1);
    EXPECT_CODE(cudaGetLastError(), cudaErrorInvalidConfiguration);
    // The context is intact: a valid launch runs.
    fill<<<(n + 127) / 128, 128>>>(d, n, 7);
    EXPECT_CODE(cudaGetLastError(), cudaSuccess);
    CUDA_CHECK(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost));
    failures += host[n - 1] != 7;

    // A failed assert is sticky.
    checked_fill<<<1, 64>>>(d, n, -1);
    EXPECT_CODE(cudaDeviceSynchronize(), cudaErrorAssert);
    EXPECT_CODE(cudaGetLastError(), cudaErrorAssert);
    EXPECT_CODE(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost), cudaErrorAssert);
    int* other = nullptr;
    EXPECT_CODE(cudaMalloc(&other, 16), cudaErrorAssert);
    fill<<<1, 32>>>(d, n, 3);
    EXPECT_CODE(cudaDeviceSynchronize(), cudaErrorAssert);
    EXPECT_CODE(cudaGetLastError(), cudaErrorAssert);

    // After the reset, allocations of the old context are gone; new work runs.
    CUDA_CHECK(cudaDeviceReset());
    CUDA_CHECK(cudaMalloc(&d, n * sizeof(int)));
    checked_fill<<<(n + 63) / 64, 64>>>(d, n, 5);
    EXPECT_CODE(cudaDeviceSynchronize(), cudaSuccess);
    CUDA_CHECK(cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) failures += host[i] != 5;
    CUDA_CHECK(cudaFree(d));
    std::printf("%d unexpected results\n", failures);
    return failures == 0 ? 0 : 1;
}
