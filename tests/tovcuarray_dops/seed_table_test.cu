// The random fills' seed table, split and jumped, against the entry-by-entry
// loop, and the jump inside a kernel against the host's table.
#include "tovcuarray_dops.hpp"
#include "tovcu_random.hpp"
#include "random_fills_support.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>
#include <random>

namespace {

using namespace dops_test;

// ---- the seed table: split and jumped against the entry-by-entry loop -------

// Seeds at the edges of the state type (the first addition wraps at the
// largest), the generators' largest states and the first ones beyond them,
// and random ones.
template <typename State>
std::vector<State> seeds_to_try(std::uint64_t random_seed)
{
    using L = std::numeric_limits<State>;
    std::vector<State> seeds{
        L::min(),   State(L::min() + 1), State(-2),        State(-1),           State(0), State(1), State(15),
        State(133), State(536870911),    State(536870912), State(L::max() - 1), L::max()};
    if (sizeof(State) == 8) seeds.push_back(static_cast<State>(4294967294L));  // the largest 64-bit state
    std::mt19937_64 gen(random_seed);
    for (int i = 0; i < 8; ++i) seeds.push_back(static_cast<State>(gen()));
    return seeds;
}

// Every table length, whichever way the table is split between host threads,
// holds the first entries of the serial derivation and returns its last one;
// the jump to any entry lands on the serial value.
template <typename State>
void check_seed_tables(const Fill<State>& f, std::uint64_t random_seed)
{
    constexpr int kLongest = 1 << 18;
    const int counts[] = {0,     1,     2,     3,     100,    8191,          8192,         8193,
                          16383, 16384, 16385, 65537, 131072, 15 * 8192 + 7, kLongest - 1, kLongest};
    for (const State seed : seeds_to_try<State>(random_seed)) {
        SCOPED_TRACE(testing::Message() << f.name << ", seed " << seed);
        const Derived<State> ref = derive_states(f, &seed, kLongest);
        std::vector<State> table(static_cast<std::size_t>(kLongest) + 1);
        for (const int count : counts) {
            SCOPED_TRACE(testing::Message() << count << " entries");
            const State sentinel = State(-3);
            std::fill(table.begin(), table.end(), sentinel);
            const State last = dbuff_rand_seed_table(seed, count, table.data());
            EXPECT_EQ(last, count == 0 ? seed : ref.table[static_cast<std::size_t>(count) - 1]);
            EXPECT_TRUE(std::equal(table.begin(), table.begin() + count, ref.table.begin()));
            EXPECT_EQ(table[static_cast<std::size_t>(count)], sentinel) << "written past the table";
        }
        for (int k = 0; k < kLongest; k += k < 1000 ? 1 : 4099)
            ASSERT_EQ(dbuff_rand_seed_entry(seed, k), ref.table[static_cast<std::size_t>(k)]) << "entry " << k;
        EXPECT_EQ(dbuff_rand_seed_entry(seed, kLongest - 1), ref.last);
    }
}

TEST(RandomFillSeedTable, MatchesTheSerialDerivationForManySeedsAndLengths)
{
    check_seed_tables(kUniform32, 32);
    check_seed_tables(kUniform64, 64);
}

// Far entries, up to the last one of the largest table a fill accepts
// (2^31 - 1 threads): from the jump to entry k0, the steps of the serial loop
// must meet the jumps to the entries after it.
template <typename State>
void check_far_windows(const Fill<State>& f, std::uint64_t random_seed)
{
    using U = std::make_unsigned_t<State>;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kWindow = 2048;
    const int starts[] = {kWindow, 1 << 24, (1 << 30) - 7, kMax / 3 * 2, kMax - kWindow};
    for (const State seed : seeds_to_try<State>(random_seed)) {
        for (const int k0 : starts) {
            State s = dbuff_rand_seed_entry(seed, k0);
            for (int k = k0 + 1; k < k0 + kWindow; ++k) {
                s = static_cast<State>(static_cast<U>(s) + static_cast<U>(k + 1));
                f.step(&s);
                ASSERT_EQ(dbuff_rand_seed_entry(seed, k), s) << f.name << ", seed " << seed << ", entry " << k;
            }
        }
    }
}

TEST(RandomFillSeedTable, JumpsMeetTheSerialStepsUpToTheLargestTable)
{
    check_far_windows(kUniform32, 320);
    check_far_windows(kUniform64, 640);
}

// Entries 2^24 - 1, 2^30 - 1, 2^31 - 3 and 2^31 - 2 (the last one of a fill of
// 2^31 - 1 threads), written down from the entry-by-entry loop run to the end.
template <typename State>
struct FarEntries {
    State seed;
    State entries[4];
};
constexpr int kFarIndices[4] = {(1 << 24) - 1, (1 << 30) - 1, 2147483645, 2147483646};
const FarEntries<int> kFarInts[] = {
    {5, {159383557, 5, 395158452, 449239876}},
    {std::numeric_limits<int>::min(), {427819008, 0, 230584975, 156125487}},
    {std::numeric_limits<int>::max(), {159383551, 536870911, 305044462, 312250974}},
    {-1, {159383551, 536870911, 305044462, 312250974}},
};
const FarEntries<long> kFarLongs[] = {
    {5, {3496500151, 437710009, 568800038, 2832520471}},
    {std::numeric_limits<long>::min(), {925421970, 2161599123, 3763834999, 3897713169}},
    {std::numeric_limits<long>::max(), {925421969, 2161599122, 1481209080, 3050524112}},
    {-1, {3496500145, 437710003, 4052913704, 2044353424}},
};

TEST(RandomFillSeedTable, FarEntriesOfTheSerialLoop)
{
    for (const auto& c : kFarInts)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dbuff_rand_seed_entry(c.seed, kFarIndices[i]), c.entries[i]) << "int seed " << c.seed;
    for (const auto& c : kFarLongs)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dbuff_rand_seed_entry(c.seed, kFarIndices[i]), c.entries[i]) << "long seed " << c.seed;
}

