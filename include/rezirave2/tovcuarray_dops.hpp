// Operations on plain GPU buffers: reductions, fills, and the n-dimensional
// array file. A buffer is a device pointer and an int element count n; a null
// pointer or n <= 0 is an empty buffer.
#pragma once

#include "rezirave2.hpp"
#include "tovcuarray.hpp"
#include "detail/seed_table_detail.hpp"

#include <cstdio>

namespace zozerar {

// One-dimensional launch size chosen by a reduction.
struct dbuff_launch_size {
    int blocks;
    int threads;
};

// dbuff_sum: 1 x 1 for n <= 100, otherwise 10 blocks of
// clamp(int(sqrtf(n / 10)), 1, 512) threads.
dbuff_launch_size dbuff_sum_launch(int n);

// dbuff_minmax: 1 x 1 for n <= 25, otherwise 25 blocks of
// clamp(int(sqrtf(n / 25)), 1, 512) threads.
dbuff_launch_size dbuff_minmax_launch(int n);

// Sum of the n elements of a GPU buffer; 0 for an empty buffer. Deterministic:
// each GPU thread adds its grid-stride share in index order, then the host adds
// the per-thread sums in thread order. A CUDA error is printed as
// "tovcu::dbuff_sum error: <text>" and the result is then 0. Throws
// std::bad_alloc when the host scratch array cannot be allocated.
template <typename T>
T dbuff_sum(const T* buffer, int n);

// Smallest and largest of the n elements, stored through whichever of
// `min` and `max` is non-null (0 for an empty buffer or after a reported CUDA
// error). Ordered comparisons: a NaN that is the first element a thread visits
// stays that thread's result, and one in thread 0 becomes the result; any other
// NaN is passed over. Errors print "tovcu::dbuff_minmax error: <text>".
template <typename T>
void dbuff_minmax(const T* buffer, int n, T* min, T* max);

// dbuff_sum_kf and dbuff_minmax_kf launch with any block size up to 1,024
// threads: both are compiled within the 64 registers a thread that such a
// block leaves.
//
// Thread g stores the sum of elements g, g + S, g + 2S, ... (S the grid's
// thread count), in that order, into partial[g]; 0 when g >= n. partial must
// not overlap the buffer.
template <typename T>
__global__ void dbuff_sum_kf(const T* buffer, int n, T* partial);

// Thread g stores the largest and smallest of its grid-stride elements into
// maxima[g] and minima[g]; nothing when g >= n. The three arrays must not
// overlap: the running values are kept in registers and stored once.
template <typename T>
__global__ void dbuff_minmax_kf(const T* buffer, int n, T* maxima, T* minima);

// ---- fill ------------------------------------------------------------------

// Sets the n elements of a GPU buffer to `value` with `blocks` blocks of
// `threads` threads (passed to the launch unchanged), and waits for the kernel.
// An empty buffer makes no GPU call. A CUDA error (a bad launch size, say) is
// printed as "tovcu::dbuff_setall error: <text>" and the call returns normally.
template <typename T>
void dbuff_setall(T* buffer, int n, T value, int blocks, int threads);

// Thread g stores `value` into elements g, g + S, g + 2S, ... below n (S the
// grid's thread count): every element is written exactly once at any launch
// size; blocks of up to 1,024 threads launch.
template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int n, T value);

// ---- n-dimensional array file ----------------------------------------------

// Appends one record to `fp` at its current position, in native byte order:
// the 32-bit dimension count (shape->length), then, if it is above 0, the
// 32-bit extents and, unless the shape's size is 0, the values' elements. The
// shape's size is the product of the extents (0 if any is <= 0, 1 for no
// dimensions) and must equal values->length. Returns 0 once the record has
// been handed to the stream (buffered bytes are the caller's to flush), or,
// with one "fwrite_ndarray: ..." line printed:
//   -1  fp is null ("fwrite_ndarray: fp=NULL"), nothing written;
//   -2  shape or values is null, or a data pointer that would be read is null;
//       nothing written;
//   -3  the sizes differ ("fwrite_ndarray: buffer is size <values>, while shape
//       is size <shape>"), nothing written;
//   -4  a short write (a full disk, say): the record is incomplete.
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* values);

// fwrite_ndarray's results, as listed above.
constexpr int fwrite_ndarray_written = 0;
constexpr int fwrite_ndarray_null_stream = -1;
constexpr int fwrite_ndarray_null_input = -2;
constexpr int fwrite_ndarray_size_mismatch = -3;
constexpr int fwrite_ndarray_short_write = -4;

