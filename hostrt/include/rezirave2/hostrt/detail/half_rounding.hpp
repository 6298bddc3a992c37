// The bit-level core of the host runtime's half precision: rounding any
// binary value m * 2^e to the nearest half in each of CUDA's four modes, a
// half to float exactly, and a half to an integer. Everything else in
// <cuda_fp16.h> is built on these, so that each result is rounded exactly
// once. Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_rounding.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include <cstring>
#include <limits>
#include <type_traits>

namespace zozerar {
namespace hostrt_detail {
namespace fp16 {

enum class rounding { nearest_even, toward_zero, up, down };

// The NaN every half operation returns, as a GPU's half instructions do.
constexpr unsigned short canonical_nan = 0x7fffu;
constexpr unsigned short infinity = 0x7c00u;
constexpr unsigned short largest = 0x7bffu;  // 65504
constexpr unsigned short sign_bit = 0x8000u;

inline bool is_nan(unsigned short h) { return (h & 0x7fffu) > infinity; }

// Whether a magnitude cut down to `kept` moves up one step: `inexact` says
// something was cut, `above`/`at` whether it was more than or exactly half a step.
inline bool rounds_away(rounding mode, bool negative, bool kept_odd, bool inexact, bool above, bool at)
{
    switch (mode) {
    case rounding::nearest_even: return above || (at && kept_odd);
    case rounding::toward_zero: return false;
    case rounding::up: return inexact && !negative;
    case rounding::down: return inexact && negative;
    }
    return false;
}

// m >> shift, rounded in `mode` (shift may exceed 63: everything is cut).
inline unsigned long long shift_rounded(unsigned long long m, int shift, rounding mode, bool negative)
{
    if (shift <= 0) return m << -shift;
    if (shift > 100) shift = 100;  // beyond 64 the cut part is all of m and below half a step
    const unsigned __int128 wide = m;
    const unsigned long long kept = static_cast<unsigned long long>(wide >> shift);
    const unsigned __int128 rest = wide - (static_cast<unsigned __int128>(kept) << shift);
    const unsigned __int128 halfway = static_cast<unsigned __int128>(1) << (shift - 1);
    return kept + (rounds_away(mode, negative, (kept & 1u) != 0, rest != 0, rest > halfway, rest == halfway) ? 1 : 0);
}

// The half nearest to (-1)^negative * m * 2^e in `mode`: subnormals are kept
// (gradual underflow), and a magnitude past the largest half goes to
// infinity or stops at 65504 as the mode says (IEEE 754).
inline unsigned short round_to_half(bool negative, unsigned long long m, int e, rounding mode)
{
    const unsigned short sign = negative ? sign_bit : 0;
    if (m == 0) return sign;
    const int exponent = 63 - __builtin_clzll(m) + e;  // floor(log2 |x|)
    if (exponent > 15) {
        const bool to_infinity = mode == rounding::nearest_even || (mode == rounding::up && !negative) ||
                                 (mode == rounding::down && negative);
        return static_cast<unsigned short>(sign | (to_infinity ? infinity : largest));
    }
    // Halves near |x| are multiples of 2^quantum: 11 significant bits, or
    // multiples of 2^-24 below the smallest normal 2^-14.
    const int quantum = exponent < -14 ? -24 : exponent - 10;
    const unsigned long long kept = shift_rounded(m, quantum - e, mode, negative);
    // A normal's significand carries its leading bit into the exponent
    // field, and a carry out of the significand moves to the next binade
    // (a subnormal that rounds up to 2^-14 becomes the smallest normal, 65520
    // and above becomes infinity).
    const unsigned long long bits =
        exponent < -14 ? kept : (static_cast<unsigned long long>(exponent + 14) << 10) + kept;
    return static_cast<unsigned short>(sign | bits);
}

inline unsigned short double_to_half(double x, rounding mode)
{
    unsigned long long b;
    std::memcpy(&b, &x, sizeof b);
    const bool negative = (b >> 63) != 0;
    const int biased = static_cast<int>((b >> 52) & 0x7ffu);
    const unsigned long long fraction = b & ((1ull << 52) - 1);
    if (biased == 0x7ff)
        return fraction != 0 ? canonical_nan : static_cast<unsigned short>((negative ? sign_bit : 0) | infinity);
    if (biased == 0) return round_to_half(negative, fraction, -1074, mode);
    return round_to_half(negative, fraction | (1ull << 52), biased - 1075, mode);
}

// Every half is a float: exact. A NaN gives float's canonical NaN
// (0x7fffffff), as CUDA's own host code does; which NaN a GPU gives is not
// specified, so compare NaNs with isnan.
inline float half_to_float(unsigned short h)
{
    const unsigned sign = (h & sign_bit) != 0 ? 0x80000000u : 0u;
    const unsigned biased = (h >> 10) & 0x1fu;
    const unsigned fraction = h & 0x3ffu;
    unsigned bits;
    if (biased == 0x1f) {
        bits = fraction != 0 ? 0x7fffffffu : (sign | 0x7f800000u);
    } else if (biased == 0) {
        const float magnitude = static_cast<float>(fraction) * 5.9604644775390625e-8f;  // * 2^-24, exact
        return sign != 0 ? -magnitude : magnitude;
    } else {
        bits = sign | ((biased + 112u) << 23) | (fraction << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// |h| rounded to a whole number in `mode` (h finite; at most 65504).
inline unsigned long long integral_magnitude(unsigned short h, rounding mode)
{
    const unsigned biased = (h >> 10) & 0x1fu;
    const unsigned long long fraction = h & 0x3ffu;
    const unsigned long long m = biased != 0 ? (fraction | 0x400u) : fraction;
    const int e = biased != 0 ? static_cast<int>(biased) - 25 : -24;
    return shift_rounded(m, -e, mode, (h & sign_bit) != 0);
}

// A half to the integer type T, rounded in `mode`: saturates at T's range
// (infinities included; a negative value that rounds below 0 gives 0 for an
// unsigned T), and a NaN gives `nan_value`.
template <typename T>
inline T half_to_integer(unsigned short h, rounding mode, T nan_value)
{
    using limits = std::numeric_limits<T>;
    if (is_nan(h)) return nan_value;
    const bool negative = (h & sign_bit) != 0;
    if ((h & 0x7fffu) == infinity) return negative ? limits::min() : limits::max();
    const unsigned long long magnitude = integral_magnitude(h, mode);
    if (negative) {
        if (magnitude == 0 || std::is_unsigned_v<T>) return T(0);
        const long long value = -static_cast<long long>(magnitude);
        return value < static_cast<long long>(limits::min()) ? limits::min() : static_cast<T>(value);
    }
    return magnitude > static_cast<unsigned long long>(limits::max()) ? limits::max() : static_cast<T>(magnitude);
}

// An integer to the nearest half in `mode`.
template <typename T>
inline unsigned short integer_to_half(T value, rounding mode)
{
    static_assert(std::is_integral_v<T>, "an integer");
    if constexpr (std::is_unsigned_v<T>) {
        return round_to_half(false, static_cast<unsigned long long>(value), 0, mode);
    } else {
        const bool negative = value < 0;
        // The magnitude in unsigned arithmetic, so the most negative value has one.
        const unsigned long long wide = static_cast<unsigned long long>(static_cast<long long>(value));
        return round_to_half(negative, negative ? 0 - wide : wide, 0, mode);
    }
}

// h rounded to a whole number in `mode`, as a half; the sign stays (-0.4
// gives -0). A NaN gives the canonical NaN, an infinity itself.
inline unsigned short round_to_integral(unsigned short h, rounding mode)
{
    if (is_nan(h)) return canonical_nan;
    if (((h >> 10) & 0x1fu) >= 25) return h;  // 1024 and above (and infinity): whole already
    return round_to_half((h & sign_bit) != 0, integral_magnitude(h, mode), 0, rounding::nearest_even);
}

}  // namespace fp16
}  // namespace hostrt_detail
}  // namespace zozerar
