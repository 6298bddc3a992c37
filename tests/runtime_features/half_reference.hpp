// An exact reference for half precision results, written apart from the
// runtime's own rounding: every finite half is N * 2^-24 for an integer N
// below 2^40, and the reference finds the correctly rounded half of an exact
// value by a binary search over the positive halves, comparing in integers
// only (a comparator tells whether a candidate, given in units of 2^-25, lies
// below, at or above the exact magnitude). Also the sample of halves that the
// arithmetic tests take their operands from.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace half_reference {

using i128 = __int128;

constexpr unsigned short kNaN = 0x7fff;
constexpr unsigned short kInf = 0x7c00;

inline bool is_nan(unsigned short h) { return (h & 0x7fff) > kInf; }
inline bool is_finite(unsigned short h) { return (h & 0x7c00) != 0x7c00; }
inline bool negative(unsigned short h) { return (h & 0x8000) != 0; }

// |h| in units of 2^-24 (h finite); for 0x7c00, the 65536 just past the largest half.
inline long long units(unsigned short h)
{
    const int e = (h >> 10) & 0x1f;
    const long long f = h & 0x3ff;
    if ((h & 0x7fff) == kInf) return 1ll << 40;
    return e == 0 ? f : (f | 0x400) << (e - 1);
}
inline long long signed_units(unsigned short h) { return negative(h) ? -units(h) : units(h); }

// The value of h as a double, exactly (infinities and NaN included).
inline double value(unsigned short h)
{
    if (is_nan(h)) return std::nan("");
    if (!is_finite(h)) return negative(h) ? -INFINITY : INFINITY;
    const double v = std::ldexp(static_cast<double>(units(h)), -24);
    return negative(h) ? -v : v;
}

