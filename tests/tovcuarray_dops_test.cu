// Buffer reductions: launch sizes, exact results under the fixed order, NaN
// placement, empty buffers, and every failure path. The fill at any launch
// size, and the n-dimensional array record byte for byte.
#include "tovcuarray_dops.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = rezirave2_test::hostrt;

// ---- launch sizes ----------------------------------------------------------

struct LaunchCase {
    int n, blocks, threads;
};

TEST(ReductionLaunch, SumSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {100, 1, 1},        {101, 10, 3},        {109, 10, 3},
                                {1000, 10, 10},     {1000000, 10, 316}, {2621439, 10, 511},  {2621440, 10, 512},
                                {2147483647, 10, 512}};
    for (const LaunchCase& c : cases) {
        const dbuff_launch_size ls = dbuff_sum_launch(c.n);
        EXPECT_EQ(ls.blocks, c.blocks) << "n = " << c.n;
        EXPECT_EQ(ls.threads, c.threads) << "n = " << c.n;
    }
}

TEST(ReductionLaunch, MinmaxSizesAtEveryThreshold)
{
    const LaunchCase cases[] = {{1, 1, 1},          {25, 1, 1},         {26, 25, 1},         {100, 25, 2},
                                {1000, 25, 6},      {1000000, 25, 200}, {6553599, 25, 511},  {6553600, 25, 512},
                                {2147483647, 25, 512}};
    for (const LaunchCase& c : cases) {
        const dbuff_launch_size ls = dbuff_minmax_launch(c.n);
        EXPECT_EQ(ls.blocks, c.blocks) << "n = " << c.n;
        EXPECT_EQ(ls.threads, c.threads) << "n = " << c.n;
    }
}

TEST(ReductionLaunch, EveryThreadOwnsAnElementAboveTheThreshold)
{
    for (int n = 26; n < 20000; n += 7) {
        const dbuff_launch_size s = dbuff_sum_launch(n), m = dbuff_minmax_launch(n);
        if (n > 100) {
            EXPECT_LE(s.blocks * s.threads, n);
        }
        EXPECT_LE(m.blocks * m.threads, n);
    }
}

// ---- reference: the same order of operations, written out plainly ---------

template <typename T>
T reference_sum(const std::vector<T>& v)
{
    const dbuff_launch_size ls = dbuff_sum_launch(static_cast<int>(v.size()));
    const long long p = static_cast<long long>(ls.blocks) * ls.threads;
    T total = 0;
    for (long long g = 0; g < p; ++g) {
        T acc = 0;
        for (long long j = g; j < static_cast<long long>(v.size()); j += p) acc += v[j];
        total += acc;
    }
    return total;
}

template <typename T>
std::vector<T> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> dist(-1000, 1000);
    std::vector<T> v(n);
    for (T& x : v) x = dist(gen);
    return v;
}

template <typename T>
T device_sum(const std::vector<T>& v)
{
    DeviceBuffer<T> d(v);
    return dbuff_sum(d.get(), d.size());
}

template <typename T>
std::pair<T, T> device_minmax(const std::vector<T>& v)
{
    DeviceBuffer<T> d(v);
    T lo = 12345, hi = -12345;
    dbuff_minmax(d.get(), d.size(), &lo, &hi);
    return {lo, hi};
}

const int kSizes[] = {1, 2, 25, 26, 99, 100, 101, 1000, 4097, 100003, 2621440, 3000001};

TEST(DbuffSum, MatchesTheFixedOrderBitForBit)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : kSizes) {
        const auto v = random_values<float>(static_cast<std::size_t>(n), static_cast<unsigned>(n));
        const float got = device_sum(v);
        const float want = reference_sum(v);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "n = " << n << ": " << got << " vs " << want;
    }
}

TEST(DbuffSum, DoubleInstanceAlsoFollowsTheOrder)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const auto v = random_values<double>(123457, 7);
    EXPECT_EQ(device_sum(v), reference_sum(v));
}

TEST(DbuffSum, AddsZeroToNinetyNineExactly)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
    EXPECT_EQ(device_sum(v), 4950.0f);
}

TEST(DbuffSum, NegativeZerosSumToPositiveZero)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : {1, 100, 1000}) {
        const float s = device_sum(std::vector<float>(static_cast<std::size_t>(n), -0.0f));
        EXPECT_EQ(s, 0.0f);
        EXPECT_FALSE(std::signbit(s)) << "n = " << n;
    }
}

TEST(DbuffSum, SameBufferGivesTheSameResult)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> d(random_values<float>(1000003, 3));
    const float first = dbuff_sum(d.get(), d.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dbuff_sum(d.get(), d.size()), first);
}

