// The warp shuffles for the simulated GPU. Its shfl.sync loses the result of
// the form nvcc emits for every __shfl_*_sync (a predicate destination beside
// the value, `d|p`), and gives it for the same instruction without one. On the
// simulator build the kernels' __shfl_*_sync calls therefore go to that form,
// written out here: the same instruction and operands, so the kernels keep
// their text and the simulator still checks their results. 64-bit values take
// two 32-bit shuffles, as the runtime's own do. Everywhere else this is empty.
#pragma once

#if defined(REZIRAVE2_TEST_GPUSIM) && defined(__CUDACC__)

#include <cstring>

namespace rezirave2_test {
namespace simulator_shuffles {

enum class mode { index, up, down, butterfly };

__device__ inline unsigned shuffle32(mode m, unsigned mask, unsigned v, unsigned b, unsigned c)
{
    unsigned d;
    switch (m) {
    case mode::index:
        asm volatile("shfl.sync.idx.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(v), "r"(b), "r"(c), "r"(mask));
        break;
    case mode::up:
        asm volatile("shfl.sync.up.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(v), "r"(b), "r"(c), "r"(mask));
        break;
    case mode::down:
        asm volatile("shfl.sync.down.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(v), "r"(b), "r"(c), "r"(mask));
        break;
    default:
        asm volatile("shfl.sync.bfly.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(v), "r"(b), "r"(c), "r"(mask));
        break;
    }
    return d;
}

template <typename T>
__device__ T shuffle(mode m, unsigned mask, T var, unsigned b, unsigned c)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a 32- or 64-bit value");
    unsigned words[sizeof(T) / 4];
    std::memcpy(words, &var, sizeof(T));
    for (unsigned& w : words) w = shuffle32(m, mask, w, b, c);
    std::memcpy(&var, words, sizeof(T));
    return var;
}

// The segment and clamp operand of a shuffle over `width` lanes.
__device__ inline unsigned segment(int width, bool clamp_high)
{
    return (static_cast<unsigned>(32 - width) << 8) | (clamp_high ? 0x1fu : 0u);
}

template <typename T>
__device__ T shfl_sync(unsigned mask, T var, int src, int width = 32)
{
    return shuffle(mode::index, mask, var, static_cast<unsigned>(src), segment(width, true));
}
template <typename T>
__device__ T shfl_up_sync(unsigned mask, T var, unsigned delta, int width = 32)
{
    return shuffle(mode::up, mask, var, delta, segment(width, false));
}
template <typename T>
__device__ T shfl_down_sync(unsigned mask, T var, unsigned delta, int width = 32)
{
    return shuffle(mode::down, mask, var, delta, segment(width, true));
}
template <typename T>
__device__ T shfl_xor_sync(unsigned mask, T var, int lane_mask, int width = 32)
{
    return shuffle(mode::butterfly, mask, var, static_cast<unsigned>(lane_mask), segment(width, true));
}

}  // namespace simulator_shuffles
}  // namespace rezirave2_test

#define __shfl_sync ::rezirave2_test::simulator_shuffles::shfl_sync
#define __shfl_up_sync ::rezirave2_test::simulator_shuffles::shfl_up_sync
#define __shfl_down_sync ::rezirave2_test::simulator_shuffles::shfl_down_sync
#define __shfl_xor_sync ::rezirave2_test::simulator_shuffles::shfl_xor_sync

#endif
