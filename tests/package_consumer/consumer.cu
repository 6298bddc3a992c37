// Sums a small GPU buffer through the installed library and launches a kernel
// of its own with the launch helper. Includes the library's header in the
// flat form, which code written before the prefixed <rezirave2/...> form
// uses, so that form is built in every way the library is consumed.
#include "tovcuarray_dops.hpp"

#include <cstdio>

__global__ void square_kf(float* v, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) v[i] = v[i] * v[i];
}

int main()
{
    const int n = 1000;
    float host[n];
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i % 10);
    float* dev = nullptr;
    if (cudaMalloc(&dev, sizeof host) != cudaSuccess) {
        std::printf("no device memory: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 0;
    }
    cudaMemcpy(dev, host, sizeof host, cudaMemcpyHostToDevice);
    zozerar::launch(square_kf, dim3(4), dim3(256), dev, n);
    cudaDeviceSynchronize();
    const float sum = zozerar::dbuff_sum(dev, n);
    cudaFree(dev);
    std::printf("sum of squares = %g\n", sum);
    return sum == 28500.0f ? 0 : 1;
}
