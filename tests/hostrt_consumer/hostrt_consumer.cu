// A block-wide sum in shared memory, with a barrier per level, on the host
// runtime alone: device memory, a launch, __shared__ and __syncthreads.
#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <cstdio>

constexpr int kThreads = 256;

__global__ void block_sums_kf(const int* in, int* out)
{
    __shared__ int partial[kThreads];
    const unsigned t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

int main()
{
    constexpr int blocks = 8, n = blocks * kThreads;
    int host[n];
    for (int i = 0; i < n; ++i) host[i] = i;
    int *in = nullptr, *out = nullptr;
    if (cudaMalloc(&in, sizeof host) != cudaSuccess || cudaMalloc(&out, blocks * sizeof(int)) != cudaSuccess) {
        std::printf("no device memory: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 1;
    }
    cudaMemcpy(in, host, sizeof host, cudaMemcpyHostToDevice);
    zozerar::launch(block_sums_kf, dim3(blocks), dim3(kThreads), in, out);
    int sums[blocks];
    const cudaError_t err = cudaMemcpy(sums, out, sizeof sums, cudaMemcpyDeviceToHost);
    cudaFree(in);
    cudaFree(out);
    if (err != cudaSuccess) {
        std::printf("the kernel failed: %s\n", cudaGetErrorString(err));
        return 1;
    }
    int wrong = 0;
    for (int b = 0; b < blocks; ++b) {
        // The sum of b*256 .. b*256+255.
        const int expected = kThreads * b * kThreads + kThreads * (kThreads - 1) / 2;
        if (sums[b] != expected) ++wrong;
    }
    std::printf("block sums %s\n", wrong == 0 ? "right" : "wrong");
    return wrong == 0 ? 0 : 1;
}
