// Runtime features that kernels and their callers use beyond memory and
// launches: atomics on device memory, streams, events and pinned host memory.
// Written as CUDA code; on the host backend they run on the stand-in.
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = rezirave2_test::hostrt;

// ---- atomics -------------------------------------------------------------------

constexpr int kBins = 37;

// Every thread adds its element's bin, the element itself to a 64-bit total,
// 1 to a float count and 0.5 to a double, so that lost updates show in every
// counter.
__global__ void histogram_kf(const int* values, int n, unsigned* bins, unsigned long long* total, float* fsum,
                             double* dsum)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    atomicAdd(&bins[values[i] % kBins], 1u);
    atomicAdd(total, static_cast<unsigned long long>(values[i]));
    atomicAdd(fsum, 1.0f);
    atomicAdd(dsum, 0.5);
}

struct HistogramResult {
    std::vector<unsigned> bins;
    unsigned long long total;
    float fsum;
    double dsum;
};

HistogramResult run_histogram(const std::vector<int>& values)
{
    const int n = static_cast<int>(values.size());
    DeviceBuffer<int> d_values(values);
    DeviceBuffer<unsigned> bins(kBins);
    DeviceBuffer<unsigned long long> total(1);
    DeviceBuffer<float> fsum(1);
    DeviceBuffer<double> dsum(1);
    zozerar::launch(histogram_kf, dim3((n + 255) / 256), dim3(256), d_values.get(), n, bins.get(), total.get(),
                    fsum.get(), dsum.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return {bins.to_host(), total.to_host()[0], fsum.to_host()[0], dsum.to_host()[0]};
}

std::vector<int> histogram_input(int n)
{
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = (i * 7919) % 1009;
    return values;
}

void expect_histogram_of(const std::vector<int>& values, const HistogramResult& got)
{
    std::vector<unsigned> bins(kBins, 0);
    unsigned long long total = 0;
    for (int v : values) {
        ++bins[static_cast<std::size_t>(v % kBins)];
        total += static_cast<unsigned long long>(v);
    }
    EXPECT_EQ(got.bins, bins);
    EXPECT_EQ(got.total, total);
    // Sums of 1.0f and 0.5 are exact below 2^24, in any order.
    EXPECT_EQ(got.fsum, static_cast<float>(values.size()));
    EXPECT_EQ(got.dsum, 0.5 * static_cast<double>(values.size()));
}

TEST(DeviceAtomics, HistogramOverManyThreadsLosesNoUpdate)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const std::vector<int> values = histogram_input(200000);
    expect_histogram_of(values, run_histogram(values));
}

// Host threads launching at once on one device: their grids' atomics meet on
// the same words from different host threads (and are what ThreadSanitizer sees).
TEST(DeviceAtomics, GridsOfSeveralHostThreadsShareCounters)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    const int n = 20000;
    const std::vector<int> values = histogram_input(n);
    DeviceBuffer<int> d_values(values);
    DeviceBuffer<unsigned> bins(kBins);
    DeviceBuffer<unsigned long long> total(1);
    DeviceBuffer<float> fsum(1);
    DeviceBuffer<double> dsum(1);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            zozerar::launch(histogram_kf, dim3((n + 127) / 128), dim3(128), d_values.get(), n, bins.get(), total.get(),
                            fsum.get(), dsum.get());
        });
    for (std::thread& t : threads) t.join();
    std::vector<int> all;
    for (int t = 0; t < kThreads; ++t) all.insert(all.end(), values.begin(), values.end());
    expect_histogram_of(all, {bins.to_host(), total.to_host()[0], fsum.to_host()[0], dsum.to_host()[0]});
}

// One thread applies every atomic to its own word and keeps the old value.
enum AtomicOp : int {
    kAddInt,
    kSubInt,
    kExchInt,
    kMinInt,
    kMaxInt,
    kCasIntHit,
    kCasIntMiss,
    kAndInt,
    kOrInt,
    kXorInt,
    kAddUnsigned,
    kSubUnsignedWraps,
    kMinUnsigned,
    kMaxUnsigned,
    kIncBelow,
    kIncAtBound,
    kDecAbove,
    kDecZero,
    kDecInRange,
    kAddFloat,
    kExchFloat,
    kAddDouble,
    kAddULL,
    kCasULL,
    kMinLL,
    kMaxLL,
    kMinULL,
    kMaxULL,
    kXorULL,
    kOpCount
};

struct Words {
    int i[kOpCount];
    unsigned u[kOpCount];
    float f[kOpCount];
    double d[kOpCount];
    unsigned long long ull[kOpCount];
    long long ll[kOpCount];
};

