// The arithmetic of the random fills' seed tables (see the random fills in
// tovcuarray_dops.hpp): the first entry, and the jump from there to any
// entry. Everything here runs on the host and on the device with the same
// integer operations, in unsigned types, so both give the same bits.
// Included by tovcuarray_dops.hpp, not meant for users.
#pragma once

#include "../rezirave2.hpp"
#include "../tovcu_random.hpp"

#include <cstdint>
#include <type_traits>

namespace zozerar {
namespace seed_detail {

__host__ __device__ inline void next_state(int* s) { dpr32_nextseed(s); }
__host__ __device__ inline void next_state(long* s) { dpr64_nextseed(s); }

// s + k with wrap-around at the state type's width.
template <typename State>
__host__ __device__ inline State add_wrapping(State s, long long k)
{
    using U = std::make_unsigned_t<State>;
    return static_cast<State>(static_cast<U>(s) + static_cast<U>(k));
}

// Entry 0 of the table from `seed`: one generator step of (seed + 1).
template <typename State>
__host__ __device__ inline State first_entry(State seed)
{
    State s = add_wrapping(seed, 1);
    next_state(&s);
    return s;
}

// From entry 0 on every state is a residue modulo the generator's modulus m,
// and entry j is (a (entry j-1 + j + 1) + 1) mod m exactly: the 32-bit step
// wraps at 2^32, a multiple of m = 2^29, and the 64-bit step never wraps,
// since the sum stays below 2^33 and its product with a below 2^54. So
// entry i+1 = (a entry i + a i + 2a + 1) mod m, which is affine in
// (entry, index).
//
// Residues are held in 32-bit words. For m = 2^29 the words wrap at 2^32, a
// multiple of m, and are reduced once at the end. For m = 2^32 - 1 they add
// with an end-around carry (2^32 = 1 mod m), giving a word in [0, m] with m
// standing for 0 until the end, and a 64-bit product of two words is the sum
// of its halves.
template <typename State>
struct seed_arithmetic;

template <>
struct seed_arithmetic<int> {
    static constexpr std::uint32_t a = static_cast<std::uint32_t>(dpr32_mult);
    __host__ __device__ static constexpr std::uint32_t mul(std::uint32_t x, std::uint32_t y) { return x * y; }
    __host__ __device__ static constexpr std::uint32_t add(std::uint32_t x, std::uint32_t y) { return x + y; }
    __host__ __device__ static constexpr std::uint32_t reduce(std::uint32_t x)
    {
        return x & static_cast<std::uint32_t>(dpr32_mod - 1);
    }
};

template <>
struct seed_arithmetic<long> {
    static constexpr std::uint32_t a = static_cast<std::uint32_t>(random_dpr64_mult);
    static constexpr std::uint32_t m = static_cast<std::uint32_t>(random_dpr64_mod);
    // A carry out of the word is worth 1; after one the sum is at most
    // 2^32 - 2, so adding it cannot carry again.
    __host__ __device__ static constexpr std::uint32_t add(std::uint32_t x, std::uint32_t y)
    {
        const std::uint32_t s = x + y;
        return s + (s < x ? 1u : 0u);
    }
    __host__ __device__ static constexpr std::uint32_t mul(std::uint32_t x, std::uint32_t y)
    {
        const std::uint64_t p = static_cast<std::uint64_t>(x) * y;
        return add(static_cast<std::uint32_t>(p >> 32), static_cast<std::uint32_t>(p));
    }
    __host__ __device__ static constexpr std::uint32_t reduce(std::uint32_t x) { return x == m ? 0u : x; }
};

// The maps (t, i) -> (A[b] t + B[b] i + C[b], i + 2^b): 2^b steps of the
// recurrence from entry t at index i, for every b below 32. They depend on
// the generator alone, so they are constants of the program.
template <typename State>
struct seed_powers {
    std::uint32_t A[32], B[32], C[32];
};

template <typename State>
__host__ __device__ constexpr seed_powers<State> make_seed_powers()
{
    using ar = seed_arithmetic<State>;
    seed_powers<State> p{};
    p.A[0] = ar::a;
    p.B[0] = ar::a;
    p.C[0] = ar::add(ar::add(ar::a, ar::a), 1u);
    // Two runs of n = 2^b steps: A A t + (A B + B) i + (A C + B n + C).
    for (int b = 0; b + 1 < 32; ++b) {
        const std::uint32_t n = std::uint32_t{1} << b;
        p.A[b + 1] = ar::mul(p.A[b], p.A[b]);
        p.B[b + 1] = ar::add(ar::mul(p.A[b], p.B[b]), p.B[b]);
        p.C[b + 1] = ar::add(ar::add(ar::mul(p.A[b], p.C[b]), ar::mul(p.B[b], n)), p.C[b]);
    }
    return p;
}

// Entry k of the table whose entry 0 is `first` (a state of the generator,
// in [0, m)): the maps of k's set bits, lowest first, each applied at the
// index that the lower bits have reached, about log2(k) affine steps in all.
// Every step up to k's highest bit is computed and kept or dropped, so the
// loop has no branch on the bits; the part that does not depend on t is
// added first, leaving one product and one sum on t's chain.
template <typename State>
__host__ __device__ inline State entry_from_first(State first, std::uint32_t k)
{
    using ar = seed_arithmetic<State>;
    static constexpr seed_powers<State> p = make_seed_powers<State>();
    std::uint32_t t = static_cast<std::uint32_t>(first);
#if REZIRAVE2_DEVICE_PASS || (defined(__clang__) && !defined(__CUDACC__))
#pragma unroll
#elif defined(__GNUC__) && !defined(__CUDACC__)
#pragma GCC unroll 32
#endif
    for (int b = 0; b < 32; ++b) {
        if ((k >> b) == 0u) break;
        const std::uint32_t index = k & ((std::uint32_t{1} << b) - 1u);
        const std::uint32_t stepped = ar::add(ar::mul(p.A[b], t), ar::add(ar::mul(p.B[b], index), p.C[b]));
        t = ((k >> b) & 1u) != 0u ? stepped : t;
    }
    return static_cast<State>(ar::reduce(t));
}

}  // namespace seed_detail
}  // namespace zozerar