// ---- the jump inside a kernel: the state a fill's GPU thread starts from ------

template <typename State>
struct EntryQuery {
    State seed;
    int k;
};

struct EntryOnDevice {
    template <typename State>
    __host__ __device__ State operator()(const EntryQuery<State>& q) const
    {
        return dbuff_rand_seed_entry(q.seed, q.k);
    }
};

// Every index below 64 (each low bit pattern), 2^b - 1 and 2^b for every b
// (one and all of the lower jumps), the last index of the default launch,
// and random indices up to the largest table.
std::vector<int> indices_to_try(std::uint64_t random_seed)
{
    std::vector<int> ks;
    for (int k = 0; k < 64; ++k) ks.push_back(k);
    for (int b = 6; b < 31; ++b) {
        ks.push_back((1 << b) - 1);
        ks.push_back(1 << b);
    }
    ks.push_back(256 * 512 - 1);
    ks.push_back(std::numeric_limits<int>::max() - 1);
    std::mt19937_64 gen(random_seed);
    std::uniform_int_distribution<int> any(0, std::numeric_limits<int>::max() - 1);
    for (int i = 0; i < 16; ++i) ks.push_back(any(gen));
    return ks;
}

// The kernel's entries against the host's: those of the table below 2^17 + 1
// entries, the jumps beyond it, and the serial loop's far entries.
template <typename State>
void check_entries_in_kernel(const Fill<State>& f, const FarEntries<State> (&far)[4], std::uint64_t random_seed)
{
    constexpr int kTable = (1 << 17) + 1;
    std::vector<EntryQuery<State>> queries;
    std::vector<State> want;
    std::vector<State> table(kTable);
    for (const State seed : seeds_to_try<State>(random_seed)) {
        dbuff_rand_seed_table(seed, kTable, table.data());
        for (const int k : indices_to_try(random_seed + 1)) {
            queries.push_back({seed, k});
            want.push_back(k < kTable ? table[static_cast<std::size_t>(k)] : dbuff_rand_seed_entry(seed, k));
        }
    }
    for (const FarEntries<State>& c : far) {
        for (int i = 0; i < 4; ++i) {
            queries.push_back({c.seed, kFarIndices[i]});
            want.push_back(c.entries[i]);
        }
    }
    const std::vector<State> got = rezirave2_test::run_on_device<State>(EntryOnDevice{}, queries);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << f.name << ", seed " << queries[i].seed << ", entry " << queries[i].k;
}

TEST(RandomFillSeedTable, HostAndKernelAgreeOnEveryEntry)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    check_entries_in_kernel(kUniform32, kFarInts, 3200);
    check_entries_in_kernel(kUniform64, kFarLongs, 6400);
}

}  // namespace
