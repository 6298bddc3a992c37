// Warp-level kernels as CUDA code writes them: a shuffle reduction, every
// shuffle with and without a width, and the votes. Each result is checked
// against the lane arithmetic done in plain C++, in every thread order the
// host backend offers.
#include "thread_orders.hpp"

#include <cstdint>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
namespace hostrt = rezirave2_test::hostrt;

constexpr unsigned kFullMask = 0xffffffffu;

class WarpKernels : public rezirave2_test::InEachThreadOrder {};

INSTANTIATE_TEST_SUITE_P(ThreadOrders, WarpKernels, testing::ValuesIn(rezirave2_test::kThreadOrders),
                         rezirave2_test::thread_order_name);

// ---- reduction -----------------------------------------------------------------

// Each warp folds its 32 values with __shfl_down_sync (halving the offset), and
// lane 0 adds the warp's sum to the total. Threads past n still take part with
// a 0, as every lane must for the full mask.
template <typename T>
__global__ void warp_sum_kf(const T* in, int n, T* total)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    T v = i < n ? in[i] : T(0);
    for (int offset = warpSize / 2; offset > 0; offset /= 2) v += __shfl_down_sync(kFullMask, v, offset);
    if (threadIdx.x % warpSize == 0) atomicAdd(total, v);
}

