// The execution contexts the block scheduler runs on, on their own: a switch
// keeps each context's registers, frames and floating-point modes, restart()
// starts an entry afresh, and a context's stack is deep and as aligned as the
// ABI wants.
#include "contexts.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using zozerar::hostrt_detail::execution_context;

// The contexts of the running test: [0] is the host thread's own, the others
// have stacks of their own and run one of the entries below, which take no
// arguments and find here which context they run on.
std::vector<std::unique_ptr<execution_context>> contexts;
int current = 0;

void make_contexts(int stacked, void (*entry)())
{
    contexts.clear();
    contexts.push_back(std::make_unique<execution_context>());
    for (int i = 0; i < stacked; ++i) contexts.push_back(std::make_unique<execution_context>(entry));
    current = 0;
}

void switch_to(int to)
{
    const int from = current;
    current = to;
    contexts[from]->switch_to(*contexts[to]);
}

void back_to_host() { switch_to(0); }
void keep_returning_to_host()
{
    for (;;) back_to_host();
}

// ---- registers and frames kept across switches

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Six values mixed at every step and all live across the call between steps,
// so that the compiler keeps them in callee-saved registers or in the frame:
// a switch that loses one of them changes the result.
std::uint64_t churn(std::uint64_t seed, int steps, void (*between)())
{
    std::uint64_t a = seed, b = seed * 3 + 1, c = ~seed, d = seed ^ 0x9E3779B97F4A7C15ull, e = rotl(seed, 7) | 1,
                  f = seed + 12345;
    for (int i = 0; i < steps; ++i) {
        a += b ^ (c >> 3);
        b = rotl(b, 13) ^ d;
        c += e * 0x5851F42D4C957F2Dull;
        d ^= f + a;
        e = rotl(e ^ a, 29);
        f += c | 1;
        between();
    }
    return a ^ rotl(b, 1) ^ rotl(c, 2) ^ rotl(d, 3) ^ rotl(e, 4) ^ rotl(f, 5);
}

void nothing() {}

constexpr int churn_steps = 1000;
constexpr int stacked_churners = 3;
std::uint64_t churned[stacked_churners + 1];
int (*hand_over)(int) = nullptr;  // where a stacked context goes after a step

std::uint64_t seed_of(int context) { return 0x1234567ull * static_cast<std::uint64_t>(context + 1); }
void hand_over_step() { switch_to(hand_over(current)); }

void churn_entry()
{
    const int me = current;
    churned[me] = churn(seed_of(me), churn_steps, hand_over_step);
    for (;;) hand_over_step();
}