TEST(DbuffMinmax, FindsTheExtremes)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    for (int n : kSizes) {
        const auto v = random_values<float>(static_cast<std::size_t>(n), static_cast<unsigned>(n) + 1);
        const auto [lo, hi] = device_minmax(v);
        EXPECT_EQ(lo, *std::min_element(v.begin(), v.end())) << "n = " << n;
        EXPECT_EQ(hi, *std::max_element(v.begin(), v.end())) << "n = " << n;
    }
}

TEST(DbuffMinmax, WritesOnlyThroughNonNullPointers)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>{3, -2, 7});
    float lo = 0, hi = 0;
    dbuff_minmax<float>(d.get(), 3, &lo, nullptr);
    EXPECT_EQ(lo, -2.0f);
    dbuff_minmax<float>(d.get(), 3, nullptr, &hi);
    EXPECT_EQ(hi, 7.0f);
}

// A NaN only matters where it is the first element a thread visits; in
// thread 0 it becomes the result.
TEST(DbuffMinmax, NanPlacement)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const int n = 1000;  // 25 blocks of 6 threads: thread g starts at element g < 150
    struct Case {
        int position;
        bool nan_result;
    } cases[] = {{0, true}, {1, false}, {149, false}, {150, false}, {999, false}};
    for (const Case& c : cases) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i % 97) - 40.0f;
        v[static_cast<std::size_t>(c.position)] = fnan;
        const auto [lo, hi] = device_minmax(v);
        EXPECT_EQ(std::isnan(lo), c.nan_result) << "NaN at " << c.position;
        EXPECT_EQ(std::isnan(hi), c.nan_result) << "NaN at " << c.position;
        if (!c.nan_result) {
            EXPECT_EQ(lo, -40.0f);
            EXPECT_EQ(hi, 56.0f);
        }
    }
}

TEST(DbuffMinmax, SingleElementIsBothResults)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const auto [lo, hi] = device_minmax(std::vector<float>{-3.5f});
    EXPECT_EQ(lo, -3.5f);
    EXPECT_EQ(hi, -3.5f);
}

// ---- empty buffers: zeros and no GPU call ----------------------------------

TEST(Reductions, EmptyBuffersGiveZeroWithoutTouchingTheGpu)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>{1, 2, 3});
    struct Case {
        const float* buffer;
        int n;
    } cases[] = {{nullptr, 3}, {d.get(), 0}, {d.get(), -5}};
    for (const Case& c : cases) {
        hostrt::fail_malloc(1);  // any GPU call would trip this
        float lo = 9, hi = 9;
        std::string out = capture_stdout([&] {
            EXPECT_EQ(dbuff_sum(c.buffer, c.n), 0.0f);
            dbuff_minmax(c.buffer, c.n, &lo, &hi);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        void* probe = nullptr;
        EXPECT_EQ(cudaMalloc(&probe, 4), cudaErrorMemoryAllocation) << "a GPU call was made";
        cudaGetLastError();
    }
}

// ---- failures: one line, no leak, zero results -----------------------------

struct FaultCase {
    const char* name;
    void (*arm)();
    const char* sum_line;     // nullptr: dbuff_sum unaffected by this fault
    const char* minmax_line;  // nullptr: dbuff_minmax unaffected
};

const FaultCase kFaults[] = {
    {"first scratch allocation", [] { hostrt::fail_malloc(1); }, "tovcu::dbuff_sum error: out of memory\n",
     "tovcu::dbuff_minmax error: out of memory\n"},
    {"second scratch allocation", [] { hostrt::fail_malloc(2); }, nullptr,
     "tovcu::dbuff_minmax error: out of memory\n"},
    {"launch", [] { hostrt::fail_launch(1); }, "tovcu::dbuff_sum error: unspecified launch failure\n",
     "tovcu::dbuff_minmax error: unspecified launch failure\n"},
    {"first copy back", [] { hostrt::fail_memcpy(1); }, "tovcu::dbuff_sum error: invalid argument\n",
     "tovcu::dbuff_minmax error: invalid argument\n"},
    {"second copy back", [] { hostrt::fail_memcpy(2); }, nullptr,
     "tovcu::dbuff_minmax error: invalid argument\n"},
};

TEST(Reductions, EachFailurePrintsOneLineLeaksNothingAndReturnsZero)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<float> values(5000, 1.5f);
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.name);
        LeakCheck leaks;
        DeviceBuffer<float> d(values);
        if (f.sum_line != nullptr) {
            f.arm();
            float s = -1;
            EXPECT_EQ(capture_stdout([&] { s = dbuff_sum(d.get(), d.size()); }), f.sum_line);
            EXPECT_EQ(s, 0.0f);
        }
        hostrt::clear_faults();
        f.arm();
        float lo = -1, hi = -1;
        EXPECT_EQ(capture_stdout([&] { dbuff_minmax(d.get(), d.size(), &lo, &hi); }), f.minmax_line);
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        hostrt::clear_faults();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
        EXPECT_EQ(dbuff_sum(d.get(), d.size()), 7500.0f) << "the next call must work";
    }
}

