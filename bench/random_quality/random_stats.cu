// Simple statistics of the library's generators and fills beside standard
// ones: Kolmogorov-Smirnov distances from U[0, 1] and N(0, 1), correlation
// between neighbouring GPU threads' streams and within one stream, the
// periods, the number of distinct values and of exact 1.0s. Prints one
// Markdown table per measurement; takes about a minute.
//
//   random_stats
#include "random_sources.hpp"

#include "tovcu_random.hpp"
#include "tovcuarray_dops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <vector>

#if defined(REZIRAVE2_WITH_CURAND)
#include "curand_source.hpp"
#endif

using namespace zozerar;
using namespace random_quality;

namespace {

constexpr int sample_size = 1000000;
constexpr long sample_seed = 15;

// ---- Kolmogorov-Smirnov ---------------------------------------------------------

// P(D > d) for n samples, Stephens' approximation of the Kolmogorov distribution.
double ks_p_value(double d, std::size_t n)
{
    const double root = std::sqrt(static_cast<double>(n));
    const double lambda = (root + 0.12 + 0.11 / root) * d;
    double p = 0.0;
    for (int k = 1; k <= 100; ++k) p += 2.0 * ((k % 2) ? 1.0 : -1.0) * std::exp(-2.0 * k * k * lambda * lambda);
    return std::min(1.0, std::max(0.0, p));
}

// Largest distance between the sample's empirical distribution and cdf.
template <typename Cdf>
double ks_distance(std::vector<float> x, Cdf cdf)
{
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double f = cdf(static_cast<double>(x[i]));
        d = std::max({d, (i + 1) / n - f, f - i / n});
    }
    return d;
}

double uniform_cdf(double x) { return std::min(1.0, std::max(0.0, x)); }
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

void ks_row(const char* name, const std::vector<float>& x, double (*cdf)(double))
{
    const double d = ks_distance(x, cdf);
    std::printf("| %s | %zu | %.6f | %.3g |\n", name, x.size(), d, ks_p_value(d, x.size()));
}

// ---- correlation ---------------------------------------------------------------

double pearson(const float* a, const float* b, int n, int stride)
{
    double ma = 0, mb = 0;
    for (int i = 0; i < n; ++i) ma += a[i * stride], mb += b[i * stride];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < n; ++i) {
        const double da = a[i * stride] - ma, db = b[i * stride] - mb;
        sab += da * db, saa += da * da, sbb += db * db;
    }
    return sab / std::sqrt(saa * sbb);
}

// Streams of `threads` GPU threads, `per_thread` values each, laid out as a
// fill lays them out: element j belongs to thread j % threads. Prints the
// correlation between the streams of threads g and g + 1 over all g.
void neighbour_row(const char* name, const std::vector<float>& layout, int threads, int per_thread)
{
    double sum = 0, sum2 = 0, worst = 0;
    for (int g = 0; g + 1 < threads; ++g) {
        const double r = pearson(&layout[g], &layout[g + 1], per_thread, threads);
        sum += r, sum2 += r * r, worst = std::max(worst, std::fabs(r));
    }
    const int pairs = threads - 1;
    std::printf("| %s | %d | %d | %+.4f | %.4f | %.4f |\n", name, pairs, per_thread, sum / pairs,
                std::sqrt(sum2 / pairs), worst);
}

// A "fill" by a std engine seeded per thread with consecutive seeds g + 1,
// as one would seed per-thread generators naively.
template <typename Engine>
std::vector<float> consecutive_seed_layout(int threads, int per_thread)
{
    std::vector<float> layout(static_cast<std::size_t>(threads) * per_thread);
    for (int g = 0; g < threads; ++g) {
        Engine e(static_cast<unsigned>(g + 1));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int k = 0; k < per_thread; ++k) layout[static_cast<std::size_t>(k) * threads + g] = unit(e);
    }
    return layout;
}

