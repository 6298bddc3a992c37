// The half precision types with CUDA's names and layout: __half_raw and
// __half2_raw (the bits, as aggregates), __half (IEEE 754 binary16) and
// __half2 (two of them, x the low 16 bits). Trivially copyable, sizes 2 and
// 4, alignments 2 and 4. Default construction leaves the bits unset, as
// CUDA's does (`__half h{}` is +0).
//
// __half converts implicitly from float, double and the integer types
// (rounding to nearest even) and to float (exactly), to the integer types
// (toward zero, saturating; a NaN gives 0, or 0x8000000000000000 for the
// 64-bit types) and to bool (true unless +-0), unless
// __CUDA_NO_HALF_CONVERSIONS__ is defined before <cuda_fp16.h>; from and to
// the raw types always. Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_types.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_rounding.hpp"

#include <type_traits>

struct alignas(2) __half_raw {
    unsigned short x;
};

struct alignas(4) __half2_raw {
    unsigned short x;
    unsigned short y;
};

struct alignas(2) __half {
protected:
    unsigned short __x;

public:
    __half() = default;

    constexpr __half(const __half_raw& hr) : __x(hr.x) {}
    __half& operator=(const __half_raw& hr)
    {
        __x = hr.x;
        return *this;
    }
    volatile __half& operator=(const __half_raw& hr) volatile
    {
        __x = hr.x;
        return *this;
    }
    volatile __half& operator=(const volatile __half_raw& hr) volatile
    {
        __x = hr.x;
        return *this;
    }
    operator __half_raw() const { return __half_raw{__x}; }
    operator __half_raw() const volatile { return __half_raw{__x}; }

#if !defined(__CUDA_NO_HALF_CONVERSIONS__)
private:
    using rounding = ::zozerar::hostrt_detail::fp16::rounding;
    template <typename T>
    static unsigned short from_integer(T v)
    {
        return ::zozerar::hostrt_detail::fp16::integer_to_half(v, rounding::nearest_even);
    }
    template <typename T>
    T to_integer() const
    {
        // The 64-bit conversions give the most negative value's bits for a NaN.
        const T nan_value = sizeof(T) == 8 ? static_cast<T>(1ull << 63) : T(0);
        return ::zozerar::hostrt_detail::fp16::half_to_integer<T>(__x, rounding::toward_zero, nan_value);
    }

public:
    __half(const float f) : __x(::zozerar::hostrt_detail::fp16::double_to_half(f, rounding::nearest_even)) {}
    __half(const double f) : __x(::zozerar::hostrt_detail::fp16::double_to_half(f, rounding::nearest_even)) {}
    operator float() const { return ::zozerar::hostrt_detail::fp16::half_to_float(__x); }
    __half& operator=(const float f) { return *this = __half(f); }
    __half& operator=(const double f) { return *this = __half(f); }

    __half(const short val) : __x(from_integer(val)) {}
    __half(const unsigned short val) : __x(from_integer(val)) {}
    __half(const int val) : __x(from_integer(val)) {}
    __half(const unsigned int val) : __x(from_integer(val)) {}
    __half(const long val) : __x(from_integer(val)) {}
    __half(const unsigned long val) : __x(from_integer(val)) {}
    __half(const long long val) : __x(from_integer(val)) {}
    __half(const unsigned long long val) : __x(from_integer(val)) {}
    __half& operator=(const short val) { return *this = __half(val); }
    __half& operator=(const unsigned short val) { return *this = __half(val); }
    __half& operator=(const int val) { return *this = __half(val); }
    __half& operator=(const unsigned int val) { return *this = __half(val); }
    __half& operator=(const long long val) { return *this = __half(val); }
    __half& operator=(const unsigned long long val) { return *this = __half(val); }

    operator signed char() const { return to_integer<signed char>(); }
    operator unsigned char() const { return to_integer<unsigned char>(); }
    operator char() const { return to_integer<char>(); }
    operator short() const { return to_integer<short>(); }
    operator unsigned short() const { return to_integer<unsigned short>(); }
    operator int() const { return to_integer<int>(); }
    operator unsigned int() const { return to_integer<unsigned int>(); }
    operator long() const { return to_integer<long>(); }
    operator unsigned long() const { return to_integer<unsigned long>(); }
    operator long long() const { return to_integer<long long>(); }
    operator unsigned long long() const { return to_integer<unsigned long long>(); }
    constexpr operator bool() const { return (__x & 0x7fffu) != 0; }
#endif
};

struct alignas(4) __half2 {
    __half x;
    __half y;

    __half2() = default;
    constexpr __half2(const __half& a, const __half& b) : x(a), y(b) {}
    __half2(const __half2_raw& h2r) : x(__half_raw{h2r.x}), y(__half_raw{h2r.y}) {}
    __half2& operator=(const __half2_raw& h2r)
    {
        x = __half_raw{h2r.x};
        y = __half_raw{h2r.y};
        return *this;
    }
    operator __half2_raw() const
    {
        const __half_raw lo = x;
        const __half_raw hi = y;
        return __half2_raw{lo.x, hi.x};
    }
};

static_assert(sizeof(__half) == 2 && alignof(__half) == 2, "__half is two bytes, aligned on two");
static_assert(sizeof(__half2) == 4 && alignof(__half2) == 4, "__half2 is four bytes, aligned on four");
static_assert(std::is_trivially_copyable_v<__half> && std::is_trivially_copyable_v<__half2>,
              "half types are trivially copyable");
static_assert(std::is_trivially_default_constructible_v<__half> && std::is_trivially_default_constructible_v<__half2>,
              "default construction leaves the bits unset, as CUDA's does");

typedef __half half;
typedef __half2 half2;
typedef __half_raw __nv_half_raw;
typedef __half2_raw __nv_half2_raw;
typedef __half __nv_half;
typedef __half2 __nv_half2;
