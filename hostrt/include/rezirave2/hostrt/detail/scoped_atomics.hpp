// The scoped forms of the atomic operations (atomicAdd_block,
// atomicAdd_system, ... for every operation and type of atomics.hpp) and the
// 16-bit compare-and-swap (which has no scoped form). On a GPU a _block atomic is atomic only among the
// threads of one block and a _system one also against the host and other
// devices; on the host every atomic is atomic across the whole process, so
// each scoped form is the plain one. Included by cuda_runtime.hpp after
// atomics.hpp.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/scoped_atomics.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

// Stores val when *address == compare; returns the old value either way.
inline unsigned short int atomicCAS(unsigned short int* address, unsigned short int compare, unsigned short int val)
{
    return zozerar::hostrt_detail::compare_and_swap(address, compare, val);
}

#define REZIRAVE2_SCOPED_ATOMIC(op, T)                                                                                 \
    inline T op##_block(T* address, T val) { return op(address, val); }                                                \
    inline T op##_system(T* address, T val) { return op(address, val); }
#define REZIRAVE2_SCOPED_CAS(T)                                                                                        \
    inline T atomicCAS_block(T* address, T compare, T val) { return atomicCAS(address, compare, val); }                \
    inline T atomicCAS_system(T* address, T compare, T val) { return atomicCAS(address, compare, val); }

REZIRAVE2_SCOPED_ATOMIC(atomicAdd, int)
REZIRAVE2_SCOPED_ATOMIC(atomicAdd, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicAdd, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicAdd, float)
REZIRAVE2_SCOPED_ATOMIC(atomicAdd, double)
REZIRAVE2_SCOPED_ATOMIC(atomicSub, int)
REZIRAVE2_SCOPED_ATOMIC(atomicSub, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicExch, int)
REZIRAVE2_SCOPED_ATOMIC(atomicExch, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicExch, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicExch, float)
REZIRAVE2_SCOPED_ATOMIC(atomicMin, int)
REZIRAVE2_SCOPED_ATOMIC(atomicMin, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicMin, long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicMin, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicMax, int)
REZIRAVE2_SCOPED_ATOMIC(atomicMax, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicMax, long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicMax, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicInc, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicDec, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicAnd, int)
REZIRAVE2_SCOPED_ATOMIC(atomicAnd, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicAnd, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicOr, int)
REZIRAVE2_SCOPED_ATOMIC(atomicOr, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicOr, unsigned long long int)
REZIRAVE2_SCOPED_ATOMIC(atomicXor, int)
REZIRAVE2_SCOPED_ATOMIC(atomicXor, unsigned int)
REZIRAVE2_SCOPED_ATOMIC(atomicXor, unsigned long long int)
REZIRAVE2_SCOPED_CAS(int)
REZIRAVE2_SCOPED_CAS(unsigned int)
REZIRAVE2_SCOPED_CAS(unsigned long long int)
#undef REZIRAVE2_SCOPED_ATOMIC
#undef REZIRAVE2_SCOPED_CAS