template <typename Seed>
std::vector<float> fill_layout(void (*fill)(float*, int, Seed*, int, int), int threads, int per_thread)
{
    const int n = threads * per_thread;
    std::vector<float> layout(n);
    float* d = nullptr;
    if (cudaMalloc(&d, sizeof(float) * n) != cudaSuccess) return {};
    Seed seed = static_cast<Seed>(sample_seed);
    fill(d, n, &seed, threads / 256, 256);
    cudaMemcpy(layout.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost);
    cudaFree(d);
    return layout;
}

// ---- distinct values and exact 1.0s ------------------------------------------------

// Counts the distinct floats in [0, 1] among those marked.
class float_set {
public:
    float_set() : bits_((0x3F800000u >> 6) + 1, 0) {}
    void add(float u)
    {
        unsigned b;
        std::memcpy(&b, &u, sizeof b);
        bits_[b >> 6] |= 1ull << (b & 63);
    }
    long long count() const
    {
        long long c = 0;
        for (unsigned long long w : bits_) c += __builtin_popcountll(w);
        return c;
    }

private:
    std::vector<unsigned long long> bits_;
};

// Runs a generator from `start` until its state returns there (at most
// `limit` steps), recording its floats. Returns the period, 0 past the limit.
template <typename State, typename Step>
long long full_cycle(State start, long long limit, Step step, float_set* values, long long* ones)
{
    State s = start;
    for (long long k = 1; k <= limit; ++k) {
        const float u = step(&s);
        values->add(u);
        if (u == 1.0f) ++*ones;
        if (s == start) return k;
    }
    return 0;
}

void cycle_rows()
{
    std::printf("\n### Period, distinct float values and exact 1.0s over one period\n\n");
    std::printf("| generator | period | distinct floats | exact 1.0s |\n|---|---|---|---|\n");
    {
        float_set values;
        long long ones = 0;
        const long long period = full_cycle<int>(0, 1ll << 30, dpr32_randf, &values, &ones);
        std::printf("| dpr32_randf from state 0 | %lld | %lld | %lld |\n", period, values.count(), ones);
    }
    {
        float_set values;
        long long ones = 0;
        // Start from a state on the cycle (any state after one step is).
        long start = 0;
        dpr64_nextseed(&start);
        const long long period = full_cycle<long>(start, 1ll << 33, dpr64_randf, &values, &ones);
        std::printf("| dpr64_randf from state 1 | %lld | %lld | %lld |\n", period, values.count(), ones);
    }
}

// The self-test's fill: 5000 x 5000 values from seed 15, 256 x 512 threads.
void selftest_fill_row()
{
    const int n = 5000 * 5000;
    std::vector<float> v(n);
    float* d = nullptr;
    if (cudaMalloc(&d, sizeof(float) * n) != cudaSuccess) return;
    int seed = 15;
    dbuff_rand_dpr32(d, n, &seed, tovcu_defnblocks, tovcu_defnthreads);
    cudaMemcpy(v.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost);
    cudaFree(d);
    const long long ones = std::count(v.begin(), v.end(), 1.0f);
    std::sort(v.begin(), v.end());
    const long long distinct = std::unique(v.begin(), v.end()) - v.begin();
    std::printf("\n### One 5000 x 5000 uniform fill (dbuff_rand_dpr32, seed 15, 256 x 512 threads)\n\n");
    std::printf("| values | distinct | repeats of an earlier value | exact 1.0s | exact 0s |\n|---|---|---|---|---|\n");
    std::printf("| %d | %lld | %lld | %lld | %lld |\n", n, distinct, n - distinct, ones,
                static_cast<long long>(v[0] == 0.0f));
}

// Bit k of dpr32's state repeats with period 2^(k+1).
void low_bit_rows()
{
    std::printf("\n### Period of single state bits of dpr32 (from state 15, checked over 2^20 steps)\n\n");
    std::printf("| bit | period |\n|---|---|\n");
    const int steps = 1 << 20;
    std::vector<int> states(steps);
    int s = 15;
    for (int i = 0; i < steps; ++i) dpr32_nextseed(&s), states[i] = s;
    for (int bit : {0, 1, 2, 3, 8, 16, 28}) {
        long long period = 0;
        for (long long p = 1; p <= steps / 2 && period == 0; p *= 2) {
            bool repeats = true;
            for (int i = 0; i + p < steps && repeats; ++i)
                repeats = ((states[i] >> bit) & 1) == ((states[i + p] >> bit) & 1);
            if (repeats) period = p;
        }
        if (period)
            std::printf("| %d | %lld |\n", bit, period);
        else
            std::printf("| %d | > 2^19 |\n", bit);
    }
}

