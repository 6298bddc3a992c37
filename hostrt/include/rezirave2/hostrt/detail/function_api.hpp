// The host runtime's API for kernels: their attributes, the settings a
// program gives them, and occupancy, each in CUDA's C form (a kernel as
// const void*) and the C++ forms of <cuda_runtime.h> (a kernel as itself).
//
// The host compiles a kernel as a C++ function, so it does not know its
// registers or its static shared, local and constant memory: numRegs,
// sharedSizeBytes, localSizeBytes and constSizeBytes are 0, and occupancy
// is limited by threads, blocks and dynamic shared memory only. What a GPU
// refuses for want of registers, the host runs: a launch bound
// (__launch_bounds__) keeps a kernel within a GPU's budget, and the host
// checks that.
//
// Any non-null pointer is taken for a kernel: the host cannot tell a
// kernel's address from another. A null one is cudaErrorInvalidDeviceFunction.
// Settings belong to the current device; cudaDeviceReset clears them.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/function_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "device_api.hpp"

#include <cstddef>

// ---- attributes ---------------------------------------------------------------------
// maxThreadsPerBlock is the kernel's launch bound when the host can read it
// (see __launch_bounds__), else 1024; maxDynamicSharedSizeBytes and
// preferredShmemCarveout are as set (48 KiB and -1 by default); ptxVersion
// and binaryVersion 75; the cluster fields 0, as on a device of compute
// capability 7.5.
struct cudaFuncAttributes {
    std::size_t sharedSizeBytes;
    std::size_t constSizeBytes;
    std::size_t localSizeBytes;
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
    int clusterDimMustBeSet;
    int requiredClusterWidth;
    int requiredClusterHeight;
    int requiredClusterDepth;
    int clusterSchedulingPolicyPreference;
    int nonPortableClusterSizeAllowed;
    int reserved[16];
};

// Null attr: cudaErrorInvalidValue.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);

// - cudaFuncAttributeMaxDynamicSharedMemorySize: the most dynamic shared
//   memory its launches may ask for, 0 to 64 KiB (sharedMemPerBlockOptin);
//   the launch then allows up to it on this device instead of 48 KiB.
// - cudaFuncAttributePreferredSharedMemoryCarveout: -1 (no preference) or a
//   percentage, 0 to 100; recorded and read back, no effect.
// Other values, and the cluster attributes (the device has no clusters):
// cudaErrorInvalidValue.
enum cudaFuncAttribute : int {
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9,
    cudaFuncAttributeClusterDimMustBeSet = 10,
    cudaFuncAttributeRequiredClusterWidth = 11,
    cudaFuncAttributeRequiredClusterHeight = 12,
    cudaFuncAttributeRequiredClusterDepth = 13,
    cudaFuncAttributeNonPortableClusterSizeAllowed = 14,
    cudaFuncAttributeClusterSchedulingPolicyPreference = 15,
    cudaFuncAttributeMax
};
enum cudaSharedCarveout : int {
    cudaSharedmemCarveoutDefault = -1,
    cudaSharedmemCarveoutMaxShared = 100,
    cudaSharedmemCarveoutMaxL1 = 0,
};
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);

// Accepted and recorded, no effect (see cudaDeviceSetCacheConfig); a value
// outside the enum is cudaErrorInvalidValue.
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config);

// ---- occupancy ------------------------------------------------------------------------
#define cudaOccupancyDefault 0x00
#define cudaOccupancyDisableCachingOverride 0x01

// *numBlocks: how many blocks of blockSize threads, each with
// dynamicSMemSize bytes of dynamic shared memory, fit on one multiprocessor
// of the current device at once: the fewest that its threads (1024, counted
// in whole warps), its blocks (16) and its shared memory (64 KiB, counted in
// 256-byte units) allow; 0 when such a block could not launch for its shared
// memory (more than the kernel's maxDynamicSharedSizeBytes). Registers are
// not counted (see above). A null numBlocks, a blockSize of 0 or less or
// above the kernel's maxThreadsPerBlock, or flags other than
// cudaOccupancyDefault and cudaOccupancyDisableCachingOverride:
// cudaErrorInvalidValue.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize);

