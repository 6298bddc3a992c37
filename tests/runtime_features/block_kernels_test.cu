// Block-level kernels as CUDA code writes them: a shared-memory tree
// reduction, a histogram in shared memory, a tiled matrix product, a scan in
// dynamic shared memory, and the counting barriers. Each result is checked
// against the same computation in plain C++, in every thread order the host
// backend offers.
#include "thread_orders.hpp"

#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
namespace hostrt = rezirave2_test::hostrt;

class BlockKernels : public rezirave2_test::InEachThreadOrder {};

INSTANTIATE_TEST_SUITE_P(ThreadOrders, BlockKernels, testing::ValuesIn(rezirave2_test::kThreadOrders),
                         rezirave2_test::thread_order_name);

// ---- tree reduction ------------------------------------------------------------

// Each block loads Block values (0 past n) into shared memory and halves the
// active threads at every step, with a barrier between steps, until s[0]
// holds the block's sum.
template <int Block>
__global__ void tree_sum_kf(const int* in, int n, int* block_sums)
{
    __shared__ int s[Block];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * Block + t;
    s[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int half = Block / 2; half > 0; half /= 2) {
        if (t < half) s[t] += s[t + half];
        __syncthreads();
    }
    if (t == 0) block_sums[blockIdx.x] = s[0];
}

TEST_P(BlockKernels, TreeReductionGivesEachBlocksSum)
{
    constexpr int kBlock = 256;
    const int n = 30000 + 7;  // the last block is mostly padding
    const int blocks = (n + kBlock - 1) / kBlock;
    std::vector<int> values(static_cast<std::size_t>(n));
    std::vector<int> expected(static_cast<std::size_t>(blocks), 0);
    for (int i = 0; i < n; ++i) {
        values[static_cast<std::size_t>(i)] = i * 7919 % 2001 - 1000;
        expected[static_cast<std::size_t>(i / kBlock)] += values[static_cast<std::size_t>(i)];
    }
    DeviceBuffer<int> in(values);
    DeviceBuffer<int> sums(static_cast<std::size_t>(blocks));
    zozerar::launch(tree_sum_kf<kBlock>, dim3(blocks), dim3(kBlock), static_cast<const int*>(in.get()), n, sums.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(sums.to_host(), expected);
}

// ---- histogram in shared memory ------------------------------------------------

constexpr int kHistogramBins = 100;  // more bins than threads: each thread clears and flushes several

// The block clears its own histogram, counts its grid-stride share of the
// values into it with shared-memory atomics, and then adds it to the global
// one; barriers separate the three phases.
__global__ void shared_histogram_kf(const int* values, int n, unsigned* bins)
{
    __shared__ unsigned local[kHistogramBins];
    for (int b = static_cast<int>(threadIdx.x); b < kHistogramBins; b += static_cast<int>(blockDim.x)) local[b] = 0;
    __syncthreads();
    const int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n; i += stride)
        atomicAdd(&local[values[i]], 1u);
    __syncthreads();
    for (int b = static_cast<int>(threadIdx.x); b < kHistogramBins; b += static_cast<int>(blockDim.x))
        atomicAdd(&bins[b], local[b]);
}

