// Cooperative groups as CUDA code uses them: a block reduction over tiles
// with each of cg::reduce's operators, the shuffles, votes, reductions and
// scans of a tile at every width, tiles of tiles, coalesced_threads in a
// divergent branch, thread_block's indices and sync over shared memory, and
// the dynamic tiled_partition. Each result is checked against the lane
// arithmetic done in plain C++, in every thread order the host backend
// offers.
//
// The simulated GPU's CUDA 11.8 toolkit has no libcu++ (<cuda/std/...>),
// which its <cooperative_groups.h> includes, so none of these kernels
// compiles there: that build has one test, which skips and says so.
#include "thread_orders.hpp"

#if defined(REZIRAVE2_TEST_GPUSIM)

TEST(CooperativeGroups, NeedAToolkitWithLibcuxx)
{
    GTEST_SKIP() << "the simulated GPU's CUDA 11.8 toolkit has no libcu++ (<cuda/std/type_traits>), which its "
                    "<cooperative_groups.h> includes";
}

#else

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

using rezirave2_test::DeviceBuffer;
namespace hostrt = rezirave2_test::hostrt;

class CooperativeGroups : public rezirave2_test::InEachThreadOrder {};

INSTANTIATE_TEST_SUITE_P(ThreadOrders, CooperativeGroups, testing::ValuesIn(rezirave2_test::kThreadOrders),
                         rezirave2_test::thread_order_name);

// ---- a block reduction over tiles ----------------------------------------------

constexpr int kReduceBlock = 160;  // five warps: the second round leaves 27 lanes of the first idle

// Each warp-sized tile reduces its values with cg::reduce, lane 0 of each
// stores the tile's result, and the first tile reduces those (the identity
// in its other lanes).
template <typename T, typename Op>
__global__ void block_reduce_kf(const T* in, T identity, T* out)
{
    __shared__ T partial[32];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    T r = cg::reduce(tile, in[blockIdx.x * block.size() + block.thread_rank()], Op());
    if (tile.thread_rank() == 0) partial[tile.meta_group_rank()] = r;
    block.sync();
    if (tile.meta_group_rank() == 0) {
        r = cg::reduce(tile, tile.thread_rank() < tile.meta_group_size() ? partial[tile.thread_rank()] : identity,
                       Op());
        if (tile.thread_rank() == 0) out[blockIdx.x] = r;
    }
}

// Any callable will do: the larger magnitude, the negative one on a tie.
struct LargerMagnitude {
    __host__ __device__ long long operator()(long long a, long long b) const
    {
        const long long ma = a < 0 ? -a : a, mb = b < 0 ? -b : b;
        return ma != mb ? (ma > mb ? a : b) : (a < b ? a : b);
    }
};

// Values of both signs that stay exact: a float sum of a block is below 2^24.
template <typename T>
T reduce_input(int i)
{
    return static_cast<T>((i * 7919 % 2003) - 1001 + (i % 7 == 0 ? 1000 * (i % 3) : 0));
}
template <>
unsigned reduce_input<unsigned>(int i)
{
    return 0xffffffffu ^ (1u << (i % 32)) ^ (static_cast<unsigned>(i) * 2654435761u & 0x00ff0000u);
}

