// CUDA's built-in vector types (char1 ... double4) and their makers
// (make_char1 ... make_double4), with the toolkit's member types, sizes and
// alignments: the two- and four-component types are over-aligned so that a
// GPU loads them in one access, the one- and three-component ones keep their
// members' alignment (int3 is 12 bytes aligned to 4). The long forms follow
// sizeof(long). Included by cuda_runtime.hpp, through api.hpp, which builds
// dim3 on uint3.
//
// The 4-component 64-bit types are those of the runtime API 12.0: long4,
// ulong4, longlong4, ulonglong4 and double4 are 32 bytes aligned to 16; the
// _16a and _32a spellings came later and are not here.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/vector_types.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

// Declares the four types base##1 ... base##4 of members T, with the
// alignments a2 and a4 of the two- and four-component forms, and their makers.
#define REZIRAVE2_VECTOR_FAMILY(base, T, a2, a4)                                                                       \
    struct base##1 { T x; };                                                                                           \
    struct alignas(a2) base##2 { T x, y; };                                                                            \
    struct base##3 { T x, y, z; };                                                                                     \
    struct alignas(a4) base##4 { T x, y, z, w; };                                                                      \
    inline base##1 make_##base##1(T x) { return base##1 {x}; }                                                         \
    inline base##2 make_##base##2(T x, T y) { return base##2 {x, y}; }                                                 \
    inline base##3 make_##base##3(T x, T y, T z) { return base##3 {x, y, z}; }                                         \
    inline base##4 make_##base##4(T x, T y, T z, T w) { return base##4 {x, y, z, w}; }

REZIRAVE2_VECTOR_FAMILY(char, signed char, 2, 4)
REZIRAVE2_VECTOR_FAMILY(uchar, unsigned char, 2, 4)
REZIRAVE2_VECTOR_FAMILY(short, short, 4, 8)
REZIRAVE2_VECTOR_FAMILY(ushort, unsigned short, 4, 8)
REZIRAVE2_VECTOR_FAMILY(int, int, 8, 16)
REZIRAVE2_VECTOR_FAMILY(uint, unsigned int, 8, 16)
REZIRAVE2_VECTOR_FAMILY(long, long, 2 * sizeof(long), 16)
REZIRAVE2_VECTOR_FAMILY(ulong, unsigned long, 2 * sizeof(unsigned long), 16)
REZIRAVE2_VECTOR_FAMILY(longlong, long long, 16, 16)
REZIRAVE2_VECTOR_FAMILY(ulonglong, unsigned long long, 16, 16)
REZIRAVE2_VECTOR_FAMILY(float, float, 8, 16)
REZIRAVE2_VECTOR_FAMILY(double, double, 16, 16)
#undef REZIRAVE2_VECTOR_FAMILY