// ---- random fills ------------------------------------------------------------
//
// Each GPU thread of the launch runs its own generator stream. The states the
// streams start from form the fill's seed table, defined from the caller's
// seed s (1 for a null seed): for j = 0, 1, ..., P - 1, with P = blocks *
// threads, s = s + j + 1 (wrapping) and one generator step; state j is that
// s. Thread g finds state g itself (dbuff_rand_seed_entry) and runs its
// stream over elements g, g + P, g + 2P, ... below n, so element j holds
// value j / P + 1 (counting from 1) of stream j % P, whatever the schedule.
// After the call the caller's seed holds the last state (unchanged when P is
// 0), so consecutive calls give different numbers. An empty buffer returns
// at once with the seed untouched.
//
// `blocks` is the grid size and `threads` the block size, passed to the launch
// unchanged. Throws std::bad_array_new_length, before any runtime call and
// with the seed untouched, when blocks * threads taken as a 32-bit int is
// negative, or when two positive sizes multiply beyond the int range (the
// launch would have threads beyond the seed table's int range). The call
// first waits for the device: if that fails (no GPU, or a fault of earlier
// work), it prints "tovcu::dbuff_rand_dpr32 error: <reason>", launches
// nothing and leaves the seed untouched. A CUDA error of the launch (a bad
// launch size, say) is printed in the same way; the seed has then advanced.
// The fills allocate nothing on the GPU and copy nothing to it.

// Uniform variates of dpr32_randf, in [0, 1].
void dbuff_rand_dpr32(float* buffer, int n, int* seed, int blocks, int threads);

// Standard normal variates of dpr32_randnf (two generator steps each). Its
// messages name dbuff_rand_dpr32.
void dbuff_rand_dpr32n(float* buffer, int n, int* seed, int blocks, int threads);

// Uniform variates of dpr64_randf with 64-bit per-thread states, derived as
// above with dpr64_nextseed and 64-bit wrapping. Messages name
// dbuff_rand_dpr64 ("tovcu::dbuff_rand_dpr64 error: <reason>").
void dbuff_rand_dpr64(float* buffer, int n, long* seed, int blocks, int threads);

// The seed table of a fill of `count` GPU threads (count >= 0) from `seed`,
// derived as above into table[0, count): entry j is the state of thread j.
// Returns the last entry, which is what the caller's seed becomes (`seed`
// itself when count is 0). Large tables are split between host threads, each
// range starting from a jump to its first entry; the entries are those of
// the entry-by-entry derivation, bit for bit.
int dbuff_rand_seed_table(int seed, int count, int* table);
long dbuff_rand_seed_table(long seed, int count, long* table);

// Entry k (0 <= k <= 2^31 - 1) of the seed table from `seed`, computed without
// the entries before it (in at most 31 affine steps): the state of GPU thread
// k of any fill with more than k threads. On the host and in kernels, with
// the same bits.
__host__ __device__ inline int dbuff_rand_seed_entry(int seed, int k)
{
    return seed_detail::entry_from_first(seed_detail::first_entry(seed), static_cast<unsigned>(k));
}
__host__ __device__ inline long dbuff_rand_seed_entry(long seed, int k)
{
    return seed_detail::entry_from_first(seed_detail::first_entry(seed), static_cast<unsigned>(k));
}

// Thread g (g = blockIdx.x * blockDim.x + threadIdx.x, S the grid's thread
// count in x) starts from dbuff_rand_seed_entry(seed, g) and stores successive
// variates of its private state into elements g, g + S, g + 2S, ... below n.
// Threads that differ only in their y or z index write the same values.
__global__ void dbuff_rand_dpr32_seed_kf(float* buffer, int n, int seed);
__global__ void dbuff_rand_dpr32n_seed_kf(float* buffer, int n, int seed);
__global__ void dbuff_rand_dpr64_seed_kf(float* buffer, int n, long seed);

// The same fills from a table of starting states, one per thread of the grid
// (gridDim.x * blockDim.x entries in GPU memory): thread g starts from
// seeds[g]. With the table of dbuff_rand_seed_table(seed, ...) they write
// what the kernels above write from `seed`; the fills above use those, which
// need no table.
__global__ void dbuff_rand_dpr32_kf(float* buffer, int n, int* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int n, int* seeds);
__global__ void dbuff_rand_dpr64_kf(float* buffer, int n, long* seeds);

// Self-test: from seed 15, fills a 5000 x 5000 GPU buffer with each 32-bit
// fill (256 blocks of 512 threads), prints the processor time of the fill and
// of the copy back, and writes both as records of 2, 5000, 5000 and the values
// to "./test_scripts/test_dbuff_rand_dpr32.bin" (uniform first, then normal).
// The directory must exist; if the file cannot be opened it prints "Error:
// Could not open <path> for writing." and does nothing else. If the GPU buffer
// cannot be had or a copy back fails, it prints "test_dbuff_rand_dpr32 error:
// <reason>" and writes no record of made-up values.
void test_dbuff_rand_dpr32();

}  // namespace zozerar