__global__ void atomic_table_kf(Words* w, Words* old)
{
    const int op = static_cast<int>(threadIdx.x);
    switch (op) {
    case kAddInt: old->i[op] = atomicAdd(&w->i[op], 5); break;
    case kSubInt: old->i[op] = atomicSub(&w->i[op], 5); break;
    case kExchInt: old->i[op] = atomicExch(&w->i[op], -9); break;
    case kMinInt: old->i[op] = atomicMin(&w->i[op], -4); break;
    case kMaxInt: old->i[op] = atomicMax(&w->i[op], -4); break;
    case kCasIntHit: old->i[op] = atomicCAS(&w->i[op], 10, 99); break;
    case kCasIntMiss: old->i[op] = atomicCAS(&w->i[op], 11, 99); break;
    case kAndInt: old->i[op] = atomicAnd(&w->i[op], 6); break;
    case kOrInt: old->i[op] = atomicOr(&w->i[op], 6); break;
    case kXorInt: old->i[op] = atomicXor(&w->i[op], 6); break;
    case kAddUnsigned: old->u[op] = atomicAdd(&w->u[op], 0xFFFFFFFFu); break;
    case kSubUnsignedWraps: old->u[op] = atomicSub(&w->u[op], 11u); break;
    case kMinUnsigned: old->u[op] = atomicMin(&w->u[op], 3u); break;
    case kMaxUnsigned: old->u[op] = atomicMax(&w->u[op], 3u); break;
    case kIncBelow: old->u[op] = atomicInc(&w->u[op], 20u); break;
    case kIncAtBound: old->u[op] = atomicInc(&w->u[op], 10u); break;
    case kDecAbove: old->u[op] = atomicDec(&w->u[op], 4u); break;
    case kDecZero: old->u[op] = atomicDec(&w->u[op], 7u); break;
    case kDecInRange: old->u[op] = atomicDec(&w->u[op], 20u); break;
    case kAddFloat: old->f[op] = atomicAdd(&w->f[op], 0.25f); break;
    case kExchFloat: old->f[op] = atomicExch(&w->f[op], -2.5f); break;
    case kAddDouble: old->d[op] = atomicAdd(&w->d[op], 0.125); break;
    case kAddULL: old->ull[op] = atomicAdd(&w->ull[op], 1ull << 40); break;
    case kCasULL: old->ull[op] = atomicCAS(&w->ull[op], 10ull, 1ull << 50); break;
    case kMinLL: old->ll[op] = atomicMin(&w->ll[op], -(1ll << 40)); break;
    case kMaxLL: old->ll[op] = atomicMax(&w->ll[op], -(1ll << 40)); break;
    case kMinULL: old->ull[op] = atomicMin(&w->ull[op], 3ull); break;
    case kMaxULL: old->ull[op] = atomicMax(&w->ull[op], 3ull); break;
    case kXorULL: old->ull[op] = atomicXor(&w->ull[op], ~0ull); break;
    default: break;
    }
}