TEST(DbuffMinmax, LaunchesEvenWithBothOutputsNull)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(50, 1.0f));
    hostrt::fail_launch(1);
    EXPECT_EQ(capture_stdout([&] { dbuff_minmax<float>(d.get(), d.size(), nullptr, nullptr); }),
              "tovcu::dbuff_minmax error: unspecified launch failure\n");
}

// ---- without a GPU (CUDA backend on a machine with no driver) --------------

TEST(ReductionsWithoutGpu, ReportAndReturnWithoutCrashing)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    float fake_storage[4] = {1, 2, 3, 4};  // never dereferenced: no scratch can be allocated
    float s = -1, lo = -1, hi = -1;
    const std::string sum_out = capture_stdout([&] { s = dbuff_sum(fake_storage, 1000); });
    const std::string mm_out = capture_stdout([&] { dbuff_minmax(fake_storage, 1000, &lo, &hi); });
    EXPECT_EQ(sum_out.rfind("tovcu::dbuff_sum error: ", 0), 0u) << sum_out;
    EXPECT_EQ(mm_out.rfind("tovcu::dbuff_minmax error: ", 0), 0u) << mm_out;
    EXPECT_EQ(rezirave2_test::lines_of(sum_out).size(), 1u);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
}

// ---- fill ------------------------------------------------------------------

// Fills the first n of n + 8 elements; the 8 beyond must keep their sentinel.
template <typename T>
std::vector<T> fill_with_guard(int n, T value, int blocks, int threads, std::string* out = nullptr)
{
    const T sentinel = T(-7);
    DeviceBuffer<T> d(std::vector<T>(static_cast<std::size_t>(n) + 8, sentinel));
    const std::string printed = capture_stdout([&] { dbuff_setall(d.get(), n, value, blocks, threads); });
    if (out != nullptr) *out = printed;
    return d.to_host();
}

template <typename T>
std::vector<T> filled(int n, T value, T sentinel = T(-7))
{
    std::vector<T> v(static_cast<std::size_t>(n) + 8, sentinel);
    std::fill(v.begin(), v.begin() + n, value);
    return v;
}

TEST(DbuffSetall, FillsExactlyTheBufferAtAnyLaunchSize)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const struct {
        int n, blocks, threads;
    } cases[] = {{1, 1, 1}, {1000, 1, 1}, {5, 4, 64}, {100003, 7, 33}, {300000, 256, 512}, {2, 1, 1024}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(fill_with_guard(c.n, 3.25f, c.blocks, c.threads, &out), filled(c.n, 3.25f))
            << c.n << " elements, " << c.blocks << " x " << c.threads;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(fill_with_guard(1000, 0.1, 3, 5), filled(1000, 0.1));
    EXPECT_EQ(fill_with_guard(77, -123456, 2, 10), filled(77, -123456));
}

TEST(DbuffSetall, InvalidLaunchSizesAreReportedAndWriteNothing)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const struct {
        int blocks, threads;
    } cases[] = {{0, 512}, {256, 2048}, {256, 0}, {-1, 32}, {4, -1}};
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(fill_with_guard(100, 1.0f, c.blocks, c.threads, &out), filled(100, -7.0f))
            << c.blocks << " x " << c.threads;
        EXPECT_EQ(out, "tovcu::dbuff_setall error: invalid configuration argument\n");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
    }
}

