// Halves in warps and in device memory: the four shuffles for __half and
// __half2 (their bits travel as one 32-bit word through the runtime's warp
// shuffles, with the same lanes, masks and widths), atomicAdd on a __half and
// a __half2, and __ldg. Included by cuda_fp16.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/half_warp_memory.hpp is part of the host runtime's implementation; include <cuda_fp16.h> instead"
// clang-format on
#endif

#include "half_arithmetic.hpp"

#include <cstdint>
#include <cstring>

namespace zozerar {
namespace hostrt_detail {
namespace fp16 {
template <typename H>
inline unsigned word_of(const H h)
{
    unsigned w = 0;
    std::memcpy(&w, &h, sizeof h);
    return w;
}
template <typename H>
inline H of_word(unsigned w)
{
    if constexpr (sizeof(H) == 2)
        return __half_raw{static_cast<unsigned short>(w)};
    else
        return __half2_raw{static_cast<unsigned short>(w), static_cast<unsigned short>(w >> 16)};
}
}  // namespace fp16
}  // namespace hostrt_detail
}  // namespace zozerar

#define REZIRAVE2_FP16_SHUFFLES(H)                                                                                     \
    inline H __shfl_sync(unsigned mask, H var, int srcLane, int width = warpSize)                                      \
    {                                                                                                                  \
        namespace fp16 = ::zozerar::hostrt_detail::fp16;                                                               \
        return fp16::of_word<H>(__shfl_sync(mask, fp16::word_of(var), srcLane, width));                                \
    }                                                                                                                  \
    inline H __shfl_up_sync(unsigned mask, H var, unsigned delta, int width = warpSize)                                \
    {                                                                                                                  \
        namespace fp16 = ::zozerar::hostrt_detail::fp16;                                                               \
        return fp16::of_word<H>(__shfl_up_sync(mask, fp16::word_of(var), delta, width));                               \
    }                                                                                                                  \
    inline H __shfl_down_sync(unsigned mask, H var, unsigned delta, int width = warpSize)                              \
    {                                                                                                                  \
        namespace fp16 = ::zozerar::hostrt_detail::fp16;                                                               \
        return fp16::of_word<H>(__shfl_down_sync(mask, fp16::word_of(var), delta, width));                             \
    }                                                                                                                  \
    inline H __shfl_xor_sync(unsigned mask, H var, int laneMask, int width = warpSize)                                 \
    {                                                                                                                  \
        namespace fp16 = ::zozerar::hostrt_detail::fp16;                                                               \
        return fp16::of_word<H>(__shfl_xor_sync(mask, fp16::word_of(var), laneMask, width));                           \
    }
REZIRAVE2_FP16_SHUFFLES(__half)
REZIRAVE2_FP16_SHUFFLES(__half2)
#undef REZIRAVE2_FP16_SHUFFLES

// Adds val to the half at address (device or shared memory) atomically and
// returns the half it held before; the sum is rounded as __hadd's. The
// update is a compare-and-swap loop on the aligned 32-bit word that holds
// the half, which leaves the word's other half as it finds it. address must
// be aligned on 2 bytes, and the whole word must be memory the kernel may
// touch: always so in device allocations (whose sizes the runtime rounds up
// to 256 bytes) and in arrays of halves of even length aligned on 4.
inline __half atomicAdd(__half* const address, const __half val)
{
    namespace fp16 = ::zozerar::hostrt_detail::fp16;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    unsigned* const word = reinterpret_cast<unsigned*>(at & ~std::uintptr_t{3});
    const unsigned shift = (at & 2u) != 0 ? 16u : 0u;  // little-endian: the half at the higher address is the high half
    const unsigned old = ::zozerar::hostrt_detail::atomic_update(word, [val, shift](unsigned w) {
        const unsigned short sum = fp16::bits(__hadd(fp16::from_bits(static_cast<unsigned short>(w >> shift)), val));
        return (w & ~(0xffffu << shift)) | (static_cast<unsigned>(sum) << shift);
    });
    return fp16::from_bits(static_cast<unsigned short>(old >> shift));
}

// Adds val to the __half2 at address lane by lane, atomically as one 32-bit
// word (each lane rounded as __hadd's), and returns the pair it held before.
inline __half2 atomicAdd(__half2* const address, const __half2 val)
{
    namespace fp16 = ::zozerar::hostrt_detail::fp16;
    unsigned* const word = reinterpret_cast<unsigned*>(address);
    const unsigned old = ::zozerar::hostrt_detail::atomic_update(
        word, [val](unsigned w) { return fp16::word_of(__hadd2(fp16::of_word<__half2>(w), val)); });
    return fp16::of_word<__half2>(old);
}

// A read through the read-only data cache on a GPU; a plain read here.
inline __half __ldg(const __half* ptr) { return *ptr; }
inline __half2 __ldg(const __half2* ptr) { return *ptr; }
