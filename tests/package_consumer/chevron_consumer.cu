// A CUDA program as written for nvcc: a <<<>>> launch with dynamic shared
// memory, its kernel in a listed header. The package's rezirave2_add_sources
// builds it unchanged on both backends.
#include "chevron_kernels.cuh"

#include <cstdio>

int main()
{
    const int n = 1000;
    int host[n];
    for (int i = 0; i < n; ++i) host[i] = i;
    int* dev = nullptr;
    if (cudaMalloc(&dev, sizeof host) != cudaSuccess) {
        std::printf("no device memory: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 0;
    }
    cudaMemcpy(dev, host, sizeof host, cudaMemcpyHostToDevice);
    add_one_kf<<<(n + 255) / 256, 256, 256 * sizeof(int)>>>(dev, n);
    const cudaError_t launched = cudaGetLastError();
    const cudaError_t copied = cudaMemcpy(host, dev, sizeof host, cudaMemcpyDeviceToHost);
    cudaFree(dev);
    if (launched != cudaSuccess || copied != cudaSuccess) {
        std::printf("the kernel failed: %s\n", cudaGetErrorString(launched != cudaSuccess ? launched : copied));
        return 1;
    }
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += host[i] == i + 1 ? 0 : 1;
    std::printf("chevron launch %s\n", wrong == 0 ? "right" : "wrong");
    return wrong == 0 ? 0 : 1;
}
