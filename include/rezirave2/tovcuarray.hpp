// cuarray<T>: a counted block of elements that owns its host storage and can
// be sent to the GPU as one device header.
//
// On the host a cuarray owns `data`, a block of `length` elements allocated
// with new[]. Copies are deep (like std::vector) and moves transfer the block,
// so no two host objects ever release the same block.
//
// The device header is the same two-field structure stored in GPU memory, its
// `data` pointing to a GPU block of `length` elements (null when empty). It is
// what a kernel receives: the caller keeps the header's GPU address in a
// `cuarray<T>*` variable, starting null, and passes that variable's address to
// the transfer operations, which replace or clear it. The host object does not
// track its device copy: the caller releases it with device_free (or replaces
// it with another send), and destroying the host object leaves it alone. The
// transfers copy the header as bytes and never build a host cuarray around a
// GPU pointer, so no host destructor ever sees GPU memory.
//
// The library instantiates cuarray<float>, cuarray<double> and cuarray<int>.
#pragma once

#include "rezirave2.hpp"

#include <cstdlib>
#include <type_traits>
#include <utility>

namespace zozerar {

// The results of cuarray's device transfers, with their values; each of
// _device_send_overwrite, device_send and device_free lists those it returns.
constexpr int cuarray_transfer_done = 1;
constexpr int cuarray_header_failed = -1;         // allocating, or (device_free) reading, the header; a null dptr
constexpr int cuarray_copy_in_place_failed = -1;  // device_send: the element copy into the kept device copy
constexpr int cuarray_elements_failed = -2;       // allocating the element block
constexpr int cuarray_copy_failed = -3;           // copying the header or the elements to the GPU
constexpr int cuarray_empty_header_failed = -4;   // allocating or writing the header of an empty array
constexpr int cuarray_old_copy_kept = -5;         // the old copy's header cannot be read

template <typename T>
class cuarray {
    static_assert(std::is_trivially_copyable<T>::value, "cuarray elements are copied to the GPU as bytes");

public:
    int length;  // number of elements; 0 when empty
    T* data;     // first of `length` elements; null when empty

    // The empty state: length 0, data null.
    __host__ __device__ cuarray() : length(0), data(nullptr) {}

    // Releases the block and leaves the empty state. On the host the block
    // came from new[]; in device code it must come from the device heap's
    // malloc, and is released with the device heap's free.
    __host__ __device__ ~cuarray() { release(); }

    // Deep copy: a new host block holding the other array's elements (empty
    // if the other is empty). Throws std::bad_alloc if the block cannot be had.
    cuarray(const cuarray& other);
    cuarray& operator=(const cuarray& other);

    // Takes over the other array's block; the other is left empty.
    cuarray(cuarray&& other) noexcept : length(other.length), data(other.data)
    {
        other.length = 0;
        other.data = nullptr;
    }
    cuarray& operator=(cuarray&& other) noexcept
    {
        if (this != &other) {
            release();
            length = other.length;
            data = other.data;
            other.length = 0;
            other.data = nullptr;
        }
        return *this;
    }

    // n > 0: a new block of n elements keeping the first min(length, n) and
    // zeroing the rest. n == 0: releases the block (empty state). n < 0: no
    // change. Throws std::bad_alloc when the block cannot be allocated, and
    // then leaves the array unchanged.
    void resize(int n);

    // Makes a new device copy in *dptr, releasing the one *dptr held first.
    // Returns 1 on success (an empty or inconsistent host array gives a header
    // with length 0 and null data); on failure -1 (header allocation), -2
    // (element block allocation), -3 (copy to the GPU), -4 (header allocation
    // for an empty array), with everything this call allocated released and
    // *dptr null; -5 when the old copy's header cannot be read, so the old
    // copy cannot be released: nothing is allocated and *dptr still holds the
    // old copy, untouched. A null dptr gives -1. Prints nothing.
    int _device_send_overwrite(cuarray<T>** dptr) const;

    // Sends the elements, reusing the device copy in *dptr when its length
    // matches (the header address then stays the same); otherwise as
    // _device_send_overwrite. Returns 1, -1 if the in-place element copy
    // failed (the device copy is kept), -5 if the header in *dptr cannot be
    // read (the device copy is kept, untouched), or _device_send_overwrite's code.
    int device_send(cuarray<T>** dptr) const;

    // Releases the device header in *dptr and its GPU block, and sets *dptr
    // to null. Returns 1, also when dptr or *dptr is null (nothing to do);
    // -1 when the header cannot be read: then nothing is released and *dptr
    // is untouched, so a later call can still release the whole copy.
    static int device_free(cuarray<T>** dptr);

private:
    __host__ __device__ void release()
    {
        if (data != nullptr) {
#if REZIRAVE2_DEVICE_PASS
            free(data);
#else
            delete[] data;
#endif
            data = nullptr;
        }
        length = 0;
    }
};

// Sums the host array on the GPU: sends it, prints "error: res=<code>" with
// device_send's result (1 on success), runs test_cuarray_sum_kf on one thread
// and returns its result. Prints "test_cuarray_sum Error: <text>" for a CUDA
// error and returns 0 when nothing could be computed. Releases all it allocated.
float test_cuarray_sum(cuarray<float>* q);

// One thread: *out = a->data[0] + ... + a->data[a->length - 1], in index
// order, the running sum stored after every addition; 0 for an empty array.
__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* out);

// Self-test: sends 0, 1, ..., 99 to the GPU and prints the length, the send's
// result line and the sum ("q1.length=100", "error: res=1", "sum of array: 4950").
void test_cuarray();

}  // namespace zozerar
