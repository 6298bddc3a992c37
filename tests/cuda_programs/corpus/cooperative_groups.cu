// Cooperative groups: a block's sum through tiles of 16 threads reduced with
// cg::reduce, and stream compaction with warp-aggregated atomics, where the
// threads that keep an element form a coalesced group whose leader reserves
// room for all of them with one atomicAdd.
#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cg = cooperative_groups;

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

__global__ void tile_sums(const int* in, int n, int* total)
{
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    int v = i < n ? in[i] : 0;
    int sum = cg::reduce(tile, v, cg::plus<int>());
    if (tile.thread_rank() == 0) atomicAdd(total, sum);
}

__device__ int reserve_one(int* counter)
{
    cg::coalesced_group active = cg::coalesced_threads();
    int base = 0;
    if (active.thread_rank() == 0) base = atomicAdd(counter, (int)active.size());
    return active.shfl(base, 0) + (int)active.thread_rank();
}

// Copies the odd elements of in to out, in no particular order.
__global__ void keep_odd(const int* in, int n, int* out, int* count)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n && (in[i] & 1)) out[reserve_one(count)] = in[i];
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int n = 10007;
    std::vector<int> in(n);
    unsigned s = 7u;
    for (int& v : in) {
        s = s * 1103515245u + 12345u;
        v = static_cast<int>((s >> 16) % 1000);
    }
    long long expected_sum = 0;
    std::vector<int> expected_odd;
    for (int v : in) {
        expected_sum += v;
        if (v & 1) expected_odd.push_back(v);
    }

    int *d_in, *d_out, *d_counts;
    CUDA_CHECK(cudaMalloc(&d_in, n * sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_out, n * sizeof(int)));
    CUDA_CHECK(cudaMalloc(&d_counts, 2 * sizeof(int)));
    CUDA_CHECK(cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemset(d_counts, 0, 2 * sizeof(int)));
    tile_sums<<<(n + 255) / 256, 256>>>(d_in, n, d_counts);
    CUDA_CHECK(cudaGetLastError());
    keep_odd<<<(n + 127) / 128, 128>>>(d_in, n, d_out, d_counts + 1);
    CUDA_CHECK(cudaGetLastError());

    int counts[2];
    CUDA_CHECK(cudaMemcpy(counts, d_counts, sizeof counts, cudaMemcpyDeviceToHost));
    std::vector<int> odd(counts[1] > 0 && counts[1] <= n ? counts[1] : 0);
    CUDA_CHECK(cudaMemcpy(odd.data(), d_out, odd.size() * sizeof(int), cudaMemcpyDeviceToHost));
    std::sort(odd.begin(), odd.end());
    std::sort(expected_odd.begin(), expected_odd.end());

    std::printf("sum %d (expected %lld), %d odd elements kept (expected %zu)\n", counts[0], expected_sum, counts[1],
                expected_odd.size());
    bool ok = counts[0] == expected_sum && odd == expected_odd;
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    CUDA_CHECK(cudaFree(d_counts));
    return ok ? 0 : 1;
}
