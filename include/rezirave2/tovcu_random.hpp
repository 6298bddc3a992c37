// Deterministic pseudo-random generators whose whole state is one integer held
// by the caller, and hashes of one, three or four float coordinates.
//
// Everything here except the self-tests runs on the host and on the device
// and follows the same formulas on both, so a GPU thread's sequence can be
// reproduced on the host from its seed. The bodies are in this header so that
// kernels of any translation unit (the library's and the caller's) can inline
// them without relocatable device code.
//
// Integer states and uniform variates are identical on host and device. The
// device fuses a product and the following addition where the hashes have
// that form and uses its own logarithm and cosine, so hashes and normal
// variates may differ from the host's in the last bits (the hashes by more
// after their later steps, which magnify any difference).
#pragma once

#include "rezirave2.hpp"

#include <math.h>

namespace zozerar {

static_assert(sizeof(long) == 8, "the 64-bit generator keeps its state in a 64-bit long");

// Multiplier and modulus (2^29) of the 32-bit generator.
static constexpr __constant__ int dpr32_mult = 25137;
static constexpr __constant__ int dpr32_mod = 536870912;

// Multiplier and modulus (2^32 - 1) of the 64-bit generator.
static constexpr __constant__ long random_dpr64_mult = 1201633;
static constexpr __constant__ long random_dpr64_mod = 4294967295;

// ---- 32-bit family ----------------------------------------------------------

// Advances *state one step: the low 29 bits of state * 25137 + 1, in
// [0, 2^29 - 1] for every int state (negative ones included). Null: no effect.
__host__ __device__ inline void dpr32_nextseed(int* state)
{
    if (state == nullptr) return;
    // Wrapping product in unsigned arithmetic; 2^29 divides 2^32, so the
    // unsigned remainder is the non-negative remainder of the signed value.
    const unsigned v = static_cast<unsigned>(*state) * static_cast<unsigned>(dpr32_mult) + 1u;
    *state = static_cast<int>(v % static_cast<unsigned>(dpr32_mod));
}

// Advances *state one step and returns the new state times 2^-29 in single
// precision: a value in [0, 1], exactly 1.0 for new states >= 2^29 - 16.
// Null: works from state 1 and always returns 25138 * 2^-29.
__host__ __device__ inline float dpr32_randf(int* state)
{
    int w = state != nullptr ? *state : 1;
    dpr32_nextseed(&w);
    if (state != nullptr) *state = w;
    return static_cast<float>(w) * 0x1p-29f;
}

// Standard normal variate from two uniforms u1, u2 (the cosine half of the
// Box-Muller transform): sqrt(-2 ln u1) * cos(2 pi u2). Advances *state two
// steps. A first uniform of exactly 0 is taken as 2^-29, so the result is
// always finite (|result| <= 6.3406). Null: works from state 1.
__host__ __device__ inline float dpr32_randnf(int* state)
{
    int w = state != nullptr ? *state : 1;
    float u1 = dpr32_randf(&w);
    const float u2 = dpr32_randf(&w);
    if (u1 == 0.0f) u1 = 0x1p-29f;  // ln 0 would make the variate infinite
    const float r = sqrtf(logf(u1) * -2.0f);
    if (state != nullptr) *state = w;
    return cosf(u2 * 6.2831855f) * r;
}

// ---- 64-bit family ----------------------------------------------------------

// Advances *state one step: (state * 1201633 + 1) mod (2^32 - 1), the product
// wrapping in 64 bits, in [0, 4294967294]. Null: no effect.
__host__ __device__ inline void dpr64_nextseed(long* state)
{
    if (state == nullptr) return;
    const unsigned long long wrapped =
        static_cast<unsigned long long>(*state) * static_cast<unsigned long long>(random_dpr64_mult) + 1ull;
    // Back to the signed value of the wrapped product, then the non-negative
    // remainder (2^64 is not a multiple of the modulus, so the sign matters).
    long r = static_cast<long>(wrapped) % random_dpr64_mod;
    if (r < 0) r += random_dpr64_mod;
    *state = r;
}

// Advances *state one step and returns the new state / 4294967294.0, a double
// in [0, 1] (exactly 1.0 for the largest state). Null: works from state 0 and
// always returns 1 / 4294967294.
__host__ __device__ inline double dpr64_randd(long* state)
{
    long w = state != nullptr ? *state : 0;
    dpr64_nextseed(&w);
    if (state != nullptr) *state = w;
    return static_cast<double>(w) / 4294967294.0;
}

// As dpr64_randd, but returns the new state times 2^-32 in single precision:
// exactly 1.0 for new states >= 4294967168. Null: always returns 2^-32.
__host__ __device__ inline float dpr64_randf(long* state)
{
    long w = state != nullptr ? *state : 0;
    dpr64_nextseed(&w);
    if (state != nullptr) *state = w;
    return static_cast<float>(w) * 0x1p-32f;
}

// ---- hashes -----------------------------------------------------------------

// Hash of |x| to [0, 1) for finite x; NaN for an infinite or NaN x.
__host__ __device__ inline float fhash1d_su(float x)
{
    // Written with products rather than fabsf so that an infinity becomes NaN.
    float a = (x > 0.0f ? 1.0f : 0.0f) * x - (x < 0.0f ? 1.0f : 0.0f) * x;
    a = fmodf(a, 10000.0f);
    a = fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
    a = fmodf((8927.214f + a) * a, 10000.0f);
    a = fmodf((3656.234f + a) * a, 10000.0f);
    return a / 10000.0f;
}

// Hash of three coordinates to [0, 1): chains fhash1d_su from z to x, feeding
// (1000 * h) * h + coordinate to each step. NaN if any coordinate is not finite.
__host__ __device__ inline float fhash3d_su(float x, float y, float z)
{
    float h = fhash1d_su(z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

// Hash of four coordinates to [0, 1): as fhash3d_su, starting from w.
__host__ __device__ inline float fhash4d_su(float x, float y, float z, float w)
{
    float h = fhash1d_su(w);
    h = fhash1d_su(1000.0f * h * h + z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

// ---- self-tests (host only) ---------------------------------------------------

// Prints ten dpr32_randf and ten dpr32_randnf results, each block starting
// from state 133, as "seed: <state> rand: <value>" lines (25 lines in all).
void test_dprg32();

// Prints ten dpr64_randd and ten dpr64_randf results from state 133, in the
// same 25-line layout.
void test_dprg64();

}  // namespace zozerar