namespace zozerar {
namespace hostrt_detail {

// The C++ forms take any kernel; the C forms its address.
template <typename T>
inline const void* kernel_address(T* func)
{
    return reinterpret_cast<const void*>(func);
}

// The block size, a multiple of the warp size up to blockSizeLimit (0: no
// limit) and the kernel's maxThreadsPerBlock, that keeps the most threads of
// the current device's multiprocessors busy, the largest of equals; and the
// fewest blocks that fill them at that size. dynamic_bytes(blockSize) is the
// dynamic shared memory of a block of that size. Null outputs or kernel, or
// a negative blockSizeLimit: cudaErrorInvalidValue, returned and not made the
// last error (as <cuda_runtime.h>'s templates do). No size that fits gives 0
// and 0.
template <typename DynamicBytes>
cudaError_t max_potential_block_size(int* minGridSize, int* blockSize, const void* func, DynamicBytes dynamic_bytes,
                                     int blockSizeLimit, unsigned int flags)
{
    if (minGridSize == nullptr || blockSize == nullptr || func == nullptr || blockSizeLimit < 0)
        return cudaErrorInvalidValue;
    cudaFuncAttributes attr{};
    if (const cudaError_t e = cudaFuncGetAttributes(&attr, func)) return e;
    int device = 0, warp = 0, processors = 0;
    if (const cudaError_t e = cudaGetDevice(&device)) return e;
    if (const cudaError_t e = cudaDeviceGetAttribute(&warp, cudaDevAttrWarpSize, device)) return e;
    if (const cudaError_t e = cudaDeviceGetAttribute(&processors, cudaDevAttrMultiProcessorCount, device)) return e;
    int largest = attr.maxThreadsPerBlock;
    if (blockSizeLimit > 0 && blockSizeLimit < largest) largest = blockSizeLimit;
    int best_size = 0, best_blocks = 0;
    long long best_threads = 0;
    for (int size = (largest + warp - 1) / warp * warp; size > 0; size -= warp) {
        const int threads = size < largest ? size : largest;
        int blocks = 0;
        const cudaError_t e = cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
            &blocks, func, threads, static_cast<std::size_t>(dynamic_bytes(threads)), flags);
        if (e != cudaSuccess) return e;
        if (static_cast<long long>(blocks) * threads > best_threads) {
            best_threads = static_cast<long long>(blocks) * threads;
            best_size = threads;
            best_blocks = blocks;
        }
    }
    *minGridSize = best_blocks * processors;
    *blockSize = best_size;
    return cudaSuccess;
}

}  // namespace hostrt_detail
}  // namespace zozerar

// ---- the C++ forms ----------------------------------------------------------------------
template <typename T>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, T* entry)
{
    return cudaFuncGetAttributes(attr, zozerar::hostrt_detail::kernel_address(entry));
}

template <typename T>
inline cudaError_t cudaFuncSetAttribute(T* entry, cudaFuncAttribute attr, int value)
{
    return cudaFuncSetAttribute(zozerar::hostrt_detail::kernel_address(entry), attr, value);
}

template <typename T>
inline cudaError_t cudaFuncSetCacheConfig(T* func, cudaFuncCache cacheConfig)
{
    return cudaFuncSetCacheConfig(zozerar::hostrt_detail::kernel_address(func), cacheConfig);
}

template <typename T>
inline cudaError_t cudaFuncSetSharedMemConfig(T* func, cudaSharedMemConfig config)
{
    return cudaFuncSetSharedMemConfig(zozerar::hostrt_detail::kernel_address(func), config);
}

template <typename T>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, T* func, int blockSize,
                                                                 std::size_t dynamicSMemSize)
{
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
        numBlocks, zozerar::hostrt_detail::kernel_address(func), blockSize, dynamicSMemSize, cudaOccupancyDefault);
}

template <typename T>
inline cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, T* func, int blockSize,
                                                                          std::size_t dynamicSMemSize,
                                                                          unsigned int flags)
{
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
        numBlocks, zozerar::hostrt_detail::kernel_address(func), blockSize, dynamicSMemSize, flags);
}

template <typename UnaryFunction, typename T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* minGridSize, int* blockSize, T* func,
                                                                           UnaryFunction blockSizeToDynamicSMemSize,
                                                                           int blockSizeLimit = 0,
                                                                           unsigned int flags = 0)
{
    return zozerar::hostrt_detail::max_potential_block_size(minGridSize, blockSize,
                                                            zozerar::hostrt_detail::kernel_address(func),
                                                            blockSizeToDynamicSMemSize, blockSizeLimit, flags);
}

template <typename UnaryFunction, typename T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T* func,
                                                                  UnaryFunction blockSizeToDynamicSMemSize,
                                                                  int blockSizeLimit = 0)
{
    return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func,
                                                                   blockSizeToDynamicSMemSize, blockSizeLimit);
}

template <typename T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T* func,
                                                               std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0,
                                                               unsigned int flags = 0)
{
    return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
        minGridSize, blockSize, func, [dynamicSMemSize](int) { return dynamicSMemSize; }, blockSizeLimit, flags);
}

template <typename T>
inline cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T* func,
                                                      std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0)
{
    return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize, blockSizeLimit);
}
