// What every runner of the peer benchmark shares: the sizes of the eight
// workloads, their inputs, and the checks of their results. Plain C++, so the
// OpenMP loops use it as the kernels' runners do.
//
// The inputs are small integers held as floats, so every sum and product the
// workloads form is exact in any order: a runner may add in its own order and
// still give the checks' bits, and a wrong result is never a rounding.
#pragma once

#include <string>
#include <vector>

namespace peer {

constexpr int kCount = 25000000;         // floats of the scalings and reductions, bytes of the histogram
constexpr unsigned kBlockThreads = 512;  // threads per block, but for the matrix product and the ticks
constexpr unsigned kGridBlocks = 256;    // blocks of the grid-stride kernels
constexpr unsigned kBins = 256;
constexpr int kMatrix = 1024;  // rows and columns of the matrices
constexpr int kTile = 16;      // the matrix product's tile and block: kTile x kTile threads
constexpr int kTicks = 10000;  // launches of the launch-and-synchronise row
constexpr unsigned kTickThreads = 32;

constexpr unsigned blocks_for(long long count, unsigned threads)
{
    return static_cast<unsigned>((count + threads - 1) / threads);
}
constexpr unsigned kReductionBlocks = blocks_for(kCount, kBlockThreads);  // one partial sum each

// x[i] of the scalings and reductions: 0 to 6.
inline float input_value(long long i) { return static_cast<float>(i % 7); }
std::vector<float> input_floats();
// The histogram's bytes: a hash of the index, over all 256 values.
std::vector<unsigned char> input_bytes();
// The matrices' entries: -2 to 2, so a product's sums stay below 2^13.
inline float matrix_a(int row, int k) { return static_cast<float>((row + 2 * k) % 5 - 2); }
inline float matrix_b(int k, int col) { return static_cast<float>((3 * k + col) % 5 - 2); }
std::vector<float> input_matrix(float (*entry)(int, int));

// The rows' names, the same in every runner's executable: the script that
// tabulates them matches rows by name.
constexpr const char* kRowEmpty = "empty_256x512";
constexpr const char* kRowScalePerThread = "scale_per_thread";
constexpr const char* kRowScaleGridStride = "scale_grid_stride_256x512";
constexpr const char* kRowBlockReduce = "block_reduce_shared";
constexpr const char* kRowWarpReduce = "warp_reduce_shuffle";
constexpr const char* kRowHistogram = "histogram_shared_atomics";
constexpr const char* kRowMatrixProduct = "matrix_product_tiled";
constexpr const char* kRowLaunchSync = "launch_sync_1x32_x10000";

// The scalings' factor, read so that no runner's compiler can fold it.
float opaque_scale();

// Each check returns an empty string when the result is right, else what
// the first wrong element holds and what it should.
std::string check_scaled(const std::vector<float>& y, float a);
std::string check_partial_sums(const std::vector<float>& partial);
std::string check_histogram(const std::vector<unsigned>& bins);
// Every row of 40 columns: each of the 16 column positions of a tile, in the
// first and last tiles and one in the middle.
std::string check_matrix_product(const std::vector<float>& c);
std::string check_ticks(const std::vector<unsigned>& counts, unsigned launches);

}  // namespace peer