TEST(HostContexts, SwitchesKeepEveryContextsRegistersAndFrames)
{
    // How the host runs one step of every stacked context, and where each of
    // those goes after its step.
    struct Case {
        const char* name;
        void (*host_round)();
        int (*after_step)(int);
    } cases[] = {
        {"each returns to the host",
         [] {
             for (int c = 1; c <= stacked_churners; ++c) switch_to(c);
         },
         [](int) { return 0; }},
        {"the host resumes them last first",
         [] {
             for (int c = stacked_churners; c >= 1; --c) switch_to(c);
         },
         [](int) { return 0; }},
        {"each hands over to the next, the last to the host", [] { switch_to(1); },
         [](int c) { return c == stacked_churners ? 0 : c + 1; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make_contexts(stacked_churners, churn_entry);
        hand_over = k.after_step;
        for (auto& v : churned) v = 0;
        // The host churns too, switching away between its steps; one more
        // round lets the stacked contexts store their results.
        const std::uint64_t host_result = churn(seed_of(0), churn_steps, k.host_round);
        k.host_round();
        EXPECT_EQ(host_result, churn(seed_of(0), churn_steps, nothing));
        for (int c = 1; c <= stacked_churners; ++c)
            EXPECT_EQ(churned[c], churn(seed_of(c), churn_steps, nothing)) << "context " << c;
    }
    contexts.clear();
}

// ---- floating-point modes

// Quotients that the rounding mode decides: the double one comes from SSE,
// the long double one from the x87 unit on x86-64.
struct quotients {
    double d;
    long double ld;
    bool operator==(const quotients& o) const { return d == o.d && ld == o.ld; }
};

quotients divide()
{
    volatile double one = 1, three = 3;
    volatile long double lone = 1, lthree = 3;
    volatile double d = one / three;
    volatile long double ld = lone / lthree;
    return {d, ld};
}

quotients quotients_in(int mode)
{
    const int was = std::fegetround();
    std::fesetround(mode);
    const quotients q = divide();
    std::fesetround(was);
    return q;
}

// What each context sets (-1: nothing, it keeps the mode it started with),
// and what it sees after every switch back to it.
struct fp_context {
    int sets, expects;
    int wrong_modes, wrong_quotients;
};
std::vector<fp_context> fp_contexts;
quotients expected_quotients[4];
int mode_index(int mode)
{
    switch (mode) {
    case FE_TONEAREST: return 0;
    case FE_UPWARD: return 1;
    case FE_DOWNWARD: return 2;
    default: return 3;
    }
}

void check_fp_mode(fp_context& c)
{
    if (std::fegetround() != c.expects) ++c.wrong_modes;
    if (!(divide() == expected_quotients[mode_index(c.expects)])) ++c.wrong_quotients;
}

void fp_entry()
{
    fp_context& me = fp_contexts[current];
    if (me.sets >= 0) std::fesetround(me.sets);
    for (;;) {
        check_fp_mode(me);
        back_to_host();
    }
}

TEST(HostContexts, EachContextKeepsItsOwnRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int m : modes) expected_quotients[mode_index(m)] = quotients_in(m);
    ASSERT_FALSE(expected_quotients[1] == expected_quotients[2]) << "1/3 rounds the same upward and downward";

    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    // The host keeps round-to-nearest; two contexts set a mode of their own;
    // the last, made while the host had set round-toward-zero, starts with it.
    fp_contexts = {{-1, FE_TONEAREST, 0, 0},
                   {FE_UPWARD, FE_UPWARD, 0, 0},
                   {FE_DOWNWARD, FE_DOWNWARD, 0, 0},
                   {-1, FE_TOWARDZERO, 0, 0}};
    make_contexts(2, fp_entry);
    std::fesetround(FE_TOWARDZERO);
    contexts.push_back(std::make_unique<execution_context>(fp_entry));
    std::fesetround(FE_TONEAREST);
    for (int round = 0; round < 4; ++round) {
        for (int c : {1, 2, 3, 2, 1}) {
            switch_to(c);
            check_fp_mode(fp_contexts[0]);
        }
    }
    contexts.clear();
    std::fesetround(FE_TONEAREST);
    for (std::size_t c = 0; c < fp_contexts.size(); ++c) {
        EXPECT_EQ(fp_contexts[c].wrong_modes, 0) << "context " << c;
        EXPECT_EQ(fp_contexts[c].wrong_quotients, 0) << "context " << c;
    }
}

// ---- restart

int entries = 0;   // how often restart_entry has been entered
int progress = 0;  // how many switches it has seen since

void restart_entry()
{
    ++entries;
    for (progress = 0;; ++progress) back_to_host();
}

TEST(HostContexts, RestartStartsTheEntryAfresh)
{
    // Switches before each restart; 0 restarts a context that never ran, or
    // one restarted a moment ago.
    const int runs[] = {0, 3, 1, 0, 0, 5};
    make_contexts(1, restart_entry);
    entries = 0;
    int expected_entries = 0;
    for (int switches : runs) {
        SCOPED_TRACE(switches);
        contexts[1]->restart();
        if (switches == 0) continue;
        ++expected_entries;
        for (int s = 0; s < switches; ++s) {
            switch_to(1);
            EXPECT_EQ(entries, expected_entries);
            EXPECT_EQ(progress, s);
        }
    }
    contexts.clear();
}

// ---- the stack: depth and alignment

constexpr int recursion_depth = 256;  // a KiB each: half the stack
std::uint64_t recursed = 0;

// Fills a KiB of frame per level and reads it back after the levels below
// have returned; at the bottom, switches away and back.
std::uint64_t recurse(int depth, void (*at_bottom)())
{
    volatile unsigned char bytes[1024];
    for (unsigned i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(depth * 7 + i);
    std::uint64_t below = 0;
    if (depth == 0)
        at_bottom();
    else
        below = recurse(depth - 1, at_bottom);
    for (unsigned i = 0; i < sizeof bytes; ++i) below = below * 31 + bytes[i];
    return below;
}

void recursion_entry()
{
    recursed = recurse(recursion_depth, back_to_host);
    keep_returning_to_host();
}

TEST(HostContexts, DeepRecursionFitsAStack)
{
    make_contexts(2, recursion_entry);
    recursed = 0;
    switch_to(1);  // down to the bottom
    switch_to(2);  // another context, down to its bottom
    switch_to(1);  // back up
    const std::uint64_t first = recursed;
    switch_to(2);
    EXPECT_EQ(first, recurse(recursion_depth, nothing));
    EXPECT_EQ(recursed, first);
    contexts.clear();
}

// Whether the stack pointer was as the ABI wants at this function's entry:
// the compiler places a 16-byte aligned local relative to it, without
// realigning. The address goes through a volatile so that the compiler
// cannot take its alignment for granted.
__attribute__((noinline)) bool frame_is_aligned()
{
    alignas(16) unsigned char probe[16];
    unsigned char* volatile address = probe;
    address[0] = 0;
    return reinterpret_cast<std::uintptr_t>(address) % 16 == 0;
}

std::vector<int> misaligned;  // the contexts whose first frame was not aligned

void alignment_entry()
{
    if (!frame_is_aligned()) misaligned.push_back(current);
    keep_returning_to_host();
}

TEST(HostContexts, ANewContextsStackIsAligned)
{
    // Each stack's top is at another offset; each restart lays the first
    // frame out again.
    misaligned.clear();
    make_contexts(4, alignment_entry);
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 1; c <= 4; ++c) {
            if (pass > 0) contexts[c]->restart();
            switch_to(c);
        }
    }
    contexts.clear();
    EXPECT_TRUE(misaligned.empty()) << "first context misaligned: " << (misaligned.empty() ? 0 : misaligned[0]);
}

}  // namespace
