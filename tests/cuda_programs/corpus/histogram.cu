// Histogram of bytes: each block counts into a private histogram in dynamic
// shared memory (sized at the launch) with shared-memory atomics, then adds
// its counts into the global histogram with global atomics.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

__global__ void histogram(const unsigned char* data, size_t n, unsigned int* bins, int nbins)
{
    extern __shared__ unsigned int local[];
    for (int b = threadIdx.x; b < nbins; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (size_t i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += (size_t)blockDim.x * gridDim.x)
        atomicAdd(&local[data[i] % nbins], 1u);
    __syncthreads();
    for (int b = threadIdx.x; b < nbins; b += blockDim.x)
        if (local[b] != 0) atomicAdd(&bins[b], local[b]);
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    cudaDeviceProp prop;
    CUDA_CHECK(cudaGetDeviceProperties(&prop, 0));

    const size_t n = 200000;
    std::vector<unsigned char> data(n);
    unsigned int state = 12345u;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // Skewed towards small values, so that many threads hit the same bins.
        unsigned v = state >> 24;
        data[i] = static_cast<unsigned char>((v & 1) ? v : v % 8);
    }

    unsigned char* d_data;
    unsigned int* d_bins;
    CUDA_CHECK(cudaMalloc(&d_data, n));
    CUDA_CHECK(cudaMemcpy(d_data, data.data(), n, cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMalloc(&d_bins, 256 * sizeof(unsigned int)));

    int wrong = 0;
    // 256 bins, and a count that is not a multiple of the block size.
    for (int nbins : {256, 100}) {
        std::vector<unsigned int> ref(nbins, 0), bins(nbins);
        for (size_t i = 0; i < n; ++i) ++ref[data[i] % nbins];
        CUDA_CHECK(cudaMemset(d_bins, 0, nbins * sizeof(unsigned int)));
        int threads = 128;
        int blocks = 2 * prop.multiProcessorCount;
        histogram<<<blocks, threads, nbins * sizeof(unsigned int)>>>(d_data, n, d_bins, nbins);
        CUDA_CHECK(cudaGetLastError());
        CUDA_CHECK(cudaMemcpy(bins.data(), d_bins, nbins * sizeof(unsigned int), cudaMemcpyDeviceToHost));
        for (int b = 0; b < nbins; ++b)
            if (bins[b] != ref[b] && wrong++ < 5)
                std::printf("%d bins: bin %d = %u, expected %u\n", nbins, b, bins[b], ref[b]);
    }
    std::printf("histograms of %zu bytes: %d wrong bins\n", n, wrong);
    CUDA_CHECK(cudaFree(d_data));
    CUDA_CHECK(cudaFree(d_bins));
    return wrong == 0 ? 0 : 1;
}
