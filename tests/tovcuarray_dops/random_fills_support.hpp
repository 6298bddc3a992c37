// Helpers of the random fills' tests: each fill with its generator, the
// per-thread states and streams derived by a plain loop, a fill run on a
// buffer with a sentinel tail, and the launch shapes that the streams are
// checked at. This executable's non-throwing new[] (refusable_new.cu) fails
// while refuse_nothrow_array_new is set, which shows that the fills allocate
// no host memory that way.
#pragma once

#include "dops_support.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_bounds.hpp"
#include "test_support.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

extern std::atomic<bool> refuse_nothrow_array_new;

namespace dops_test {

// One fill with what a reference needs to predict it.
template <typename State>
struct Fill {
    const char* name;
    void (*fill)(float*, int, State*, int, int);
    float (*value)(State*);  // the generator behind it
    void (*step)(State*);    // the generator's state step
    long long device_ulps;   // allowed distance of a GPU's variates from the host's: 0 for the
                             // uniform fills, the normal variate's bound for the normal one
    const char* message;     // prefix of its error lines
};

const Fill<int> kUniform32{
    "dbuff_rand_dpr32", dbuff_rand_dpr32, dpr32_randf, dpr32_nextseed, 0, "tovcu::dbuff_rand_dpr32 error: "};
const Fill<int> kNormal32{"dbuff_rand_dpr32n",
                          dbuff_rand_dpr32n,
                          dpr32_randnf,
                          dpr32_nextseed,
                          random_bounds::kNormalVariateUlps,
                          "tovcu::dbuff_rand_dpr32 error: "};
const Fill<long> kUniform64{
    "dbuff_rand_dpr64", dbuff_rand_dpr64, dpr64_randf, dpr64_nextseed, 0, "tovcu::dbuff_rand_dpr64 error: "};

// The per-thread states, derived by a plain loop: s = s + j + 1 with wrap-around,
// one generator step, stored as entry j. `last` is what the caller's seed becomes.
template <typename State>
struct Derived {
    std::vector<State> table;
    State last;
};

template <typename State>
Derived<State> derive_states(const Fill<State>& f, const State* seed, long long count)
{
    using U = std::make_unsigned_t<State>;
    Derived<State> d{{}, seed != nullptr ? *seed : State(1)};
    for (long long j = 0; j < count; ++j) {
        d.last = static_cast<State>(static_cast<U>(d.last) + static_cast<U>(j + 1));
        f.step(&d.last);
        d.table.push_back(d.last);
    }
    return d;
}

// Element j is value number j / S + 1 of the stream that starts at entry j % S.
template <typename State>
std::vector<float> expected_fill(const Fill<State>& f, const std::vector<State>& table, int n)
{
    const long long streams = static_cast<long long>(table.size());
    std::vector<float> out(static_cast<std::size_t>(n));
    for (long long j = 0; j < n; ++j) {
        State w = table[static_cast<std::size_t>(j % streams)];
        float v = 0;
        for (long long k = 0; k <= j / streams; ++k) v = f.value(&w);
        out[static_cast<std::size_t>(j)] = v;
    }
    return out;
}

constexpr float kSentinel = -99.0f;

// Runs the fill on n of n + 8 elements (the rest must keep the sentinel) and
// returns the whole buffer and what was printed.
template <typename State>
std::vector<float> run_fill(const Fill<State>& f, int n, State* seed, int blocks, int threads,
                            std::string* out = nullptr)
{
    DeviceBuffer<float> d(std::vector<float>(static_cast<std::size_t>(n) + 8, kSentinel));
    const std::string printed = capture_stdout([&] { f.fill(d.get(), n, seed, blocks, threads); });
    if (out != nullptr) *out = printed;
    return d.to_host();
}

template <typename State>
void expect_fill_matches(const Fill<State>& f, const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size() + 8);
    const long long ulps = rezirave2_test::host_backend() ? 0 : f.device_ulps;
    std::size_t wrong = 0;
    for (std::size_t j = 0; j < want.size(); ++j) {
        if (rezirave2_test::ulp_distance(got[j], want[j]) > ulps && wrong++ < 5)
            ADD_FAILURE() << "element " << j << ": " << got[j] << ", expected " << want[j];
    }
    EXPECT_EQ(wrong, 0u) << "elements differing from the reference";
    for (std::size_t j = want.size(); j < got.size(); ++j) EXPECT_EQ(got[j], kSentinel) << "element " << j;
}

struct FillShape {
    int n, blocks, threads;
};

// One thread, a few threads, odd remainders, more threads than elements,
// the self-test's launch size.
const FillShape kFillShapes[] = {{300, 1, 1},   {1000, 1, 7}, {2000, 3, 5},       {100, 2, 64},
                                 {5000, 4, 32}, {777, 7, 3},  {300000, 256, 512}, {1, 1, 1}};

template <typename State>
void check_streams(const Fill<State>& f, State start)
{
    // Twins exist only on the host backend; elsewhere one pass is the kernel.
    const std::vector<bool> twin_settings =
        rezirave2_test::host_backend() ? std::vector<bool>{true, false} : std::vector<bool>{true};
    for (const FillShape& s : kFillShapes) {
        for (const bool twins : twin_settings) {
            const char* path = !rezirave2_test::host_backend() ? "" : twins ? ", host twin" : ", emulated threads";
            SCOPED_TRACE(testing::Message()
                         << f.name << " " << s.blocks << " x " << s.threads << ", n = " << s.n << path);
            LeakCheck leaks;
            hostrt::set_host_twins_enabled(twins);
            State seed = start;
            const Derived<State> ref = derive_states(f, &seed, static_cast<long long>(s.blocks) * s.threads);
            std::string out;
            const std::vector<float> got = run_fill(f, s.n, &seed, s.blocks, s.threads, &out);
            EXPECT_EQ(out, "");
            EXPECT_EQ(seed, ref.last) << "the caller's seed ends at the last state";
            expect_fill_matches(f, got, expected_fill(f, ref.table, s.n));
        }
    }
}

}  // namespace dops_test