TEST_P(BlockKernels, SharedHistogramCountsEveryValue)
{
    const int n = 40000;
    std::vector<int> values(static_cast<std::size_t>(n));
    std::vector<unsigned> expected(kHistogramBins, 0);
    for (int i = 0; i < n; ++i) {
        // Every seventh value in bin 0, so that its counter is contended.
        const int v = i % 7 == 0 ? 0 : i * 31 % kHistogramBins;
        values[static_cast<std::size_t>(i)] = v;
        ++expected[static_cast<std::size_t>(v)];
    }
    DeviceBuffer<int> in(values);
    DeviceBuffer<unsigned> bins(kHistogramBins);
    zozerar::launch(shared_histogram_kf, dim3(8), dim3(64), static_cast<const int*>(in.get()), n, bins.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(bins.to_host(), expected);
}

// ---- tiled matrix product ------------------------------------------------------

constexpr int kTile = 16;

// c = a * b (row-major, a is m x k, b is k x n), one thread per element of c.
// The block walks the k dimension a tile at a time: it loads a tile of a and
// one of b into shared memory (zeros outside the matrices), waits, adds their
// products and waits again before the next tiles overwrite them.
template <typename T>
__global__ void tiled_matmul_kf(const T* a, const T* b, T* c, int m, int k, int n)
{
    __shared__ T ta[kTile][kTile];
    __shared__ T tb[kTile][kTile];
    const int tx = static_cast<int>(threadIdx.x), ty = static_cast<int>(threadIdx.y);
    const int row = static_cast<int>(blockIdx.y) * kTile + ty;
    const int col = static_cast<int>(blockIdx.x) * kTile + tx;
    T acc = 0;
    for (int k0 = 0; k0 < k; k0 += kTile) {
        ta[ty][tx] = row < m && k0 + tx < k ? a[row * k + k0 + tx] : T(0);
        tb[ty][tx] = k0 + ty < k && col < n ? b[(k0 + ty) * n + col] : T(0);
        __syncthreads();
        for (int j = 0; j < kTile; ++j) acc += ta[ty][j] * tb[j][tx];
        __syncthreads();
    }
    if (row < m && col < n) c[row * n + col] = acc;
}

// Small whole numbers: every product and partial sum is exact, in a float too.
template <typename T>
void expect_tiled_product(int m, int k, int n)
{
    std::vector<T> a(static_cast<std::size_t>(m * k)), b(static_cast<std::size_t>(k * n));
    for (int i = 0; i < m * k; ++i) a[static_cast<std::size_t>(i)] = static_cast<T>(i * 13 % 11 - 5);
    for (int i = 0; i < k * n; ++i) b[static_cast<std::size_t>(i)] = static_cast<T>(i * 7 % 9 - 4);
    std::vector<T> expected(static_cast<std::size_t>(m * n), T(0));
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c)
            for (int j = 0; j < k; ++j)
                expected[static_cast<std::size_t>(r * n + c)] +=
                    a[static_cast<std::size_t>(r * k + j)] * b[static_cast<std::size_t>(j * n + c)];
    DeviceBuffer<T> da(a), db(b);
    DeviceBuffer<T> dc(static_cast<std::size_t>(m * n));
    const dim3 blocks((n + kTile - 1) / kTile, (m + kTile - 1) / kTile);
    zozerar::launch(tiled_matmul_kf<T>, blocks, dim3(kTile, kTile), static_cast<const T*>(da.get()),
                    static_cast<const T*>(db.get()), dc.get(), m, k, n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(dc.to_host(), expected);
}

TEST_P(BlockKernels, TiledMatrixProductMatchesTheTripleLoop)
{
    // No side a multiple of the tile: every edge tile is partly padding.
    struct Shape {
        int m, k, n;
    };
    for (const Shape s : {Shape{37, 45, 29}, Shape{5, 3, 17}}) {
        SCOPED_TRACE(testing::Message() << s.m << " x " << s.k << " times " << s.k << " x " << s.n);
        expect_tiled_product<int>(s.m, s.k, s.n);
        expect_tiled_product<float>(s.m, s.k, s.n);
    }
}

// ---- scan in dynamic shared memory ---------------------------------------------

// Inclusive prefix sums within each block (Hillis-Steele): at each step every
// thread adds the value `offset` places back, doubling the offset. The two
// halves of the dynamic shared memory take turns as source and destination,
// so no thread overwrites a value another still has to read; the barrier
// after each step makes the new values visible.
__global__ void block_scan_kf(const int* in, int n, int* out)
{
    REZIRAVE2_DYNAMIC_SHARED(int, temp);  // 2 * blockDim.x ints
    const int t = static_cast<int>(threadIdx.x);
    const int threads = static_cast<int>(blockDim.x);
    const int i = static_cast<int>(blockIdx.x) * threads + t;
    int* from = temp;
    int* to = temp + threads;
    from[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int offset = 1; offset < threads; offset *= 2) {
        to[t] = t >= offset ? from[t] + from[t - offset] : from[t];
        __syncthreads();
        int* const swap = from;
        from = to;
        to = swap;
    }
    if (i < n) out[i] = from[t];
}

TEST_P(BlockKernels, DynamicSharedScanGivesEachBlocksPrefixSums)
{
    struct Case {
        int threads, n;
    };
    // A power of two and a block size that is not one; neither n fills its last block.
    for (const Case c : {Case{256, 20000}, Case{96, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads a block, n = " << c.n);
        std::vector<int> values(static_cast<std::size_t>(c.n)), expected(values.size());
        for (int i = 0; i < c.n; ++i) {
            values[static_cast<std::size_t>(i)] = i * 17 % 23 - 11;
            const int before = i % c.threads == 0 ? 0 : expected[static_cast<std::size_t>(i - 1)];
            expected[static_cast<std::size_t>(i)] = before + values[static_cast<std::size_t>(i)];
        }
        DeviceBuffer<int> in(values);
        DeviceBuffer<int> out(values.size());
        cudaStream_t stream = nullptr;
        ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
        const std::size_t bytes = 2 * static_cast<std::size_t>(c.threads) * sizeof(int);
        zozerar::launch_shared(bytes, stream, block_scan_kf, dim3((c.n + c.threads - 1) / c.threads), dim3(c.threads),
                               static_cast<const int*>(in.get()), c.n, out.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
        EXPECT_EQ(out.to_host(), expected);
    }
}

// ---- counting barriers and __syncwarp ------------------------------------------

enum BlockPredicate : int { kNoThread, kEveryThread, kThread0, kLastThread, kEvenThreads, kBelow37, kBlockPredicates };
const char* const kBlockPredicateNames[] = {"no thread",   "every thread", "thread 0 only",
                                            "last thread", "even threads", "threads below 37"};

__host__ __device__ bool block_predicate(int kind, int t, int threads)
{
    switch (kind) {
    case kNoThread: return false;
    case kEveryThread: return true;
    case kThread0: return t == 0;
    case kLastThread: return t == threads - 1;
    case kEvenThreads: return t % 2 == 0;
    default: return t < 37;
    }
}

// Block b evaluates predicate b; every thread writes what __syncthreads_count,
// __syncthreads_and and __syncthreads_or returned to it.
__global__ void block_votes_kf(int* out)
{
    const int kind = static_cast<int>(blockIdx.x);
    const int t = static_cast<int>(threadIdx.x), threads = static_cast<int>(blockDim.x);
    const int p = block_predicate(kind, t, threads) ? 1 : 0;
    int* mine = out + 3 * (kind * threads + t);
    mine[0] = __syncthreads_count(p);
    mine[1] = __syncthreads_and(p) != 0 ? 1 : 0;
    mine[2] = __syncthreads_or(p) != 0 ? 1 : 0;
}

TEST_P(BlockKernels, CountingBarriersGiveEveryThreadTheBlocksVote)
{
    const int threads = 224;  // seven warps, not a power of two
    DeviceBuffer<int> out(static_cast<std::size_t>(3 * kBlockPredicates * threads));
    zozerar::launch(block_votes_kf, dim3(kBlockPredicates), dim3(threads), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.to_host();
    for (int kind = 0; kind < kBlockPredicates; ++kind) {
        int count = 0;
        for (int t = 0; t < threads; ++t) count += block_predicate(kind, t, threads) ? 1 : 0;
        std::vector<int> expected;
        for (int t = 0; t < threads; ++t) expected.insert(expected.end(), {count, count == threads, count > 0});
        const auto mine = got.begin() + 3 * kind * threads;
        EXPECT_EQ(std::vector<int>(mine, mine + 3 * threads), expected)
            << kBlockPredicateNames[kind] << ": count, and, or of each thread";
    }
}

// Every lane stores a value in shared memory, waits for its warp with
// __syncwarp, and reads the value of the next lane of the same warp.
__global__ void warp_rotate_kf(const int* in, int* out)
{
    __shared__ int s[128];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x * blockDim.x) + t;
    s[t] = in[i];
    __syncwarp();
    out[i] = s[t - t % 32 + (t + 1) % 32];
}

TEST_P(BlockKernels, SyncwarpPublishesTheWarpsSharedStores)
{
    const int blocks = 3, threads = 128, n = blocks * threads;
    std::vector<int> values, expected;
    for (int i = 0; i < n; ++i) values.push_back(i * 5 + 3);
    for (int i = 0; i < n; ++i) expected.push_back(values[static_cast<std::size_t>(i - i % 32 + (i + 1) % 32)]);
    DeviceBuffer<int> in(values);
    DeviceBuffer<int> out(values.size());
    zozerar::launch(warp_rotate_kf, dim3(blocks), dim3(threads), static_cast<const int*>(in.get()), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.to_host(), expected);
}

}  // namespace