template <typename T, typename Op, typename HostOp>
void expect_block_reduce(T identity, HostOp host_op)
{
    const int blocks = 3, n = blocks * kReduceBlock;
    std::vector<T> values;
    for (int i = 0; i < n; ++i) values.push_back(reduce_input<T>(i));
    std::vector<T> expected(blocks, identity);
    for (int i = 0; i < n; ++i)
        expected[static_cast<std::size_t>(i / kReduceBlock)] =
            host_op(expected[static_cast<std::size_t>(i / kReduceBlock)], values[static_cast<std::size_t>(i)]);
    DeviceBuffer<T> in(values);
    DeviceBuffer<T> out(blocks);
    zozerar::launch(block_reduce_kf<T, Op>, dim3(blocks), dim3(kReduceBlock), static_cast<const T*>(in.get()), identity,
                    out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(out.to_host(), expected);
}

const struct ReduceCase {
    const char* name;
    void (*run)();
} kReduceCases[] = {
    {"cg::plus<int>", [] { expect_block_reduce<int, cg::plus<int>>(0, [](int a, int b) { return a + b; }); }},
    {"cg::plus<float>",
     [] { expect_block_reduce<float, cg::plus<float>>(0.0f, [](float a, float b) { return a + b; }); }},
    {"cg::less<int>",
     [] { expect_block_reduce<int, cg::less<int>>(1 << 30, [](int a, int b) { return std::min(a, b); }); }},
    {"cg::greater<double>",
     [] {
         expect_block_reduce<double, cg::greater<double>>(-1e300, [](double a, double b) { return std::max(a, b); });
     }},
    {"cg::bit_and<unsigned>",
     [] { expect_block_reduce<unsigned, cg::bit_and<unsigned>>(~0u, [](unsigned a, unsigned b) { return a & b; }); }},
    {"cg::bit_or<unsigned>",
     [] { expect_block_reduce<unsigned, cg::bit_or<unsigned>>(0u, [](unsigned a, unsigned b) { return a | b; }); }},
    {"cg::bit_xor<unsigned>",
     [] { expect_block_reduce<unsigned, cg::bit_xor<unsigned>>(0u, [](unsigned a, unsigned b) { return a ^ b; }); }},
    {"a callable on long long", [] { expect_block_reduce<long long, LargerMagnitude>(0, LargerMagnitude()); }},
};

TEST_P(CooperativeGroups, ABlockReducesOverItsTilesWithEachOperator)
{
    for (const ReduceCase& c : kReduceCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// ---- a tile at every width -------------------------------------------------------

// What each thread of a tile records, in this order.
enum TileField : int {
    kRank,
    kSize,
    kMetaRank,
    kMetaSize,
    kShflLast,
    kShflNext,
    kShflUp1,
    kShflDown2,
    kXorHalf,
    kXorAll,
    kBallot,
    kAny,
    kAll,
    kReduce,
    kInclusive,
    kExclusive,
    kStructA,
    kStructB,
    kStructC,
    kWideLow,
    kWideHigh,
    kTileFields
};
const char* const kTileFieldNames[] = {
    "thread_rank",
    "num_threads",
    "meta_group_rank",
    "meta_group_size",
    "shfl(v, Size - 1)",
    "shfl(v, rank + 1)",
    "shfl_up(v, 1)",
    "shfl_down(v, 2)",
    "shfl_xor(v, Size / 2)",
    "shfl_xor(v, Size - 1)",
    "ballot(v % 3 == 0)",
    "any(rank == 1 in tiles 0 mod 3)",
    "all(in an even tile)",
    "reduce(plus)",
    "inclusive_scan",
    "exclusive_scan (rank 0 not checked)",
    "shfl_down of a 12-byte struct: int",
    "float",
    "short",
    "shfl_xor(long long, 1): low word",
    "high word",
};

struct Triple {
    int a;
    float b;
    short c;
};

constexpr int kTileBlock = 64, kTileBlocks = 2;

__host__ __device__ int tile_value(int t) { return t * 7 + 3; }

template <unsigned Size>
__global__ void tile_table_kf(int* out)
{
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<Size> tile = cg::tiled_partition<Size>(block);
    const int t = static_cast<int>(blockIdx.x * block.size() + block.thread_rank());
    const int v = tile_value(t);
    const int rank = static_cast<int>(tile.thread_rank());
    int* f = out + t * kTileFields;
    f[kRank] = rank;
    f[kSize] = static_cast<int>(tile.num_threads());
    f[kMetaRank] = static_cast<int>(tile.meta_group_rank());
    f[kMetaSize] = static_cast<int>(tile.meta_group_size());
    f[kShflLast] = tile.shfl(v, static_cast<int>(Size) - 1);
    f[kShflNext] = tile.shfl(v, rank + 1);
    f[kShflUp1] = tile.shfl_up(v, 1);
    f[kShflDown2] = tile.shfl_down(v, 2);
    f[kXorHalf] = tile.shfl_xor(v, Size / 2);
    f[kXorAll] = tile.shfl_xor(v, Size - 1);
    f[kBallot] = static_cast<int>(tile.ballot(v % 3 == 0));
    f[kAny] = tile.any(rank == 1 && tile.meta_group_rank() % 3 == 0);
    f[kAll] = tile.all(tile.meta_group_rank() % 2 == 0);
    f[kReduce] = cg::reduce(tile, v, cg::plus<int>());
    f[kInclusive] = cg::inclusive_scan(tile, v);
    const int exclusive = cg::exclusive_scan(tile, v);
    f[kExclusive] = rank == 0 ? 0 : exclusive;
    const Triple mine = {v, static_cast<float>(v) * 0.5f, static_cast<short>(-v)};
    const Triple got = tile.shfl_down(mine, 1);
    f[kStructA] = got.a;
    f[kStructB] = static_cast<int>(got.b * 2.0f);
    f[kStructC] = got.c;
    const long long wide = tile.shfl_xor((static_cast<long long>(v) << 32) | static_cast<unsigned>(~v), 1 % Size);
    f[kWideLow] = static_cast<int>(static_cast<unsigned>(wide));
    f[kWideHigh] = static_cast<int>(wide >> 32);
}

// Thread t's fields, from the lanes of its tile.
std::vector<int> tile_fields(unsigned size, int t)
{
    const int n = static_cast<int>(size);
    const int b = t % kTileBlock, r = b % n, first = t - r;
    const int meta = b / n;
    auto at = [&](int rank) { return tile_value(first + rank); };
    std::vector<int> f(kTileFields);
    f[kRank] = r;
    f[kSize] = n;
    f[kMetaRank] = meta;
    f[kMetaSize] = kTileBlock / n;
    f[kShflLast] = at(n - 1);
    f[kShflNext] = at((r + 1) % n);
    f[kShflUp1] = r >= 1 ? at(r - 1) : at(r);
    f[kShflDown2] = r + 2 < n ? at(r + 2) : at(r);
    f[kXorHalf] = at(r ^ (n / 2));
    f[kXorAll] = at(r ^ (n - 1));
    unsigned ballot = 0;
    int sum = 0, inclusive = 0, exclusive = 0;
    for (int k = 0; k < n; ++k) {
        if (at(k) % 3 == 0) ballot |= 1u << k;
        sum += at(k);
        if (k < r) exclusive += at(k);
        if (k <= r) inclusive += at(k);
    }
    f[kBallot] = static_cast<int>(ballot);
    f[kAny] = n > 1 && meta % 3 == 0;
    f[kAll] = meta % 2 == 0;
    f[kReduce] = sum;
    f[kInclusive] = inclusive;
    f[kExclusive] = r == 0 ? 0 : exclusive;
    const int down = r + 1 < n ? at(r + 1) : at(r);
    f[kStructA] = down;
    f[kStructB] = down;
    f[kStructC] = static_cast<short>(-down);
    const int partner = n > 1 ? at(r ^ 1) : at(r);
    f[kWideLow] = ~partner;
    f[kWideHigh] = partner;
    return f;
}

template <unsigned Size>
void expect_tile_table()
{
    SCOPED_TRACE(testing::Message() << "thread_block_tile<" << Size << ">");
    const int threads = kTileBlocks * kTileBlock;
    DeviceBuffer<int> out(static_cast<std::size_t>(threads * kTileFields));
    zozerar::launch(tile_table_kf<Size>, dim3(kTileBlocks), dim3(kTileBlock), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.to_host();
    for (int field = 0; field < kTileFields; ++field) {
        std::vector<int> expected, received;
        for (int t = 0; t < threads; ++t) {
            expected.push_back(tile_fields(Size, t)[static_cast<std::size_t>(field)]);
            received.push_back(got[static_cast<std::size_t>(t * kTileFields + field)]);
        }
        EXPECT_EQ(received, expected) << kTileFieldNames[field];
    }
}

TEST_P(CooperativeGroups, ATileShufflesVotesReducesAndScansAtEveryWidth)
{
    expect_tile_table<1>();
    expect_tile_table<2>();
    expect_tile_table<4>();
    expect_tile_table<8>();
    expect_tile_table<16>();
    expect_tile_table<32>();
}

// ---- tiles of tiles, in a block of two dimensions --------------------------------

// A block of 8 x 12 threads, cut into tiles of 16 and those into tiles of 4.
// Each thread records its ranks: in the block, in both tiles and of both
// tiles among their siblings, and the tile of 4 seen without its parent's
// type (cg::thread_rank, a shuffle).
__global__ void nested_tiles_kf(int* out)
{
    const cg::thread_block block = cg::this_thread_block();
    const auto tile16 = cg::tiled_partition<16>(block);
    const auto tile4 = cg::tiled_partition<4>(tile16);
    const cg::thread_block_tile<4> plain4 = tile4;
    int* f = out + 8 * block.thread_rank();
    f[0] = static_cast<int>(block.thread_rank());
    f[1] = static_cast<int>(tile16.meta_group_rank());
    f[2] = static_cast<int>(tile16.meta_group_size());
    f[3] = static_cast<int>(tile4.thread_rank());
    f[4] = static_cast<int>(tile4.meta_group_rank());
    f[5] = static_cast<int>(tile4.meta_group_size());
    f[6] = static_cast<int>(cg::thread_rank(plain4));
    f[7] = plain4.shfl(static_cast<int>(block.thread_rank()), 3);
}

TEST_P(CooperativeGroups, TilesOfTilesRankWithinTheirParent)
{
    const dim3 shape(8, 12);
    const int threads = 96;
    DeviceBuffer<int> out(8 * threads);
    zozerar::launch(nested_tiles_kf, dim3(1), shape, out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> expected;
    for (int r = 0; r < threads; ++r)
        expected.insert(expected.end(), {r, r / 16, 6, r % 4, r % 16 / 4, 4, r % 4, r - r % 4 + 3});
    EXPECT_EQ(out.to_host(), expected);
}

// ---- coalesced_threads in a divergent branch ---------------------------------------

// What a thread of the branch records, in this order.
enum CoalescedField : int {
    kCRank,
    kCSize,
    kCMetaRank,
    kCMetaSize,
    kCFirst,
    kCLast,
    kCUp1,
    kCDown2,
    kCBallot,
    kCAny,
    kCAll,
    kCSum,
    kCMax,
    kCInclusive,
    kCExclusive,
    kCTileRank,
    kCTileSize,
    kCTileMeta,
    kCTileMetaSize,
    kCoalescedFields
};
const char* const kCoalescedFieldNames[] = {
    "thread_rank",
    "num_threads",
    "meta_group_rank",
    "meta_group_size",
    "shfl(v, 0)",
    "shfl(v, size - 1)",
    "shfl_up(v, 1)",
    "shfl_down(v, 2)",
    "ballot(v % 2 == 0)",
    "any(rank == 3)",
    "all(v > 0)",
    "reduce(plus)",
    "reduce(a lambda: max)",
    "inclusive_scan",
    "exclusive_scan (rank 0 not checked)",
    "tiled_partition(g, 4).thread_rank",
    "num_threads",
    "meta_group_rank",
    "meta_group_size",
};

constexpr int kCoalescedBlock = 48;  // a full warp and one of 16 lanes

__host__ __device__ bool takes_branch(int lane) { return lane % 3 != 1; }
__host__ __device__ int coalesced_value(int t) { return 100 + t * 3; }

// The lanes that take the branch form the group; the others record -1.
__global__ void coalesced_kf(int* out)
{
    const int t = static_cast<int>(threadIdx.x);
    int* f = out + t * kCoalescedFields;
    for (int k = 0; k < kCoalescedFields; ++k) f[k] = -1;
    if (takes_branch(t % 32)) {
        const cg::coalesced_group g = cg::coalesced_threads();
        const int v = coalesced_value(t);
        const int rank = static_cast<int>(g.thread_rank());
        f[kCRank] = rank;
        f[kCSize] = static_cast<int>(g.num_threads());
        f[kCMetaRank] = static_cast<int>(g.meta_group_rank());
        f[kCMetaSize] = static_cast<int>(g.meta_group_size());
        f[kCFirst] = g.shfl(v, 0);
        f[kCLast] = g.shfl(v, g.size() - 1);
        f[kCUp1] = g.shfl_up(v, 1);
        f[kCDown2] = g.shfl_down(v, 2);
        f[kCBallot] = static_cast<int>(g.ballot(v % 2 == 0));
        f[kCAny] = g.any(rank == 3);
        f[kCAll] = g.all(v > 0);
        f[kCSum] = cg::reduce(g, v, cg::plus<int>());
        f[kCMax] = cg::reduce(g, v, [](int a, int b) { return a > b ? a : b; });
        f[kCInclusive] = cg::inclusive_scan(g, v);
        const int exclusive = cg::exclusive_scan(g, v, cg::plus<int>());
        f[kCExclusive] = rank == 0 ? 0 : exclusive;
        const cg::coalesced_group tile = cg::tiled_partition(g, 4);
        f[kCTileRank] = static_cast<int>(tile.thread_rank());
        f[kCTileSize] = static_cast<int>(tile.num_threads());
        f[kCTileMeta] = static_cast<int>(tile.meta_group_rank());
        f[kCTileMetaSize] = static_cast<int>(tile.meta_group_size());
        g.sync();
    }
}

std::vector<int> coalesced_fields(int t)
{
    std::vector<int> f(kCoalescedFields, -1);
    if (!takes_branch(t % 32)) return f;
    std::vector<int> members;  // the threads of the group, by rank
    for (int u = t - t % 32; u < std::min(t - t % 32 + 32, kCoalescedBlock); ++u)
        if (takes_branch(u % 32)) members.push_back(u);
    const int n = static_cast<int>(members.size());
    const int r = static_cast<int>(std::find(members.begin(), members.end(), t) - members.begin());
    auto at = [&](int rank) { return coalesced_value(members[static_cast<std::size_t>(rank)]); };
    unsigned ballot = 0;
    int sum = 0, largest = 0, inclusive = 0;
    for (int k = 0; k < n; ++k) {
        if (at(k) % 2 == 0) ballot |= 1u << k;
        sum += at(k);
        largest = std::max(largest, at(k));
        if (k <= r) inclusive += at(k);
    }
    f[kCRank] = r;
    f[kCSize] = n;
    f[kCMetaRank] = 0;
    f[kCMetaSize] = 1;
    f[kCFirst] = at(0);
    f[kCLast] = at(n - 1);
    f[kCUp1] = r >= 1 ? at(r - 1) : at(r);
    f[kCDown2] = r + 2 < n ? at(r + 2) : at(r);
    f[kCBallot] = static_cast<int>(ballot);
    f[kCAny] = n > 3;
    f[kCAll] = 1;
    f[kCSum] = sum;
    f[kCMax] = largest;
    f[kCInclusive] = inclusive;
    f[kCExclusive] = r == 0 ? 0 : inclusive - at(r);
    f[kCTileRank] = r % 4;
    f[kCTileSize] = std::min(4, n - r / 4 * 4);
    f[kCTileMeta] = r / 4;
    f[kCTileMetaSize] = (n + 3) / 4;
    return f;
}

TEST_P(CooperativeGroups, CoalescedThreadsOfABranchRankAmongThemselves)
{
    DeviceBuffer<int> out(kCoalescedBlock * kCoalescedFields);
    zozerar::launch(coalesced_kf, dim3(1), dim3(kCoalescedBlock), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> got = out.to_host();
    for (int field = 0; field < kCoalescedFields; ++field) {
        std::vector<int> expected, received;
        for (int t = 0; t < kCoalescedBlock; ++t) {
            expected.push_back(coalesced_fields(t)[static_cast<std::size_t>(field)]);
            received.push_back(got[static_cast<std::size_t>(t * kCoalescedFields + field)]);
        }
        EXPECT_EQ(received, expected) << kCoalescedFieldNames[field];
    }
}

// ---- thread_block ------------------------------------------------------------------

constexpr int kBlockFields = 12;

// A block of 16 x 6 threads in a grid of 2 x 3 blocks reverses its ranks'
// values through shared memory, with block.sync() and cg::sync(block)
// between the stores and the loads, and records its indices and sizes.
__global__ void block_group_kf(int* out)
{
    __shared__ int s[96];
    const cg::thread_block block = cg::this_thread_block();
    const unsigned r = block.thread_rank();
    const int b = static_cast<int>(blockIdx.y * gridDim.x + blockIdx.x);
    s[r] = b * 1000 + static_cast<int>(r);
    block.sync();
    const int reversed = s[block.size() - 1 - r];
    cg::sync(block);
    s[r] = reversed + 1;
    cg::sync(block);
    int* f = out + (b * 96 + static_cast<int>(r)) * kBlockFields;
    f[0] = s[block.size() - 1 - r];
    f[1] = static_cast<int>(cg::thread_rank(block));
    f[2] = static_cast<int>(block.size());
    f[3] = static_cast<int>(cg::group_size(block));
    f[4] = static_cast<int>(block.group_index().x);
    f[5] = static_cast<int>(block.group_index().y);
    f[6] = static_cast<int>(block.thread_index().x);
    f[7] = static_cast<int>(block.thread_index().y);
    f[8] = static_cast<int>(block.dim_threads().x);
    f[9] = static_cast<int>(block.dim_threads().y);
    f[10] = static_cast<int>(cg::this_grid().thread_rank() % 1000000);
    f[11] = static_cast<int>(cg::this_grid().size());
}

TEST_P(CooperativeGroups, ThreadBlockSyncOrdersSharedMemoryAndNamesItsIndices)
{
    const int blocks = 6, threads = 96;
    DeviceBuffer<int> out(blocks * threads * kBlockFields);
    zozerar::launch(block_group_kf, dim3(2, 3), dim3(16, 6), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> expected;
    for (int b = 0; b < blocks; ++b)
        for (int r = 0; r < threads; ++r)
            expected.insert(expected.end(), {b * 1000 + r + 1, r, threads, threads, b % 2, b / 2, r % 16, r / 16, 16, 6,
                                             b * threads + r, blocks * threads});
    EXPECT_EQ(out.to_host(), expected);
}

// ---- the dynamic tiled_partition ----------------------------------------------------

constexpr int kDynamicBlock = 72;  // two warps and 8 lanes: a short last tile for sizes above 8
constexpr int kDynamicFields = 6;

// Each thread stores its value in shared memory; after the tile's sync the
// tile's rank 0 sums the tile's values. The tile, seen as a thread_group,
// is cut again in two (or stays whole when it is one thread); a static tile
// of 8 is seen as a thread_group too.
__global__ void dynamic_tiles_kf(unsigned n, int* out)
{
    __shared__ int s[kDynamicBlock];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_group tile = cg::tiled_partition(block, n);
    const unsigned r = block.thread_rank();
    s[r] = static_cast<int>(r * r);
    tile.sync();
    int sum = 0;
    if (tile.thread_rank() == 0)
        for (unsigned k = 0; k < tile.size(); ++k) sum += s[r + k];
    const cg::thread_group half = cg::tiled_partition(tile, n > 1 ? n / 2 : 1);
    int* f = out + r * kDynamicFields;
    f[0] = static_cast<int>(tile.thread_rank());
    f[1] = static_cast<int>(tile.size());
    f[2] = sum;
    f[3] = static_cast<int>(half.thread_rank());
    f[4] = static_cast<int>(half.size());
    const cg::thread_group eight = cg::tiled_partition<8>(block);
    f[5] = static_cast<int>(eight.thread_rank() * 100 + eight.size());
    half.sync();
    eight.sync();
}

TEST_P(CooperativeGroups, DynamicTilesCutTheBlockAndLeaveTheLastOneShort)
{
    for (const unsigned n : {1u, 2u, 4u, 8u, 16u, 32u}) {
        SCOPED_TRACE(testing::Message() << "tiled_partition(block, " << n << ")");
        DeviceBuffer<int> out(kDynamicBlock * kDynamicFields);
        zozerar::launch(dynamic_tiles_kf, dim3(1), dim3(kDynamicBlock), n, out.get());
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const int size = static_cast<int>(n);
        const int halfsize = n > 1 ? size / 2 : 1;
        std::vector<int> expected;
        for (int r = 0; r < kDynamicBlock; ++r) {
            const int first = r - r % size, tile_size = std::min(size, kDynamicBlock - first);
            int sum = 0;
            if (r == first)
                for (int k = first; k < first + tile_size; ++k) sum += k * k;
            const int rank = r - first;
            const int half_size =
                tile_size <= halfsize ? tile_size : std::min(halfsize, tile_size - rank / halfsize * halfsize);
            expected.insert(expected.end(), {rank, tile_size, sum, tile_size <= halfsize ? rank : rank % halfsize,
                                             half_size, r % 8 * 100 + 8});
        }
        EXPECT_EQ(out.to_host(), expected);
    }
}

// ---- what a GPU would hang on or trap ------------------------------------------------

// The first lane of each tile of 8 waits at the block's barrier while the
// rest of its tile waits at the tile's sync for it.
__global__ void split_tile_kf(int* out)
{
    const cg::thread_block block = cg::this_thread_block();
    const auto tile = cg::tiled_partition<8>(block);
    if (tile.thread_rank() == 0)
        block.sync();
    else
        tile.sync();
    out[block.thread_rank()] = 1;
}

__global__ void bad_tile_size_kf(unsigned n, int* out)
{
    const cg::thread_group tile = cg::tiled_partition(cg::this_thread_block(), n);
    out[threadIdx.x] = static_cast<int>(tile.size());
}

TEST(CooperativeGroupFaults, ACollectiveThatPartOfItsGroupMissesOrABadTileSizeFailsTheLaunch)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    const struct {
        const char* name;
        unsigned tile_size;  // 0: the split tile
        const char* message;
    } cases[] = {
        {"a tile whose first lane waits at the block's barrier", 0, "no thread can go on"},
        {"a dynamic tile of 3 threads", 3, "the tile size must be a power of two from 1 to 32"},
        {"a dynamic tile of 64 threads", 64, "the tile size must be a power of two from 1 to 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
        // A bad tile size traps, and under ThreadSanitizer the host runtime
        // installs no handler for the signal (a kernel's fault switches stacks
        // out of it, and ThreadSanitizer expects a handler to return).
        if (c.tile_size != 0) {
            std::printf("left out under ThreadSanitizer, which the trap's signal would end: %s\n", c.name);
            continue;
        }
#endif
        {
            DeviceBuffer<int> out(64);
            testing::internal::CaptureStderr();
            if (c.tile_size == 0)
                zozerar::launch(split_tile_kf, dim3(1), dim3(64), out.get());
            else
                zozerar::launch(bad_tile_size_kf, dim3(1), dim3(64), c.tile_size, out.get());
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
            EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        }  // freeing the buffer fails on the faulted device; the reset releases it
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    }
}

}  // namespace

#endif  // REZIRAVE2_TEST_GPUSIM
