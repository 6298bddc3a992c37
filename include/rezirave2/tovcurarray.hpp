// curarray<T>: a ragged array (`length` sub-arrays, each with its own element
// count) held in host memory and mirrored in the memory of one GPU, so that a
// kernel reaches every sub-array through the single device pointer `devptr`.
//
// The host side is edited with curarray_resize_sub and plain writes through
// `hostarrays`; curarray_push makes the mirror follow the host, curarray_pull
// makes the host follow the mirror (for instance after a kernel wrote into the
// sub-arrays). T is any trivially copyable type; the library instantiates int
// and float.
//
// Results of push, pull and device_delete: 0 when all went well, a positive
// count of error lines printed when the runtime or a host allocation failed (the array stays
// consistent and the call can be repeated), negative for a caller error that
// was detected before anything was touched.
#pragma once

#include "rezirave2.hpp"

namespace zozerar {

template <typename T>
struct curarray {
    int device;           // GPU holding the mirror; -1 without a mirror
    curarray<T>* devptr;  // device header in GPU memory; null without a mirror
    int length;           // number of sub-arrays, never negative
    int* sublengths;      // host table: element count of each sub-array
    T** hostarrays;       // host table: host block of each sub-array, null when empty
    T** devarrays;        // host table: GPU block of each sub-array, null when none

    // The empty state, on host and device.
    __host__ __device__ curarray()
        : device(-1), devptr(nullptr), length(0), sublengths(nullptr), hostarrays(nullptr), devarrays(nullptr)
    {
    }

    // Host: releases the mirror and all host storage, touching the current GPU
    // only when there is a mirror and `device` names an existing GPU. When the
    // mirror's header cannot be read, the GPU blocks of the host table and the
    // header are still released (the two GPU tables, named only by that
    // header, are not). Leaves no CUDA error pending where the caller had
    // none. Device: a header in GPU memory owns nothing, so this only
    // restores the empty state.
    __host__ __device__ ~curarray()
    {
#if REZIRAVE2_DEVICE_PASS
        device = -1;
        devptr = nullptr;
        length = 0;
        sublengths = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
#else
        release_on_host();
#endif
    }

    // The array owns its tables and blocks: a copy would release them twice.
    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

private:
    void release_on_host();
};

namespace curarray_detail {

// The device header in a form the host may copy bytewise: curarray's fields in
// the same places, owning nothing (a host curarray would release the GPU
// tables it names when it went out of scope).
template <typename T>
struct header_image {
    int device;
    curarray<T>* devptr;
    int length;
    int* sublengths;
    T** hostarrays;
    T** devarrays;
};

}  // namespace curarray_detail

// The results named below, with their values; each function lists those it
// returns (push and pull return a count of error lines above 0).
constexpr int curarray_done = 0;
constexpr int curarray_invalid_argument = -1;    // a null array, a bad index or count
constexpr int curarray_out_of_host_memory = -2;  // resize, resize_sub: nothing changed
constexpr int curarray_negative_length = -2;     // device_new
constexpr int curarray_no_mirror = -2;           // push, pull
constexpr int curarray_length_changed = -3;      // push, pull
constexpr int curarray_runtime_failed = 1;       // resize, device_new, device_delete

// Gives the array n empty sub-arrays (host tables only). An array that already
// has sub-arrays keeps the first min(length, n), releases the rest, and a
// mirrored array gets its mirror rebuilt on the same GPU from the host
// contents; n equal to `length` changes nothing. Returns 0; -1 for a null array or n < 0 and -2 when host memory
// runs out (nothing changed in either case); 1, with the CUDA error left
// pending, when the old mirror could not be released (nothing changed) or the
// new one could not be built (the array is then resized but unmirrored).
template <typename T>
int curarray_resize(curarray<T>* array, int n);

// Sets the element count of sub-array `index` on the host to n, keeping the
// common prefix and zero-filling new elements; n = 0 releases the host block.
// Returns 0 (also when the count already is n); -1, changing nothing, for a bad
// index or n < 0; -2 when host memory runs out (the sub-array is unchanged).
template <typename T>
int curarray_resize_sub(curarray<T>* array, int index, int n);

// Creates the mirror on the calling thread's current GPU (after dropping an
// existing one), records that GPU in `device` and copies the host contents.
// Prints nothing. Returns 0; -1 for a null array, -2 for a negative length;
// 1 when a CUDA call failed: everything it had allocated is released, the
// array is left without a mirror and the error stays pending for the caller.
template <typename T>
int curarray_device_new(curarray<T>* array);

// Brings the mirror to the host's counts and contents: replaces the GPU block
// of every sub-array whose count changed and copies every non-empty one.
// The mirror changes in one step, the write of its device header: new blocks
// and, when a block or count changed, new GPU tables are built beside the old
// ones, which are released only after that write. A failure before it leaves
// the mirror (and the host's record of its blocks) exactly as it was; a
// failed copy into a kept block after it leaves that block's old contents.
// Peak GPU memory therefore rises by one copy of the changed sub-arrays and
// of the two tables during a push.
// Reports a CUDA error as "curarray_push cuda error: :<text>", and a failed
// scratch allocation as "curarray_push error: out of host memory". A null
// array returns -1; no mirror, or a length changed since the mirror was made,
// prints one line and returns -2 or -3 without touching anything.
template <typename T>
int curarray_push(curarray<T>* array);

// Brings the host to the mirror's counts and contents; a sub-array whose count
// differs gets a new zero-filled host block and its old contents are lost.
// Caller errors as for curarray_push; CUDA errors are reported with the labels
// "dbg1", "dbg2", "dbg3" and "<i> dbg <count>" at the steps they follow. A
// host block that cannot be allocated prints "curarray_pull error: out of
// host memory" and counts in the result; that sub-array keeps its old block
// and count (a host sub-array is null exactly when empty).
template <typename T>
int curarray_pull(curarray<T>* array);

// Releases the mirror (every GPU block, both GPU tables and the header) and
// sets `device` to -1. Without a mirror it does nothing, not even select a GPU,
// and returns 0. Prints nothing; returns 1, keeping the mirror, when its
// header cannot be read; -1 for a null array.
template <typename T>
int curarray_device_delete(curarray<T>* array);

// Sets element j of every sub-array i to j, for the i of this thread's
// grid-stride share of [0, length), reading sizes and blocks through `hdr`.
__global__ void test_tovcurarray1_kf1(curarray<int>* hdr);

// Self-test: builds a 100-entry array, pushes, pulls, resizes, lets
// test_tovcurarray1_kf1 write into it (only after a successful push) and
// prints the first five sizes twice. Returns the result of its final cuda_errortrap.
int test_tovcurarray1();

}  // namespace zozerar
