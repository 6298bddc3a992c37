// Kernels written as CUDA programmers write them, each checked against the
// same arithmetic done in plain C++, in every thread order the host backend
// offers: warp-aggregated atomics, lanes that leave early, partial warps,
// every shuffle width and offset, a last-block reduction behind
// __threadfence, spin locks and a producer/consumer handshake between warps.
#include "thread_orders.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;

constexpr unsigned kFullMask = 0xffffffffu;

class CudaIdioms : public rezirave2_test::InEachThreadOrder {};

INSTANTIATE_TEST_SUITE_P(ThreadOrders, CudaIdioms, testing::ValuesIn(rezirave2_test::kThreadOrders),
                         rezirave2_test::thread_order_name);

__host__ __device__ int bit_count(unsigned m)
{
    int n = 0;
    for (; m != 0; m &= m - 1) ++n;
    return n;
}

__host__ __device__ int lowest_bit(unsigned m)
{
    int i = 0;
    while (m != 0 && (m & 1u) == 0) {
        m >>= 1;
        ++i;
    }
    return i;
}

// ---- warp-aggregated atomics ---------------------------------------------------

// Every thread that stays (i % 3 != 1) takes one slot of `slots`: the warp's
// first active lane reserves them all with one atomicAdd and broadcasts the
// base; each thread's slot is the number of active lanes below it.
__global__ void aggregated_slots_kf(int* counter, int* slots, unsigned* masks)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i % 3 == 1) return;
    const int lane = static_cast<int>(threadIdx.x % 32);
    const unsigned mask = __activemask();
    const int leader = lowest_bit(mask);
    const unsigned votes = __ballot_sync(mask, 1);
    int base = 0;
    if (lane == leader) base = atomicAdd(counter, bit_count(votes));
    base = __shfl_sync(mask, base, leader);
    slots[base + bit_count(votes & ((1u << lane) - 1u))] = i;
    masks[i] = mask;
}

TEST_P(CudaIdioms, AWarpAggregatedCounterGivesEachActiveThreadOneSlot)
{
    const int blocks = 3, threads = 80;  // a partial last warp of 16 lanes in each block
    const int n = blocks * threads;
    std::vector<int> kept;
    std::vector<unsigned> expected_masks(static_cast<std::size_t>(n), 0u);
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 1) continue;
        kept.push_back(i);
        const int first = i - static_cast<int>(i % threads % 32);
        const int last = std::min(first + 32, (i / threads + 1) * threads);
        for (int j = first; j < last; ++j)
            if (j % 3 != 1) expected_masks[static_cast<std::size_t>(i)] |= 1u << (j - first);
    }
    DeviceBuffer<int> counter(1);
    DeviceBuffer<int> slots(std::vector<int>(static_cast<std::size_t>(n), -1));
    DeviceBuffer<unsigned> masks(static_cast<std::size_t>(n));
    zozerar::launch(aggregated_slots_kf, dim3(blocks), dim3(threads), counter.get(), slots.get(), masks.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(counter.to_host()[0], static_cast<int>(kept.size()));
    std::vector<int> taken = slots.to_host();
    taken.resize(kept.size());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, kept) << "each staying thread exactly once";
    EXPECT_EQ(masks.to_host(), expected_masks) << "__activemask: the lanes of the warp that stayed";
}

// ---- lanes that have exited ----------------------------------------------------

constexpr int kExitedResults = 5;

// The upper half of each warp leaves; the lower half then uses warp
// operations whose masks name the lanes that left, which no longer take part.
__global__ void exited_lanes_kf(unsigned* out)
{
    const int t = static_cast<int>(threadIdx.x);
    const int lane = t % 32;
    if (lane >= 16) return;
    unsigned* row = out + kExitedResults * (t + static_cast<int>(blockIdx.x * blockDim.x));
    row[0] = __activemask();
    row[1] = __ballot_sync(__activemask(), 1);
    row[2] = __ballot_sync(kFullMask, lane % 3 == 0);
    __syncwarp();
    row[3] = static_cast<unsigned>(__all_sync(kFullMask, 1));
    row[4] = static_cast<unsigned>(__any_sync(kFullMask, lane == 15));
}