std::vector<float> uniforms_of(const char* name)
{
    auto s = make_source(name, sample_seed);
    std::vector<float> x(sample_size);
    if (!s || !s->uniforms(x.data(), x.size())) return {};
    return x;
}

}  // namespace

int main()
{
    std::printf("### Kolmogorov-Smirnov distance from U[0, 1] (seed 15)\n\n");
    std::printf("| stream | values | D | p |\n|---|---|---|---|\n");
    for (const auto& d : source_names()) {
        const auto x = uniforms_of(d.name);
        if (x.empty())
            std::printf("| %s | not available | | |\n", d.name);
        else
            ks_row(d.name, x, uniform_cdf);
    }

    std::printf("\n### Kolmogorov-Smirnov distance from N(0, 1) (seed 15)\n\n");
    std::printf("| stream | values | D | p |\n|---|---|---|---|\n");
    {
        std::vector<float> x(sample_size);
        float* d = nullptr;
        if (cudaMalloc(&d, sizeof(float) * sample_size) == cudaSuccess) {
            int seed = static_cast<int>(sample_seed);
            dbuff_rand_dpr32n(d, sample_size, &seed, tovcu_defnblocks, tovcu_defnthreads);
            cudaMemcpy(x.data(), d, sizeof(float) * sample_size, cudaMemcpyDeviceToHost);
            cudaFree(d);
            ks_row("fill32n (dbuff_rand_dpr32n)", x, normal_cdf);
            std::printf("| (its largest magnitude: %.4f) | | | |\n",
                        std::fabs(*std::max_element(x.begin(), x.end(),
                                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); })));
        }
        std::mt19937 e(static_cast<unsigned>(sample_seed));
        std::normal_distribution<float> normal;
        for (float& v : x) v = normal(e);
        ks_row("mt19937 + normal_distribution<float>", x, normal_cdf);
#if defined(REZIRAVE2_WITH_CURAND)
        for (auto kind : {curand_kind::xorwow, curand_kind::philox}) {
            curand_source* s = curand_open(kind, sample_seed);
            if (s && curand_normals(s, x.data(), x.size()))
                ks_row(kind == curand_kind::xorwow ? "curand-xorwow normal" : "curand-philox normal", x, normal_cdf);
            curand_close(s);
        }
#endif
    }

    std::printf("\n### Correlation of neighbouring threads' streams (seed 15 / seeds g + 1)\n\n");
    std::printf("Independent streams of n values give r of rms about 1/sqrt(n).\n\n");
    std::printf("| streams | pairs | values each | mean r | rms r | largest abs r |\n|---|---|---|---|---|---|\n");
    const int threads = 4096, per_thread = 256;
    neighbour_row("fill32 (16 x 256 threads)", fill_layout<int>(dbuff_rand_dpr32, threads, per_thread), threads,
                  per_thread);
    neighbour_row("fill64 (16 x 256 threads)", fill_layout<long>(dbuff_rand_dpr64, threads, per_thread), threads,
                  per_thread);
    neighbour_row("minstd_rand, seed g + 1", consecutive_seed_layout<std::minstd_rand>(threads, per_thread), threads,
                  per_thread);
    neighbour_row("mt19937, seed g + 1", consecutive_seed_layout<std::mt19937>(threads, per_thread), threads,
                  per_thread);

    std::printf("\n### Correlation of neighbouring values within one stream (lag 1, seed 15)\n\n");
    std::printf("| stream | values | r |\n|---|---|---|\n");
    for (const auto& d : source_names()) {
        const auto x = uniforms_of(d.name);
        if (!x.empty())
            std::printf("| %s | %d | %+.5f |\n", d.name, sample_size - 1, pearson(&x[0], &x[1], sample_size - 1, 1));
    }

    low_bit_rows();
    cycle_rows();
    selftest_fill_row();
    return 0;
}