TEST(DbuffSetall, EmptyBufferMakesNoGpuCall)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    DeviceBuffer<float> d(std::vector<float>(4, 2.0f));
    hostrt::fail_launch(1);  // still armed afterwards unless a launch was made
    const std::string out = capture_stdout([&] {
        dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
        dbuff_setall(d.get(), 0, 1.0f, 1, 1);
        dbuff_setall(d.get(), -3, 1.0f, 1, 1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.to_host(), std::vector<float>(4, 2.0f));
    EXPECT_EQ(capture_stdout([&] { dbuff_setall(d.get(), 4, 1.0f, 1, 1); }),
              "tovcu::dbuff_setall error: unspecified launch failure\n");
}

TEST(DbuffSetallWithoutGpu, ReportsAndReturns)
{
    REZIRAVE2_REQUIRE_NO_GPU();
    float fake_storage[4] = {1, 2, 3, 4};  // never written: no kernel can start
    const std::string out = capture_stdout([&] { dbuff_setall(fake_storage, 4, 0.0f, 1, 4); });
    EXPECT_EQ(out.rfind("tovcu::dbuff_setall error: ", 0), 0u) << out;
    EXPECT_EQ(rezirave2_test::lines_of(out).size(), 1u);
    EXPECT_EQ(fake_storage[3], 4.0f);
}

// ---- n-dimensional array file ----------------------------------------------

template <typename T>
cuarray<T> make_array(const std::vector<T>& values)
{
    cuarray<T> a;
    a.resize(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), a.data);
    return a;
}

// A temporary file, closed and removed on scope exit.
struct TempFile {
    std::unique_ptr<FILE, int (*)(FILE*)> fp{std::tmpfile(), &std::fclose};

    std::vector<unsigned char> bytes() const
    {
        std::fflush(fp.get());
        std::rewind(fp.get());
        std::vector<unsigned char> all;
        unsigned char buf[4096];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, fp.get())) > 0;) all.insert(all.end(), buf, buf + k);
        return all;
    }
};

struct Bytes {
    std::vector<unsigned char> b;
    template <typename T>
    Bytes& add(const std::vector<T>& values)
    {
        for (const T& v : values) {
            unsigned char raw[sizeof(T)];
            std::memcpy(raw, &v, sizeof(T));
            b.insert(b.end(), raw, raw + sizeof(T));
        }
        return *this;
    }
};

struct RecordCase {
    const char* name;
    std::vector<int> shape;
    std::vector<float> values;
    int result;
    const char* message;
    std::vector<int> written_ints;  // dimension count and extents
    bool writes_values;
};

TEST(FwriteNdarray, RecordsAreWrittenByteForByte)
{
    const RecordCase cases[] = {
        {"2-D", {2, 3}, {1, 2, 3, 4, 5, 6}, 0, "", {2, 2, 3}, true},
        {"1-D", {4}, {-0.5f, 0, 1e30f, fnan}, 0, "", {1, 4}, true},
        {"zero extent", {3, 0}, {}, 0, "", {2, 3, 0}, false},
        {"negative extent", {3, -1}, {}, 0, "", {2, 3, -1}, false},
        {"zero extent first", {0, 5, 7}, {}, 0, "", {3, 0, 5, 7}, false},
        {"no dimensions, one value", {}, {9}, 0, "", {0}, false},
        {"no dimensions, no value", {}, {}, -3, "fwrite_ndarray: buffer is size 0, while shape is size 1\n", {}, false},
        {"size mismatch", {2, 3}, {1, 2, 3, 4, 5}, -3, "fwrite_ndarray: buffer is size 5, while shape is size 6\n",
         {}, false},
        {"values for an empty shape", {3, 0}, {1}, -3, "fwrite_ndarray: buffer is size 1, while shape is size 0\n",
         {}, false},
        {"product beyond 64 bits", {65536, 65536, 65536, 65536}, {}, -3,
         "fwrite_ndarray: buffer is size 0, while shape is size 9223372036854775807\n", {}, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_NE(file.fp, nullptr);
        const cuarray<int> shape = make_array(c.shape);
        const cuarray<float> values = make_array(c.values);
        int result = 1;
        EXPECT_EQ(capture_stdout([&] { result = fwrite_ndarray(file.fp.get(), &shape, &values); }), c.message);
        EXPECT_EQ(result, c.result);
        Bytes want;
        want.add(c.written_ints);
        if (c.writes_values) want.add(c.values);
        EXPECT_EQ(file.bytes(), want.b);
    }
}

TEST(FwriteNdarray, NegativeDimensionCountEndsTheRecord)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    cuarray<int> shape;
    shape.length = -2;  // no extents are read: a count <= 0 has size 1
    const cuarray<float> values = make_array<float>({4});
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &values), 0);
    EXPECT_EQ(file.bytes(), Bytes().add(std::vector<int>{-2}).b);
}