// The half nearest to an exact magnitude, ties to even, 65520 and above to
// infinity. cmp(m) is the sign of m * 2^-25 - |exact|, increasing in m.
template <typename Cmp>
unsigned short round_magnitude(bool is_negative, Cmp cmp)
{
    // Largest k in [0, 0x7c00] with half k <= |exact| (k = 0x7c00 stands for 65536).
    int lo = 0, hi = 0x7c00;
    if (cmp(2 * static_cast<i128>(units(kInf))) <= 0) return static_cast<unsigned short>(is_negative ? 0xfc00 : kInf);
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (cmp(2 * static_cast<i128>(units(static_cast<unsigned short>(mid)))) <= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    int k = lo;
    if (cmp(2 * static_cast<i128>(units(static_cast<unsigned short>(k)))) != 0) {
        const int side =
            cmp(static_cast<i128>(units(static_cast<unsigned short>(k))) + units(static_cast<unsigned short>(k + 1)));
        if (side < 0 || (side == 0 && (k & 1) != 0)) ++k;  // midpoint below the exact value, or a tie to the even one
    }
    return static_cast<unsigned short>((is_negative ? 0x8000 : 0) | k);
}

inline int sign_of(i128 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// x * 2^-48 rounded to a half; an exact zero gets zero_sign.
inline unsigned short round_scaled48(i128 x, bool zero_negative)
{
    if (x == 0) return zero_negative ? 0x8000 : 0;
    const i128 magnitude = x < 0 ? -x : x;
    return round_magnitude(x < 0, [&](i128 m) { return sign_of(m * (static_cast<i128>(1) << 23) - magnitude); });
}

// IEEE results for operands that are not all finite, from double arithmetic
// (exact for infinities and NaNs), as half bits.
inline unsigned short special(double r)
{
    if (std::isnan(r)) return kNaN;
    return static_cast<unsigned short>((std::signbit(r) ? 0x8000 : 0) | kInf);
}

inline unsigned short add(unsigned short a, unsigned short b)
{
    if (!is_finite(a) || !is_finite(b)) return special(value(a) + value(b));
    const i128 sum = static_cast<i128>(signed_units(a) + signed_units(b)) * (static_cast<i128>(1) << 24);
    return round_scaled48(sum, negative(a) && negative(b));
}
inline unsigned short sub(unsigned short a, unsigned short b)
{
    return add(a, static_cast<unsigned short>(b ^ 0x8000));
}
inline unsigned short mul(unsigned short a, unsigned short b)
{
    if (!is_finite(a) || !is_finite(b)) return special(value(a) * value(b));
    return round_scaled48(static_cast<i128>(signed_units(a)) * signed_units(b), negative(a) != negative(b));
}
inline unsigned short fma(unsigned short a, unsigned short b, unsigned short c)
{
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) {
        const double p = value(a) * value(b);
        if (std::isnan(p) || !is_finite(c) || std::isinf(p)) return special(p + value(c));
    }
    const i128 product = static_cast<i128>(signed_units(a)) * signed_units(b);
    const bool product_negative = negative(a) != negative(b);
    // An exact zero is -0 only when both the product and c are negative zeros or negative.
    return round_scaled48(product + static_cast<i128>(signed_units(c)) * (static_cast<i128>(1) << 24),
                          product_negative && negative(c));
}
inline unsigned short div(unsigned short a, unsigned short b)
{
    const bool neg = negative(a) != negative(b);
    if (!is_finite(a) || !is_finite(b) || units(b) == 0 || units(a) == 0) {
        const double r = value(a) / value(b);
        if (std::isnan(r)) return kNaN;
        if (std::isinf(r)) return special(r);
        return neg ? 0x8000 : 0;  // zero over nonzero, or finite over infinity
    }
    const i128 na = units(a), nb = units(b);
    return round_magnitude(neg, [&](i128 m) { return sign_of(m * nb - (na << 25)); });
}
inline unsigned short sqrt(unsigned short a)
{
    if (is_nan(a) || (negative(a) && units(a) != 0)) return kNaN;
    if (units(a) == 0 || !is_finite(a)) return a;
    const i128 na = units(a);
    return round_magnitude(false, [&](i128 m) { return sign_of(m * m - (na << 26)); });
}
inline unsigned short rcp(unsigned short a)
{
    if (is_nan(a)) return kNaN;
    if (units(a) == 0) return static_cast<unsigned short>((a & 0x8000) | kInf);
    if (!is_finite(a)) return static_cast<unsigned short>(a & 0x8000);
    const i128 na = units(a);
    return round_magnitude(negative(a), [&](i128 m) { return sign_of(m * na - (static_cast<i128>(1) << 49)); });
}
inline unsigned short rsqrt(unsigned short a)
{
    if (is_nan(a) || (negative(a) && units(a) != 0)) return kNaN;
    if (units(a) == 0) return static_cast<unsigned short>((a & 0x8000) | kInf);
    if (!is_finite(a)) return 0;
    const i128 na = units(a);
    return round_magnitude(false, [&](i128 m) { return sign_of(m * m * na - (static_cast<i128>(1) << 74)); });
}

// Operands for the arithmetic tests: every exponent with both signs and
// mantissas at both ends and in between (zeros, subnormals, the largest
// half, infinities and a NaN among them), then pseudo-random bit patterns.
inline std::vector<unsigned short> sample_halves(int random_count)
{
    std::vector<unsigned short> out;
    for (int sign = 0; sign < 2; ++sign)
        for (int e = 0; e < 32; ++e)
            for (int f : {0x000, 0x001, 0x155, 0x2aa, 0x3fe, 0x3ff})
                out.push_back(static_cast<unsigned short>(sign << 15 | e << 10 | f));
    unsigned state = 12345;
    for (int i = 0; i < random_count; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned short>(state >> 16));
    }
    return out;
}

// How far apart two halves are in ulps (the distance between their places in
// the ordered list of halves); 0 for two NaNs, huge for a NaN and a number.
inline int ulp_distance(unsigned short a, unsigned short b)
{
    if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b) ? 0 : 1 << 20;
    const auto place = [](unsigned short h) {
        return negative(h) ? -static_cast<int>(h & 0x7fff) : static_cast<int>(h);
    };
    const int d = place(a) - place(b);
    return d < 0 ? -d : d;
}

}  // namespace half_reference