// Whole numbers, some negative: every partial sum is exact in an int and in a
// float (all stay below 2^24), so the order of the additions does not matter.
template <typename T>
void expect_warp_sum(int n)
{
    std::vector<T> values(static_cast<std::size_t>(n));
    T expected = 0;
    for (int i = 0; i < n; ++i) {
        values[static_cast<std::size_t>(i)] = static_cast<T>(i * 37 % 61 - 30);
        expected += values[static_cast<std::size_t>(i)];
    }
    DeviceBuffer<T> in(values);
    DeviceBuffer<T> total(1);
    zozerar::launch(warp_sum_kf<T>, dim3((n + 255) / 256), dim3(256), static_cast<const T*>(in.get()), n, total.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(total.to_host()[0], expected);
}

void expect_warp_sums()
{
    for (const int n : {40000 - 37, 31}) {  // a ragged last block; fewer elements than one warp
        SCOPED_TRACE(n);
        expect_warp_sum<int>(n);
        expect_warp_sum<float>(n);
    }
}

TEST_P(WarpKernels, ShuffleDownReductionSumsEveryElement) { expect_warp_sums(); }

// ---- shuffles ------------------------------------------------------------------

enum ShuffleKind : int { kIdx, kUp, kDown, kXor };

struct ShuffleOp {
    ShuffleKind kind;
    int arg;  // source lane, shift or xor mask
    int width;
};

// Every thread applies each shuffle of the table to its own value and writes
// what it received: out[k * threads + t] for shuffle k.
template <typename T>
__global__ void shuffle_table_kf(const ShuffleOp* ops, int op_count, const T* in, T* out)
{
    const int threads = static_cast<int>(blockDim.x * gridDim.x);
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const T v = in[t];
    for (int k = 0; k < op_count; ++k) {
        const ShuffleOp op = ops[k];
        T r = v;
        switch (op.kind) {
        case kIdx: r = __shfl_sync(kFullMask, v, op.arg, op.width); break;
        case kUp: r = __shfl_up_sync(kFullMask, v, static_cast<unsigned>(op.arg), op.width); break;
        case kDown: r = __shfl_down_sync(kFullMask, v, static_cast<unsigned>(op.arg), op.width); break;
        case kXor: r = __shfl_xor_sync(kFullMask, v, op.arg, op.width); break;
        }
        out[k * threads + t] = r;
    }
}

// The lane a shuffle reads, within the warp. A width splits the warp into
// groups of that many lanes; a lane whose source falls outside its group keeps
// its own value, except that an xor may read an earlier group.
int source_lane(const ShuffleOp& op, int lane)
{
    const int base = lane / op.width * op.width;
    const int in_group = lane % op.width;
    switch (op.kind) {
    case kIdx: return base + op.arg % op.width;
    case kUp: return in_group >= op.arg ? lane - op.arg : lane;
    case kDown: return in_group + op.arg < op.width ? lane + op.arg : lane;
    case kXor: return (lane ^ op.arg) < base + op.width ? lane ^ op.arg : lane;
    }
    return lane;
}

const struct ShuffleCase {
    const char* name;
    ShuffleOp op;
} kShuffles[] = {
    {"__shfl_sync from lane 7", {kIdx, 7, 32}},
    {"__shfl_sync from lane 37 reads lane 5", {kIdx, 37, 32}},
    {"__shfl_sync from lane 5 of each group of 8", {kIdx, 5, 8}},
    {"__shfl_sync from lane 13 of a group of 8 reads its lane 5", {kIdx, 13, 8}},
    {"__shfl_up_sync by 1", {kUp, 1, 32}},
    {"__shfl_up_sync by 3 in groups of 8", {kUp, 3, 8}},
    {"__shfl_down_sync by 16", {kDown, 16, 32}},
    {"__shfl_down_sync by 5 in groups of 8", {kDown, 5, 8}},
    {"__shfl_xor_sync with 1", {kXor, 1, 32}},
    {"__shfl_xor_sync with 31", {kXor, 31, 32}},
    {"__shfl_xor_sync with 3 in groups of 8", {kXor, 3, 8}},
    {"__shfl_xor_sync with 8 in groups of 8 reads only earlier groups", {kXor, 8, 8}},
    {"__shfl_xor_sync with 16 in groups of 16", {kXor, 16, 16}},
};

// Distinct values in every thread; the 64-bit ones differ in both halves, so
// a shuffle that moves only one 32-bit half shows.
template <typename T>
T lane_value(int t);
template <>
int lane_value<int>(int t)
{
    return t * 7 - 300;
}
template <>
long long lane_value<long long>(int t)
{
    return (static_cast<long long>(t) << 40) - t;
}
template <>
float lane_value<float>(int t)
{
    return static_cast<float>(t) * 0.5f - 17.25f;
}
template <>
double lane_value<double>(int t)
{
    return 1e10 + static_cast<double>(t) * 0.125;
}

template <typename T>
void expect_shuffles(const char* type)
{
    SCOPED_TRACE(type);
    const int blocks = 2, threads_per_block = 64, threads = blocks * threads_per_block;
    std::vector<T> values;
    for (int t = 0; t < threads; ++t) values.push_back(lane_value<T>(t));
    std::vector<ShuffleOp> ops;
    for (const ShuffleCase& c : kShuffles) ops.push_back(c.op);
    const int op_count = static_cast<int>(ops.size());
    DeviceBuffer<ShuffleOp> d_ops(ops);
    DeviceBuffer<T> in(values);
    DeviceBuffer<T> out(static_cast<std::size_t>(op_count * threads));
    zozerar::launch(shuffle_table_kf<T>, dim3(blocks), dim3(threads_per_block),
                    static_cast<const ShuffleOp*>(d_ops.get()), op_count, static_cast<const T*>(in.get()), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<T> got = out.to_host();
    for (int k = 0; k < op_count; ++k) {
        std::vector<T> expected, received;
        for (int t = 0; t < threads; ++t) {
            const int lane = t % 32;
            expected.push_back(values[static_cast<std::size_t>(t - lane + source_lane(ops[k], lane))]);
            received.push_back(got[static_cast<std::size_t>(k * threads + t)]);
        }
        EXPECT_EQ(received, expected) << kShuffles[k].name;
    }
}

TEST_P(WarpKernels, EveryShuffleReadsTheLaneItsWidthAllows)
{
    expect_shuffles<int>("int");
    expect_shuffles<long long>("long long");
    expect_shuffles<float>("float");
    expect_shuffles<double>("double");
}

// ---- votes ---------------------------------------------------------------------

enum Predicate : int { kEveryLane, kNoLane, kLane17, kEveryNthLane, kPredicateCount };
const char* const kPredicateNames[] = {"every lane", "no lane", "lane 17 only",
                                       "every (warp + 2)-th lane, a different set in each warp"};

__host__ __device__ bool predicate(int kind, int t)
{
    const int lane = t % 32, warp = t / 32;
    switch (kind) {
    case kEveryLane: return true;
    case kNoLane: return false;
    case kLane17: return lane == 17;
    default: return lane % (warp + 2) == 0;
    }
}

constexpr int kVotes = 4;  // ballot, all, any, then a ballot of the lower half of the warp alone

// For each predicate, every thread writes what __ballot_sync, __all_sync and
// __any_sync gave it, then the lower 16 lanes alone vote with the mask that
// names exactly them (the upper lanes write 0 there).
__global__ void vote_table_kf(unsigned* out)
{
    const int threads = static_cast<int>(blockDim.x * gridDim.x);
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    for (int kind = 0; kind < kPredicateCount; ++kind) {
        const bool p = predicate(kind, t);
        unsigned* row = out + kind * kVotes * threads;
        row[t] = __ballot_sync(kFullMask, p);
        row[threads + t] = static_cast<unsigned>(__all_sync(kFullMask, p) != 0);
        row[2 * threads + t] = static_cast<unsigned>(__any_sync(kFullMask, p) != 0);
        unsigned lower = 0;
        if (threadIdx.x % 32 < 16) lower = __ballot_sync(0x0000ffffu, p);
        row[3 * threads + t] = lower;
    }
}

TEST_P(WarpKernels, VotesSeeEveryLaneTheMaskNames)
{
    const int blocks = 2, threads_per_block = 96, threads = blocks * threads_per_block;
    DeviceBuffer<unsigned> out(static_cast<std::size_t>(kPredicateCount * kVotes * threads));
    zozerar::launch(vote_table_kf, dim3(blocks), dim3(threads_per_block), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<unsigned> got = out.to_host();
    for (int kind = 0; kind < kPredicateCount; ++kind) {
        SCOPED_TRACE(kPredicateNames[kind]);
        std::vector<unsigned> expected(static_cast<std::size_t>(kVotes * threads));
        for (int t = 0; t < threads; ++t) {
            unsigned ballot = 0;
            for (int lane = 0; lane < 32; ++lane)
                if (predicate(kind, t - t % 32 + lane)) ballot |= 1u << lane;
            expected[static_cast<std::size_t>(t)] = ballot;
            expected[static_cast<std::size_t>(threads + t)] = ballot == kFullMask ? 1u : 0u;
            expected[static_cast<std::size_t>(2 * threads + t)] = ballot != 0 ? 1u : 0u;
            expected[static_cast<std::size_t>(3 * threads + t)] = t % 32 < 16 ? ballot & 0x0000ffffu : 0u;
        }
        const auto row = got.begin() + kind * kVotes * threads;
        const char* const votes[] = {"__ballot_sync", "__all_sync", "__any_sync", "__ballot_sync of lanes 0-15"};
        for (int v = 0; v < kVotes; ++v)
            EXPECT_EQ(std::vector<unsigned>(row + v * threads, row + (v + 1) * threads),
                      std::vector<unsigned>(expected.begin() + v * threads, expected.begin() + (v + 1) * threads))
                << votes[v];
    }
}

// Each thread writes warpSize, the mask of active lanes, and a ballot over
// that mask of a predicate true everywhere. A block of 48 threads has one
// full warp and one of 16 lanes, whose mask names only those 16.
__global__ void warp_shape_kf(unsigned* out)
{
    const int t = static_cast<int>(threadIdx.x);
    const unsigned active = __activemask();
    out[3 * t] = static_cast<unsigned>(warpSize);
    out[3 * t + 1] = active;
    out[3 * t + 2] = __ballot_sync(active, true);
}

TEST_P(WarpKernels, ActiveMaskNamesTheLanesOfAPartialWarp)
{
    const int threads = 48;
    DeviceBuffer<unsigned> out(3 * threads);
    zozerar::launch(warp_shape_kf, dim3(1), dim3(threads), out.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned> expected;
    for (int t = 0; t < threads; ++t) {
        const unsigned lanes = t < 32 ? kFullMask : 0x0000ffffu;
        expected.insert(expected.end(), {32u, lanes, lanes});
    }
    EXPECT_EQ(out.to_host(), expected);
}

}  // namespace