TEST(FwriteNdarray, NullArgumentsAreRefusedWithoutWriting)
{
    const cuarray<int> shape = make_array<int>({2, 3});
    const cuarray<float> values = make_array<float>({1, 2, 3, 4, 5, 6});
    cuarray<int> shape_without_data;
    shape_without_data.length = 2;
    cuarray<float> values_without_data;
    values_without_data.length = 6;
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    const struct {
        FILE* fp;
        const cuarray<int>* shape;
        const cuarray<float>* values;
        int result;
        const char* message;
    } cases[] = {
        {nullptr, &shape, &values, -1, "fwrite_ndarray: fp=NULL\n"},
        {file.fp.get(), nullptr, &values, -2, "fwrite_ndarray: shape=NULL\n"},
        {file.fp.get(), &shape, nullptr, -2, "fwrite_ndarray: values=NULL\n"},
        {file.fp.get(), &shape_without_data, &values, -2, "fwrite_ndarray: shape->data=NULL\n"},
        {file.fp.get(), &shape, &values_without_data, -2, "fwrite_ndarray: values->data=NULL\n"},
    };
    for (const auto& c : cases) {
        int result = 1;
        EXPECT_EQ(capture_stdout([&] { result = fwrite_ndarray(c.fp, c.shape, c.values); }), c.message);
        EXPECT_EQ(result, c.result) << c.message;
    }
    EXPECT_TRUE(file.bytes().empty());
}

// Reads the records back the way the format says a reader must.
struct ParsedRecord {
    std::vector<int> extents;
    int count = 0;
    std::vector<float> values;
};

std::vector<ParsedRecord> parse_records(const std::vector<unsigned char>& bytes)
{
    std::vector<ParsedRecord> records;
    std::size_t at = 0;
    auto take = [&](void* dst, std::size_t n) {
        if (at + n > bytes.size()) return false;
        std::memcpy(dst, bytes.data() + at, n);
        at += n;
        return true;
    };
    while (at < bytes.size()) {
        ParsedRecord r;
        if (!take(&r.count, 4)) break;
        long long size = 1;
        for (int i = 0; i < r.count; ++i) {
            int e = 0;
            if (!take(&e, 4)) return records;
            r.extents.push_back(e);
            size = e > 0 ? size * e : 0;
        }
        if (r.count > 0 && size > 0) {
            r.values.resize(static_cast<std::size_t>(size));
            if (!take(r.values.data(), r.values.size() * sizeof(float))) return records;
        }
        records.push_back(r);
    }
    return records;
}

TEST(FwriteNdarray, RecordsAppendAndReadBack)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    std::vector<float> big(3000);  // larger than the stream's buffer
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i) * 0.25f;
    const struct {
        std::vector<int> shape;
        std::vector<float> values;
    } records[] = {{{2, 3}, {1, 2, 3, 4, 5, 6}}, {{}, {42}}, {{3, 0}, {}}, {{30, 100}, big}, {{1}, {-8}}};
    for (const auto& r : records) {
        const cuarray<int> shape = make_array(r.shape);
        const cuarray<float> values = make_array(r.values);
        ASSERT_EQ(fwrite_ndarray(file.fp.get(), &shape, &values), 0);
    }
    const std::vector<ParsedRecord> got = parse_records(file.bytes());
    ASSERT_EQ(got.size(), std::size(records));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].count, static_cast<int>(records[i].shape.size()));
        EXPECT_EQ(got[i].extents, records[i].shape);
        // A shape without dimensions carries its one value nowhere.
        EXPECT_EQ(got[i].values, records[i].shape.empty() ? std::vector<float>{} : records[i].values);
    }
}

TEST(FwriteNdarray, OtherElementTypesWriteTheirOwnWidth)
{
    TempFile file;
    ASSERT_NE(file.fp, nullptr);
    const cuarray<int> shape = make_array<int>({2});
    const cuarray<double> doubles = make_array<double>({0.1, -2.0});
    const cuarray<int> ints = make_array<int>({7, -9});
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &doubles), 0);
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &ints), 0);
    Bytes want;
    want.add(std::vector<int>{1, 2}).add(std::vector<double>{0.1, -2.0}).add(std::vector<int>{1, 2, 7, -9});
    EXPECT_EQ(file.bytes(), want.b);
}

TEST(FwriteNdarray, ShortWriteIsReported)
{
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full on this system";
    const cuarray<int> shape = make_array<int>({100000});  // far beyond the stream's buffer
    const cuarray<float> values = make_array(std::vector<float>(100000, 1.0f));
    int result = 0;
    const std::string out = capture_stdout([&] { result = fwrite_ndarray(full, &shape, &values); });
    std::fclose(full);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(out.rfind("fwrite_ndarray: short write, ", 0), 0u) << out;
    EXPECT_EQ(rezirave2_test::lines_of(out).size(), 1u) << out;
}

}  // namespace