TEST_P(CudaIdioms, WarpOperationsWaitOnlyForLanesThatHaveNotExited)
{
    const int blocks = 2, threads = 64;
    DeviceBuffer<unsigned> out(static_cast<std::size_t>(kExitedResults * threads * blocks));
    zozerar::launch(exited_lanes_kf, dim3(blocks), dim3(threads), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<unsigned> expected(static_cast<std::size_t>(kExitedResults * threads * blocks), 0u);
    for (int t = 0; t < threads * blocks; ++t) {
        if (t % 32 >= 16) continue;
        const unsigned row[kExitedResults] = {0x0000ffffu, 0x0000ffffu, 0x00009249u, 1u, 1u};
        std::copy(row, row + kExitedResults, expected.begin() + kExitedResults * t);
    }
    EXPECT_EQ(out.to_host(), expected);
}

// Threads 48 and up leave before the barriers that threads 0 to 47 meet:
// the barriers open for those that are left, and the votes count only them.
__global__ void early_return_barrier_kf(int* out)
{
    __shared__ int s[48];
    const int t = static_cast<int>(threadIdx.x);
    if (t >= 48) return;
    s[t] = t + 100 * static_cast<int>(blockIdx.x);
    __syncthreads();
    int* row = out + blockIdx.x * 48 * 4 + 4 * t;
    row[0] = s[47 - t];
    row[1] = __syncthreads_count(t % 2);
    row[2] = __syncthreads_and(1);
    row[3] = __syncthreads_or(t == 47);
}

TEST_P(CudaIdioms, ThreadsThatReturnEarlyDoNotHoldABarrierBack)
{
    const int blocks = 2;
    DeviceBuffer<int> out(static_cast<std::size_t>(blocks * 48 * 4));
    zozerar::launch(early_return_barrier_kf, dim3(blocks), dim3(64), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected;
    for (int b = 0; b < blocks; ++b)
        for (int t = 0; t < 48; ++t) expected.insert(expected.end(), {47 - t + 100 * b, 24, 1, 1});
    EXPECT_EQ(out.to_host(), expected);
}

// ---- shuffles ------------------------------------------------------------------

enum ShuffleKind : int { kIdx, kUp, kDown, kXor };

struct Shuffle {
    ShuffleKind kind;
    int arg;  // source lane, shift or xor mask
    int width;
};

// The lane a shuffle reads by the PTX ISA's shfl.sync, with the clamp and
// segment mask that CUDA's __shfl_*_sync derive from the width; a source out
// of range is the lane itself.
int ptx_source_lane(const Shuffle& s, int lane)
{
    const unsigned seg = static_cast<unsigned>(32 - s.width) << 8;
    const unsigned c = s.kind == kUp ? seg : seg | 0x1f;
    const int b = s.arg & 0x1f, clamp = static_cast<int>(c & 0x1f), segmask = static_cast<int>((c >> 8) & 0x1f);
    const int max_lane = (lane & segmask) | (clamp & ~segmask & 0x1f);
    int j = lane;
    bool in_range = false;
    switch (s.kind) {
    case kUp: j = lane - b, in_range = j >= max_lane; break;
    case kDown: j = lane + b, in_range = j <= max_lane; break;
    case kXor: j = lane ^ b, in_range = j <= max_lane; break;
    case kIdx: j = (lane & segmask) | (b & ~segmask & 0x1f), in_range = j <= max_lane; break;
    }
    return in_range ? j : lane;
}

// CUDA's documented meaning for a width that is a power of two: the warp is
// cut into segments of `width` lanes and a shuffle stays inside its segment
// (an xor may reach an earlier one).
int segment_source_lane(const Shuffle& s, int lane)
{
    const int first = lane / s.width * s.width;
    const int off = s.arg % 32;
    switch (s.kind) {
    case kIdx: return first + s.arg % s.width;
    case kUp: return lane - off >= first ? lane - off : lane;
    case kDown: return lane + off < first + s.width ? lane + off : lane;
    case kXor: return (lane ^ off) < first + s.width ? lane ^ off : lane;
    }
    return lane;
}

std::vector<Shuffle> every_shuffle()
{
    std::vector<Shuffle> all;
    for (int width = 1; width <= 32; ++width) {
        for (int lane : {0, 5, 13, 31, 37, 45}) all.push_back({kIdx, lane, width});
        for (int shift : {0, 1, 3, 5, 16, 31, 32, 33, 40}) {
            all.push_back({kUp, shift, width});
            all.push_back({kDown, shift, width});
        }
        for (int x : {0, 1, 3, 8, 16, 31, 33}) all.push_back({kXor, x, width});
    }
    return all;
}

TEST(ShuffleReference, ThePtxFormulaIsCudasSegmentsForPowersOfTwo)
{
    for (const Shuffle& s : every_shuffle()) {
        if ((s.width & (s.width - 1)) != 0) continue;
        for (int lane = 0; lane < 32; ++lane)
            ASSERT_EQ(ptx_source_lane(s, lane), segment_source_lane(s, lane))
                << "kind " << s.kind << " arg " << s.arg << " width " << s.width << " lane " << lane;
    }
}

// Every thread applies each shuffle of the table to its own value.
__global__ void every_shuffle_kf(const Shuffle* ops, int op_count, int* out)
{
    const int t = static_cast<int>(threadIdx.x);
    const int v = t * 7 + 1000;
    for (int k = 0; k < op_count; ++k) {
        const Shuffle s = ops[k];
        int r = 0;
        switch (s.kind) {
        case kIdx: r = __shfl_sync(kFullMask, v, s.arg, s.width); break;
        case kUp: r = __shfl_up_sync(kFullMask, v, static_cast<unsigned>(s.arg), s.width); break;
        case kDown: r = __shfl_down_sync(kFullMask, v, static_cast<unsigned>(s.arg), s.width); break;
        case kXor: r = __shfl_xor_sync(kFullMask, v, s.arg, s.width); break;
        }
        out[k * 64 + t] = r;
    }
}

TEST_P(CudaIdioms, EveryShuffleWidthAndOffsetReadsTheLaneThePtxFormulaGives)
{
    const std::vector<Shuffle> ops = every_shuffle();
    const int count = static_cast<int>(ops.size());
    DeviceBuffer<Shuffle> d_ops(ops);
    DeviceBuffer<int> out(static_cast<std::size_t>(count * 64));
    zozerar::launch(every_shuffle_kf, dim3(1), dim3(64), static_cast<const Shuffle*>(d_ops.get()), count, out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = out.to_host();
    int wrong_ops = 0;
    for (int k = 0; k < count; ++k) {
        std::vector<int> expected, received;
        for (int t = 0; t < 64; ++t) {
            expected.push_back((t - t % 32 + ptx_source_lane(ops[static_cast<std::size_t>(k)], t % 32)) * 7 + 1000);
            received.push_back(got[static_cast<std::size_t>(k * 64 + t)]);
        }
        const Shuffle& s = ops[static_cast<std::size_t>(k)];
        if (received != expected && ++wrong_ops <= 5)  // the first few in full, then only the count
            ADD_FAILURE() << "kind " << s.kind << " arg " << s.arg << " width " << s.width << ": got "
                          << testing::PrintToString(received) << ", expected " << testing::PrintToString(expected);
    }
    EXPECT_EQ(wrong_ops, 0);
}

// Shuffles whose source lane takes no part: it does not exist (a partial
// warp), is not in the mask, or has exited (also a lane of a full warp that
// brought a value to an earlier shuffle over the full mask). The hardware
// reads 0 there, and the warp reduction of a partial warp below relies on it.
enum Absent : int { kPastThePartialWarp, kOutsideTheMask, kExited, kExitedFromTheFullMask, kAbsentCount };
const char* const kAbsentNames[] = {"past the end of a partial warp", "outside the mask", "exited",
                                    "exited, from the full mask"};

__global__ void absent_source_kf(int kind, int* out)
{
    const int t = static_cast<int>(threadIdx.x);
    const int lane = t % 32;
    const int v = t + 1;
    int r = -1;
    switch (kind) {
    case kPastThePartialWarp: r = __shfl_down_sync(kFullMask, v, 4); break;  // 40 threads: lanes 8.. of warp 1 missing
    case kOutsideTheMask:
        if (lane < 16) r = __shfl_down_sync(0x0000ffffu, v, 8) + 10000 * __shfl_sync(0x0000ffffu, v, 20);
        break;
    case kExited:
        if (lane >= 16) return;
        r = __shfl_down_sync(__activemask(), v, 8);
        break;
    case kExitedFromTheFullMask:
        static_cast<void>(__shfl_xor_sync(kFullMask, v, 1));  // lane 6 takes part, then leaves
        if (lane == 6) return;
        r = __shfl_down_sync(kFullMask, v, 1);
        break;
    }
    out[t] = r;
}

TEST_P(CudaIdioms, AShuffleFromALaneThatTakesNoPartReadsZero)
{
    const int threads = 40;
    for (int kind = 0; kind < kAbsentCount; ++kind) {
        SCOPED_TRACE(kAbsentNames[kind]);
        DeviceBuffer<int> out(std::vector<int>(threads, -2));
        zozerar::launch(absent_source_kf, dim3(1), dim3(threads), kind, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> expected;
        for (int t = 0; t < threads; ++t) {
            const int lane = t % 32, warp_lanes = t < 32 ? 32 : threads - 32;
            if (kind == kPastThePartialWarp) {
                expected.push_back(lane + 4 < warp_lanes ? t + 4 + 1 : (lane + 4 < 32 ? 0 : t + 1));
            } else if (kind == kOutsideTheMask) {
                expected.push_back(lane >= 16 ? -1 : (lane + 8 < std::min(16, warp_lanes) ? t + 8 + 1 : 0));
            } else if (kind == kExited) {
                expected.push_back(lane >= 16 ? -2 : (lane + 8 < std::min(16, warp_lanes) ? t + 8 + 1 : 0));
            } else {
                const int source = lane + 1 < 32 ? lane + 1 : lane;
                expected.push_back(lane == 6 ? -2 : (source == 6 || source >= warp_lanes ? 0 : t - lane + source + 1));
            }
        }
        EXPECT_EQ(out.to_host(), expected);
    }
}

// A block of 40 threads sums its values with __shfl_down_sync over the full
// mask, as the common warp reduction does: the lanes that do not exist add 0.
__global__ void partial_warp_sum_kf(const int* in, int* sums)
{
    int v = in[threadIdx.x];
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(kFullMask, v, offset);
    if (threadIdx.x % 32 == 0) sums[threadIdx.x / 32] = v;
}

TEST_P(CudaIdioms, AWarpReductionOfAPartialWarpAddsNothingForMissingLanes)
{
    std::vector<int> values(40);
    std::iota(values.begin(), values.end(), 1);
    DeviceBuffer<int> in(values);
    DeviceBuffer<int> sums(2);
    zozerar::launch(partial_warp_sum_kf, dim3(1), dim3(40), static_cast<const int*>(in.get()), sums.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(sums.to_host(), (std::vector<int>{std::accumulate(values.begin(), values.begin() + 32, 0),
                                                std::accumulate(values.begin() + 32, values.end(), 0)}));
}

// ---- fences --------------------------------------------------------------------

constexpr int kReduceThreads = 128;

// Each block sums its slice in shared memory and publishes the sum; the fence
// orders that store before the block's ticket, so the block that draws the
// last ticket sees every sum and adds them up.
__global__ void last_block_sum_kf(const int* in, int* partial, unsigned* tickets, int* total)
{
    __shared__ int s[kReduceThreads];
    __shared__ bool last;
    const int t = static_cast<int>(threadIdx.x);
    s[t] = in[blockIdx.x * kReduceThreads + t];
    __syncthreads();
    for (int half = kReduceThreads / 2; half > 0; half /= 2) {
        if (t < half) s[t] += s[t + half];
        __syncthreads();
    }
    if (t == 0) {
        partial[blockIdx.x] = s[0];
        __threadfence();
        last = atomicInc(tickets, gridDim.x - 1) == gridDim.x - 1;
    }
    __syncthreads();
    if (last && t == 0) {
        int sum = 0;
        for (unsigned b = 0; b < gridDim.x; ++b) sum += static_cast<volatile int*>(partial)[b];
        *total = sum;
    }
}

TEST_P(CudaIdioms, TheLastBlockFinishesAReductionBehindAThreadFence)
{
    const int blocks = 37;
    std::vector<int> values(static_cast<std::size_t>(blocks * kReduceThreads));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i % 101) - 50;
    DeviceBuffer<int> in(values);
    DeviceBuffer<int> partial(blocks);
    DeviceBuffer<unsigned> tickets(1);
    DeviceBuffer<int> total(std::vector<int>{-1});
    zozerar::launch(last_block_sum_kf, dim3(blocks), dim3(kReduceThreads), static_cast<const int*>(in.get()),
                    partial.get(), tickets.get(), total.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(total.to_host()[0], std::accumulate(values.begin(), values.end(), 0));
    EXPECT_EQ(tickets.to_host()[0], 0u) << "atomicInc wraps the ticket back to 0";
}

// ---- spin-waits ----------------------------------------------------------------

// `lockers` lanes of each warp take a lock in shared memory, and lane 0 of
// each warp one in global memory, each with atomicCAS, and add 1 to counters
// that only the lock protects. Whoever holds the shared lock first also waits
// until every locker has come for it, so the others spin on the lock while
// its holder spins on their arrival.
__global__ void spin_lock_kf(int lockers, int* global_lock, int* global_count, int* block_counts)
{
    __shared__ int lock;
    __shared__ int count;
    __shared__ int arrived;
    if (threadIdx.x == 0) lock = count = arrived = 0;
    __syncthreads();
    if (static_cast<int>(threadIdx.x % 32) < lockers) {
        atomicAdd(&arrived, 1);
        while (atomicCAS(&lock, 0, 1) != 0) {
        }
        if (count == 0)
            while (atomicAdd(&arrived, 0) < lockers * static_cast<int>(blockDim.x / 32)) {
            }
        count = count + 1;
        __threadfence_block();
        atomicExch(&lock, 0);
    }
    if (threadIdx.x % 32 == 0) {
        while (atomicCAS(global_lock, 0, 1) != 0) {
        }
        *static_cast<volatile int*>(global_count) = *static_cast<volatile int*>(global_count) + 1;
        __threadfence();
        atomicExch(global_lock, 0);
    }
    __syncthreads();
    if (threadIdx.x == 0) block_counts[blockIdx.x] = count;
}

TEST_P(CudaIdioms, ASpinLockSerialisesTheWarpsThatTakeIt)
{
    const int blocks = 5, threads = 256;
    for (int lockers : {1, 32}) {
        SCOPED_TRACE(testing::Message() << lockers << " lane(s) per warp take the shared lock");
        if (lockers > 1 && !rezirave2_test::host_backend())
            GTEST_SKIP() << "lanes of one warp spinning on each other need a GPU's independent thread scheduling, "
                            "which the simulated GPU does not model";
        DeviceBuffer<int> lock(1), count(1), block_counts(blocks);
        zozerar::launch(spin_lock_kf, dim3(blocks), dim3(threads), lockers, lock.get(), count.get(),
                        block_counts.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(count.to_host()[0], blocks * threads / 32);
        EXPECT_EQ(block_counts.to_host(), std::vector<int>(blocks, threads / 32 * lockers));
    }
}

constexpr int kItems = 50;

#if defined(REZIRAVE2_TEST_GPUSIM)
// The simulated GPU cannot load a program whose PTX holds nanosleep (see
// tests/gpusim/README.md); its build polls without sleeping.
constexpr bool kCanSleep = false;
#define REZIRAVE2_TEST_NANOSLEEP(ns) static_cast<void>(ns)
#else
constexpr bool kCanSleep = true;
#define REZIRAVE2_TEST_NANOSLEEP(ns) __nanosleep(ns)
#endif

// Thread 0 hands kItems values, one at a time, to thread 32 (the next warp)
// through a one-slot mailbox in shared memory: each waits for the other's
// flag, by polling with an atomic that changes nothing, or with __nanosleep
// between polls.
__global__ void handshake_kf(bool sleep, int* sums)
{
    __shared__ int slot;
    __shared__ int full;
    if (threadIdx.x == 0) full = 0;
    __syncthreads();
    if (threadIdx.x == 0) {
        for (int k = 1; k <= kItems; ++k) {
            while (atomicAdd(&full, 0) != 0)
                if (sleep) REZIRAVE2_TEST_NANOSLEEP(100);
            slot = k * k + static_cast<int>(blockIdx.x);
            __threadfence_block();
            atomicExch(&full, 1);
        }
    } else if (threadIdx.x == 32) {
        int sum = 0;
        for (int k = 1; k <= kItems; ++k) {
            while (atomicAdd(&full, 0) != 1)
                if (sleep) REZIRAVE2_TEST_NANOSLEEP(100);
            sum += slot;
            __threadfence_block();
            atomicExch(&full, 0);
        }
        sums[blockIdx.x] = sum;
    }
}

TEST_P(CudaIdioms, AProducerAndAConsumerInTwoWarpsHandValuesOver)
{
    const int blocks = 3;
    for (bool sleep : {false, true}) {
        SCOPED_TRACE(sleep ? "polling with __nanosleep" : "polling with atomicAdd(p, 0)");
        if (sleep && !kCanSleep) GTEST_SKIP() << "the simulated GPU does not know __nanosleep";
        DeviceBuffer<int> sums(blocks);
        zozerar::launch(handshake_kf, dim3(blocks), dim3(64), sleep, sums.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> expected;
        for (int b = 0; b < blocks; ++b) expected.push_back(kItems * (kItems + 1) * (2 * kItems + 1) / 6 + kItems * b);
        EXPECT_EQ(sums.to_host(), expected);
    }
}

}  // namespace
