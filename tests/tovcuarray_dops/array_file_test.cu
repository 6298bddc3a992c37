// The n-dimensional array record, byte for byte, appended and read back.
#include "tovcuarray_dops.hpp"
#include "dops_support.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace dops_test;

// ---- n-dimensional array file ----------------------------------------------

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
        {"size mismatch",
         {2, 3},
         {1, 2, 3, 4, 5},
         -3,
         "fwrite_ndarray: buffer is size 5, while shape is size 6\n",
         {},
         false},
        {"values for an empty shape",
         {3, 0},
         {1},
         -3,
         "fwrite_ndarray: buffer is size 1, while shape is size 0\n",
         {},
         false},
        {"product beyond 64 bits",
         {65536, 65536, 65536, 65536},
         {},
         -3,
         "fwrite_ndarray: buffer is size 0, while shape is size 9223372036854775807\n",
         {},
         false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        ASSERT_NE(file.fp, nullptr);
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<float> values = make_cuarray(c.values);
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
    const cuarray<float> values = make_cuarray<float>({4});
    EXPECT_EQ(fwrite_ndarray(file.fp.get(), &shape, &values), 0);
    EXPECT_EQ(file.bytes(), Bytes().add(std::vector<int>{-2}).b);
}

TEST(FwriteNdarray, NullArgumentsAreRefusedWithoutWriting)
{
    const cuarray<int> shape = make_cuarray<int>({2, 3});
    const cuarray<float> values = make_cuarray<float>({1, 2, 3, 4, 5, 6});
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
        const cuarray<int> shape = make_cuarray(r.shape);
        const cuarray<float> values = make_cuarray(r.values);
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
    const cuarray<int> shape = make_cuarray<int>({2});
    const cuarray<double> doubles = make_cuarray<double>({0.1, -2.0});
    const cuarray<int> ints = make_cuarray<int>({7, -9});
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
    const cuarray<int> shape = make_cuarray<int>({100000});  // far beyond the stream's buffer
    const cuarray<float> values = make_cuarray(std::vector<float>(100000, 1.0f));
    int result = 0;
    const std::string out = capture_stdout([&] { result = fwrite_ndarray(full, &shape, &values); });
    std::fclose(full);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(out.rfind("fwrite_ndarray: short write, ", 0), 0u) << out;
    EXPECT_EQ(rezirave2_test::lines_of(out).size(), 1u) << out;
}

}  // namespace
