// The peer benchmark's rows as the plain OpenMP loops a CPU programmer would
// write for the same work, with the same inputs, results and checks as the
// kernels. Where a kernel's form is a GPU technique (a grid-stride loop, a
// reduction by shuffles) the loop is the same as for its plainer twin.
#include "peer_workloads.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace peer {
namespace {

// Checked once per process, the first time the row starts: false, with the
// row marked wrong, when the result is not the expected one.
template <typename Pass, typename Check>
bool checked_once(benchmark::State& state, std::string*& verdict, Pass pass, Check check)
{
    if (verdict == nullptr) {
        pass();
        verdict = new std::string(check());
    }
    if (verdict->empty()) return true;
    state.SkipWithError(verdict->c_str());
    return false;
}

const std::vector<float>& inputs()
{
    static const std::vector<float>* const x = new std::vector<float>(input_floats());
    return *x;
}

// A parallel region over the blocks, each doing nothing: the fork and join.
void BM_empty(benchmark::State& state)
{
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (unsigned b = 0; b < kGridBlocks; ++b) benchmark::DoNotOptimize(b);
    }
}

void BM_scale(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const float* x = inputs().data();
    std::vector<float> y(kCount, 0.0f);
    float* out = y.data();
    const float a = opaque_scale();
    const auto pass = [&] {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < kCount; ++i) out[i] = a * x[i];
        benchmark::ClobberMemory();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_scaled(y, a); })) return;
    for (auto _ : state) pass();
}

// One sum per block of kBlockThreads elements.
void BM_reduce(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const float* x = inputs().data();
    std::vector<float> partial(kReductionBlocks, 0.0f);
    float* out = partial.data();
    const auto pass = [&] {
#pragma omp parallel for schedule(static)
        for (long long b = 0; b < kReductionBlocks; ++b) {
            const long long end = (b + 1) * kBlockThreads < kCount ? (b + 1) * kBlockThreads : kCount;
            float sum = 0.0f;
            for (long long i = b * kBlockThreads; i < end; ++i) sum += x[i];
            out[b] = sum;
        }
        benchmark::ClobberMemory();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_partial_sums(partial); })) return;
    for (auto _ : state) pass();
}

// Each thread counts into its own bins, then adds them to the shared ones.
void BM_histogram(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    static const std::vector<unsigned char>* const input = new std::vector<unsigned char>(input_bytes());
    const unsigned char* bytes = input->data();
    std::vector<unsigned> bins(kBins, 0);
    unsigned* out = bins.data();
    const auto pass = [&] {
        for (unsigned b = 0; b < kBins; ++b) out[b] = 0;
#pragma omp parallel
        {
            unsigned own[kBins] = {};
#pragma omp for schedule(static) nowait
            for (int i = 0; i < kCount; ++i) ++own[bytes[i]];
            for (unsigned b = 0; b < kBins; ++b) {
                if (own[b] == 0) continue;
#pragma omp atomic
                out[b] += own[b];
            }
        }
        benchmark::ClobberMemory();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_histogram(bins); })) return;
    for (auto _ : state) pass();
}

// c = a b, rows split between the threads, each row by the i-k-j loop whose
// innermost loop runs along a row of b and of c.
void BM_matrix_product(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    const std::vector<float> a = input_matrix(matrix_a), b = input_matrix(matrix_b);
    std::vector<float> c(static_cast<std::size_t>(kMatrix) * kMatrix, 0.0f);
    const float* pa = a.data();
    const float* pb = b.data();
    float* pc = c.data();
    const auto pass = [&] {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < kMatrix; ++i) {
            float* row = pc + static_cast<std::size_t>(i) * kMatrix;
            for (int j = 0; j < kMatrix; ++j) row[j] = 0.0f;
            for (int k = 0; k < kMatrix; ++k) {
                const float aik = pa[static_cast<std::size_t>(i) * kMatrix + k];
                const float* brow = pb + static_cast<std::size_t>(k) * kMatrix;
                for (int j = 0; j < kMatrix; ++j) row[j] += aik * brow[j];
            }
        }
        benchmark::ClobberMemory();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_matrix_product(c); })) return;
    for (auto _ : state) pass();
}

// kTicks parallel regions of kTickThreads increments each.
void BM_launch_sync(benchmark::State& state)
{
    static std::string* verdict = nullptr;
    std::vector<unsigned> counts(kTickThreads, 0);
    unsigned* out = counts.data();
    const auto pass = [&] {
        for (int k = 0; k < kTicks; ++k) {
#pragma omp parallel for schedule(static)
            for (unsigned t = 0; t < kTickThreads; ++t) out[t] += 1;
        }
        benchmark::ClobberMemory();
    };
    if (!checked_once(state, verdict, pass, [&] { return check_ticks(counts, kTicks); })) return;
    for (auto _ : state) pass();
}

}  // namespace
}  // namespace peer

BENCHMARK(peer::BM_empty)->Name(peer::kRowEmpty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(peer::BM_scale)->Name(peer::kRowScalePerThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_scale)->Name(peer::kRowScaleGridStride)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_reduce)->Name(peer::kRowBlockReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_reduce)->Name(peer::kRowWarpReduce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_histogram)->Name(peer::kRowHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_matrix_product)->Name(peer::kRowMatrixProduct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(peer::BM_launch_sync)->Name(peer::kRowLaunchSync)->Unit(benchmark::kMillisecond)->UseRealTime();
