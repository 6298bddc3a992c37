/*
 * Builds the benchmark's inputs and recomputes the expected results on the CPU from the same
 * per-index formulas, so a check needs no copy of the input. Floats are compared for exact
 * equality, which works because the values are small enough for float to hold exactly. Each check
 * stops at the first wrong element and words it through mismatch.
 */
#include "peer_workloads.hpp"

#include <cstdint>
#include <sstream>

namespace peer {
namespace {

// The product wraps modulo 2^32 before the shift: index 1 gives 0x9E3779B1, so byte 158, and index
// 2 wraps to 0x3C6EF362, so byte 60.
std::uint8_t input_byte(long long i)
{
    // The top byte of a multiplicative hash: neighbouring bytes fall in
    // unrelated bins, as in real data, not in runs of one bin.
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 2654435761u) >> 24);
}

template <typename T>
std::string mismatch(const char* what, long long index, T got, T want)
{
    std::ostringstream out;
    out << what << " " << index << " is " << got << ", not " << want;
    return out.str();
}

}  // namespace

float opaque_scale()
{
    // 1.5 times an input of 0 to 6 is exact in float, so check_scaled can demand equality.
    volatile float a = 1.5f;
    return a;
}

std::vector<float> input_floats()
{
    std::vector<float> x(kCount);
    for (long long i = 0; i < kCount; ++i) x[i] = input_value(i);
    return x;
}

std::vector<unsigned char> input_bytes()
{
    std::vector<unsigned char> bytes(kCount);
    for (long long i = 0; i < kCount; ++i) bytes[i] = input_byte(i);
    return bytes;
}

std::vector<float> input_matrix(float (*entry)(int, int))
{
    std::vector<float> m(static_cast<std::size_t>(kMatrix) * kMatrix);
    for (int r = 0; r < kMatrix; ++r)
        for (int c = 0; c < kMatrix; ++c) m[static_cast<std::size_t>(r) * kMatrix + c] = entry(r, c);
    return m;
}

std::string check_scaled(const std::vector<float>& y, float a)
{
    for (long long i = 0; i < kCount; ++i)
        if (y[i] != a * input_value(i)) return mismatch("y at", i, y[i], a * input_value(i));
    return {};
}

std::string check_partial_sums(const std::vector<float>& partial)
{
    for (long long b = 0; b < kReductionBlocks; ++b) {
        double want = 0;
        // The second bound cuts the last block short: 25000000 elements in blocks of 512 make
        // 48829 blocks, the last holding 64.
        for (long long i = b * kBlockThreads; i < (b + 1) * kBlockThreads && i < kCount; ++i) want += input_value(i);
        if (partial[b] != static_cast<float>(want))
            return mismatch("the partial sum of block", b, partial[b], static_cast<float>(want));
    }
    return {};
}

std::string check_histogram(const std::vector<unsigned>& bins)
{
    // Expects the counts of a single pass, so a runner has to clear its bins before each one.
    std::vector<unsigned> want(kBins, 0);
    for (long long i = 0; i < kCount; ++i) ++want[input_byte(i)];
    for (unsigned b = 0; b < kBins; ++b)
        if (bins[b] != want[b]) return mismatch("bin", b, bins[b], want[b]);
    return {};
}

std::string check_matrix_product(const std::vector<float>& c)
{
    // Columns 0 to 15 and 1008 to 1023, then 512 to 519 below; each entry costs kMatrix products,
    // so checking all 1024 columns would take about 25 times longer.
    std::vector<int> columns;
    for (int k = 0; k < kTile; ++k) {
        columns.push_back(k);
        columns.push_back(kMatrix - kTile + k);
    }
    for (int k = 0; k < 8; ++k) columns.push_back(kMatrix / 2 + k);
    for (int r = 0; r < kMatrix; ++r) {
        for (const int col : columns) {
            double want = 0;
            for (int k = 0; k < kMatrix; ++k) want += static_cast<double>(matrix_a(r, k)) * matrix_b(k, col);
            const float got = c[static_cast<std::size_t>(r) * kMatrix + col];
            if (got != static_cast<float>(want))
                return mismatch("C at row-major index", static_cast<long long>(r) * kMatrix + col, got,
                                static_cast<float>(want));
        }
    }
    return {};
}

// The runners don't clear the counts between passes, so this holds only after the first pass over
// a zeroed buffer.
std::string check_ticks(const std::vector<unsigned>& counts, unsigned launches)
{
    for (unsigned t = 0; t < kTickThreads; ++t)
        if (counts[t] != launches) return mismatch("the count of thread", t, counts[t], launches);
    return {};
}

}  // namespace peer