TEST(DeviceAtomics, EachReturnsTheOldValueAndStoresTheRuntimesResult)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    // Every word starts at 10 except the zero of kDecZero and the wrap of kSubUnsignedWraps.
    Words start{};
    for (int op = 0; op < kOpCount; ++op) {
        start.i[op] = 10;
        start.u[op] = 10u;
        start.f[op] = 10.0f;
        start.d[op] = 10.0;
        start.ull[op] = 10ull;
        start.ll[op] = 10ll;
    }
    start.u[kDecZero] = 0u;
    start.u[kSubUnsignedWraps] = 3u;
    DeviceBuffer<Words> w(std::vector<Words>{start});
    DeviceBuffer<Words> old(1);
    zozerar::launch(atomic_table_kf, dim3(1), dim3(kOpCount), w.get(), old.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const Words after = w.to_host()[0];
    const Words was = old.to_host()[0];

    struct IntCase {
        const char* name;
        AtomicOp op;
        long long old_value, result;
        long long got_old, got;
    } ints[] = {
        {"atomicAdd int", kAddInt, 10, 15, was.i[kAddInt], after.i[kAddInt]},
        {"atomicSub int", kSubInt, 10, 5, was.i[kSubInt], after.i[kSubInt]},
        {"atomicExch int", kExchInt, 10, -9, was.i[kExchInt], after.i[kExchInt]},
        {"atomicMin int", kMinInt, 10, -4, was.i[kMinInt], after.i[kMinInt]},
        {"atomicMax int", kMaxInt, 10, 10, was.i[kMaxInt], after.i[kMaxInt]},
        {"atomicCAS int, equal", kCasIntHit, 10, 99, was.i[kCasIntHit], after.i[kCasIntHit]},
        {"atomicCAS int, different", kCasIntMiss, 10, 10, was.i[kCasIntMiss], after.i[kCasIntMiss]},
        {"atomicAnd int", kAndInt, 10, 2, was.i[kAndInt], after.i[kAndInt]},
        {"atomicOr int", kOrInt, 10, 14, was.i[kOrInt], after.i[kOrInt]},
        {"atomicXor int", kXorInt, 10, 12, was.i[kXorInt], after.i[kXorInt]},
        {"atomicAdd unsigned wraps", kAddUnsigned, 10, 9, was.u[kAddUnsigned], after.u[kAddUnsigned]},
        {"atomicSub unsigned wraps", kSubUnsignedWraps, 3, 0xFFFFFFF8ll, was.u[kSubUnsignedWraps],
         after.u[kSubUnsignedWraps]},
        {"atomicMin unsigned", kMinUnsigned, 10, 3, was.u[kMinUnsigned], after.u[kMinUnsigned]},
        {"atomicMax unsigned", kMaxUnsigned, 10, 10, was.u[kMaxUnsigned], after.u[kMaxUnsigned]},
        {"atomicInc below the bound", kIncBelow, 10, 11, was.u[kIncBelow], after.u[kIncBelow]},
        {"atomicInc at the bound wraps to 0", kIncAtBound, 10, 0, was.u[kIncAtBound], after.u[kIncAtBound]},
        {"atomicDec above the bound gives the bound", kDecAbove, 10, 4, was.u[kDecAbove], after.u[kDecAbove]},
        {"atomicDec at 0 gives the bound", kDecZero, 0, 7, was.u[kDecZero], after.u[kDecZero]},
        {"atomicDec in range", kDecInRange, 10, 9, was.u[kDecInRange], after.u[kDecInRange]},
        {"atomicMin long long", kMinLL, 10, -(1ll << 40), was.ll[kMinLL], after.ll[kMinLL]},
        {"atomicMax long long", kMaxLL, 10, 10, was.ll[kMaxLL], after.ll[kMaxLL]},
        {"atomicMin unsigned long long", kMinULL, 10, 3, static_cast<long long>(was.ull[kMinULL]),
         static_cast<long long>(after.ull[kMinULL])},
        {"atomicMax unsigned long long", kMaxULL, 10, 10, static_cast<long long>(was.ull[kMaxULL]),
         static_cast<long long>(after.ull[kMaxULL])},
        {"atomicAdd unsigned long long", kAddULL, 10, 10 + (1ll << 40), static_cast<long long>(was.ull[kAddULL]),
         static_cast<long long>(after.ull[kAddULL])},
        {"atomicCAS unsigned long long", kCasULL, 10, 1ll << 50, static_cast<long long>(was.ull[kCasULL]),
         static_cast<long long>(after.ull[kCasULL])},
        {"atomicXor unsigned long long", kXorULL, 10, static_cast<long long>(~10ull),
         static_cast<long long>(was.ull[kXorULL]), static_cast<long long>(after.ull[kXorULL])},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(c.got_old, c.old_value) << c.name << ": returned value";
        EXPECT_EQ(c.got, c.result) << c.name << ": stored value";
    }
    EXPECT_EQ(was.f[kAddFloat], 10.0f);
    EXPECT_EQ(after.f[kAddFloat], 10.25f);
    EXPECT_EQ(was.f[kExchFloat], 10.0f);
    EXPECT_EQ(after.f[kExchFloat], -2.5f);
    EXPECT_EQ(was.d[kAddDouble], 10.0);
    EXPECT_EQ(after.d[kAddDouble], 10.125);
}

// Halves summed into one double by every thread: exact in any order, so a
// lost update or a torn word shows. Each thread also keeps the old value,
// and the old values are then all the partial sums 0, 0.5, ..., (n - 1) / 2.
__global__ void double_sum_kf(double* sum, double* olds, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) olds[i] = atomicAdd(sum, 0.5);
}

TEST(DeviceAtomics, DoubleAddOverManyThreadsReturnsEachPartialSumOnce)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 64 * 256;
    DeviceBuffer<double> sum(1);
    DeviceBuffer<double> olds(static_cast<std::size_t>(n));
    zozerar::launch(double_sum_kf, dim3(64), dim3(256), sum.get(), olds.get(), n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(sum.to_host()[0], 0.5 * n);
    std::vector<double> got = olds.to_host();
    std::sort(got.begin(), got.end());
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += got[static_cast<std::size_t>(i)] == 0.5 * i ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

// Many threads count up to a bound with atomicInc: the counter wraps to 0
// after each bound + 1 increments, and the old values are each residue
// equally often.
__global__ void ring_counter_kf(unsigned* counter, unsigned bound, unsigned* seen)
{
    const unsigned slot = atomicInc(counter, bound);
    atomicAdd(&seen[slot], 1u);
}

TEST(DeviceAtomics, IncrementsWrapAtTheBoundUnderContention)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const unsigned bound = 15;  // 16 residues; 64 * 256 threads go round 1024 times
    DeviceBuffer<unsigned> counter(1);
    DeviceBuffer<unsigned> seen(bound + 1);
    zozerar::launch(ring_counter_kf, dim3(64), dim3(256), counter.get(), bound, seen.get());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(counter.to_host()[0], 0u);
    EXPECT_EQ(seen.to_host(), std::vector<unsigned>(bound + 1, 64 * 256 / (bound + 1)));
}

}  // namespace
