// A contiguous range of a random fill's seed table, derived on one host
// thread: what dbuff_rand_seed_table splits the table into, and what each
// worker of a fill's host twin derives for its own threads.
#pragma once

#include "detail/seed_table_detail.hpp"

#include <cstdint>

namespace zozerar {
namespace dops_detail {

// The runs a range is cut into: one run's steps form a chain of dependent
// multiplications and divisions, so independent runs, advanced in lockstep,
// keep the core's arithmetic units busy.
constexpr int kSeedLanes = 8;

// Entry j from entry j - 1, as the table's definition derives it.
template <typename State>
State next_entry(State previous, int j)
{
    State s = seed_detail::add_wrapping(previous, static_cast<long long>(j) + 1);
    seed_detail::next_state(&s);
    return s;
}

// Entries lo to hi - 1 (0 <= lo <= hi) of the table whose entry 0 is
// `first`, into out[0, hi - lo), by the same steps as the entry-by-entry
// derivation: each run starts with a jump to its first entry.
template <typename State>
void derive_seed_range(State first, int lo, int hi, State* out)
{
    auto jump = [first](int j) { return seed_detail::entry_from_first(first, static_cast<std::uint32_t>(j)); };
    const int run = (hi - lo) / kSeedLanes;
    State s[kSeedLanes];
    int start[kSeedLanes];
    if (run > 0) {
        for (int l = 0; l < kSeedLanes; ++l) {
            start[l] = lo + l * run;
            s[l] = jump(start[l]);
            out[start[l] - lo] = s[l];
        }
        for (int i = 1; i < run; ++i) {
            for (int l = 0; l < kSeedLanes; ++l) {
                const int j = start[l] + i;
                s[l] = next_entry(s[l], j);
                out[j - lo] = s[l];
            }
        }
    }
    // The last entries, fewer than kSeedLanes, after the last run.
    int j = lo + kSeedLanes * run;
    if (j == hi) return;
    State t = run > 0 ? next_entry(s[kSeedLanes - 1], j) : jump(j);
    out[j - lo] = t;
    for (++j; j < hi; ++j) {
        t = next_entry(t, j);
        out[j - lo] = t;
    }
}

}  // namespace dops_detail
}  // namespace zozerar
