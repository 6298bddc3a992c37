// The n-dimensional array file: fwrite_ndarray.
#include "tovcuarray_dops.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace zozerar {

namespace {

static_assert(sizeof(int) == 4, "the record's counts and extents are 32-bit integers");

// Product of the extents; 0 once any extent is <= 0, 1 for no dimensions.
// A product too large for 64 bits saturates: it can match no cuarray length.
std::int64_t shape_size(const cuarray<int>& shape)
{
    std::int64_t size = 1;
    for (int i = 0; i < shape.length; ++i) {
        const int extent = shape.data[i];
        if (extent <= 0) {
            size = 0;
        } else if (size > std::numeric_limits<std::int64_t>::max() / extent) {
            size = std::numeric_limits<std::int64_t>::max();
        } else {
            size *= extent;
        }
    }
    return size;
}

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* values)
{
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return fwrite_ndarray_null_stream;
    }
    if (shape == nullptr || values == nullptr) {
        std::printf("fwrite_ndarray: %s=NULL\n", shape == nullptr ? "shape" : "values");
        return fwrite_ndarray_null_input;
    }
    const int dims = shape->length;
    if (dims > 0 && shape->data == nullptr) {
        std::printf("fwrite_ndarray: shape->data=NULL\n");
        return fwrite_ndarray_null_input;
    }
    const std::int64_t size = shape_size(*shape);
    const std::int64_t count = values->length;
    if (count != size) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(count),
                    static_cast<long>(size));
        return fwrite_ndarray_size_mismatch;
    }
    const bool with_elements = dims > 0 && size != 0;
    if (with_elements && values->data == nullptr) {
        std::printf("fwrite_ndarray: values->data=NULL\n");
        return fwrite_ndarray_null_input;
    }

    // Every write is checked: a full disk must not pass for a written record.
    long long accepted = 0;
    const long long total =
        4 + (dims > 0 ? 4LL * dims : 0) + (with_elements ? count * static_cast<long long>(sizeof(T)) : 0);
    auto put = [&](const void* p, std::size_t item, std::size_t n) {
        const std::size_t done = std::fwrite(p, item, n, fp);
        accepted += static_cast<long long>(done * item);
        return done == n;
    };
    const bool complete = put(&dims, sizeof dims, 1) &&
                          (dims <= 0 || put(shape->data, sizeof(int), static_cast<std::size_t>(dims))) &&
                          (!with_elements || put(values->data, sizeof(T), static_cast<std::size_t>(count)));
    if (!complete) {
        std::printf("fwrite_ndarray: short write, %lld of %lld bytes written\n", accepted, total);
        return fwrite_ndarray_short_write;
    }
    return fwrite_ndarray_written;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

}  // namespace zozerar
