// Exclusive prefix sum of any length: each block scans its part in dynamic
// shared memory (Hillis-Steele, double-buffered) and writes its total, the
// totals are scanned by the same kernel, and a second kernel adds each
// block's offset. The kernels are templates whose element type is deduced
// from the arguments; the scan's totals pointer defaults to none.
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

template <typename T>
__global__ void block_scan(const T* in, T* out, int n, T* totals = nullptr)
{
    extern __shared__ unsigned char raw[];
    T* buf = reinterpret_cast<T*>(raw);  // two buffers of blockDim.x elements
    const int tid = threadIdx.x, i = blockIdx.x * blockDim.x + tid;
    const T mine = i < n ? in[i] : T(0);
    int src = 0;
    buf[tid] = mine;
    __syncthreads();
    for (int offset = 1; offset < blockDim.x; offset *= 2) {
        T v = buf[src * blockDim.x + tid];
        if (tid >= offset) v += buf[src * blockDim.x + tid - offset];
        src = 1 - src;
        buf[src * blockDim.x + tid] = v;
        __syncthreads();
    }
    const T inclusive = buf[src * blockDim.x + tid];
    if (i < n) out[i] = inclusive - mine;
    if (totals != nullptr && tid == blockDim.x - 1) totals[blockIdx.x] = inclusive;
}

template <typename T>
__global__ void add_offsets(T* out, const T* offsets, int n)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] += offsets[blockIdx.x];
}

// Scans n <= threads * threads elements of one type and compares with the host.
template <typename T>
int scan_and_check(int n, int threads)
{
    std::vector<T> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<T>(i % 13 + 1);
    const int blocks = (n + threads - 1) / threads;
    T *d_in, *d_out, *d_totals;
    CUDA_CHECK(cudaMalloc(&d_in, n * sizeof(T)));
    CUDA_CHECK(cudaMalloc(&d_out, n * sizeof(T)));
    CUDA_CHECK(cudaMalloc(&d_totals, blocks * sizeof(T)));
    CUDA_CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(T), cudaMemcpyHostToDevice));
    const size_t shared = 2 * threads * sizeof(T);
    block_scan<<<blocks, threads, shared>>>(d_in, d_out, n, d_totals);
    CUDA_CHECK(cudaGetLastError());
    block_scan<<<1, threads, shared>>>(d_totals, d_totals, blocks);  // in place: each thread reads before writing
    CUDA_CHECK(cudaGetLastError());
    add_offsets<<<blocks, threads>>>(d_out, d_totals, n);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaMemcpy(out.data(), d_out, n * sizeof(T), cudaMemcpyDeviceToHost));
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    CUDA_CHECK(cudaFree(d_totals));
    int wrong = 0;
    T running = 0;
    for (int i = 0; i < n; ++i) {
        if (out[i] != running && wrong++ < 5)
            std::printf("n %d: out[%d] = %g, expected %g\n", n, i, (double)out[i], (double)running);
        running += in[i];
    }
    std::printf("exclusive scan of %d elements of %zu bytes, %d threads a block: %d wrong\n", n, sizeof(T), threads,
                wrong);
    return wrong;
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    int wrong = scan_and_check<int>(100000, 512) + scan_and_check<int>(1, 32) + scan_and_check<long long>(40000, 256) +
                scan_and_check<double>(1000, 64);
    return wrong == 0 ? 0 : 1;
}
