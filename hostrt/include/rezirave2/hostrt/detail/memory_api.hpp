// The host runtime's memory API beyond cudaMalloc and cudaMemcpy: pinned,
// mapped and registered host memory, managed memory, pitched 2-D memory and
// its copies, what a pointer is, and how much memory a device has.
//
// The host runtime behaves as a GPU with unified addressing: host memory
// that is pinned (cudaMallocHost, cudaHostAlloc) or registered
// (cudaHostRegister) is mapped, at the same address, for every device, so
// kernels read and write it through its host pointer, and copies and sets
// take it as device memory too. Managed memory is device memory that the
// host may also touch.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/memory_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"
#include "stream_api.hpp"

#include <cstddef>

// ---- pinned, mapped and registered host memory -----------------------------
#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04

#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08

// cudaMallocHost with flags: any combination of the four cudaHostAlloc flags,
// anything else cudaErrorInvalidValue. Write-combined memory reads slowly
// from the host on a GPU's machine; here it is plain memory. Freed by
// cudaFreeHost; 0 bytes give a null pointer.
cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
// The flags the block holding pHost was allocated or registered with; memory
// neither pinned nor registered is cudaErrorInvalidValue. (With unified
// addressing a GPU may report cudaHostAllocMapped and cudaHostAllocPortable
// as well; test the bits that were asked for.)
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
// Pins and maps [ptr, ptr + size) of ordinary host memory. Flags outside the
// five cudaHostRegister flags, a null pointer or 0 bytes are
// cudaErrorInvalidValue; a range that overlaps one registered already, or a
// pinned block, is cudaErrorHostMemoryAlreadyRegistered. I/O memory is taken
// as ordinary memory (there is no device I/O space here).
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
// Anything but the base of a registered range is cudaErrorHostMemoryNotRegistered.
cudaError_t cudaHostUnregister(void* ptr);
// The device's address of pinned or registered host memory: pHost itself,
// since addressing is unified. Other memory is cudaErrorInvalidValue, and so
// are flags other than 0.
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);

// ---- managed memory ---------------------------------------------------------
#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04
#define cudaCpuDeviceId ((int)-1)
#define cudaInvalidDeviceId ((int)-2)

// Memory that the host and every device reach at one address: device memory
// of the current device (counted, capped and failed by the injected malloc
// fault as cudaMalloc is), freed by cudaFree. Flags must be cudaMemAttachGlobal
// or cudaMemAttachHost, and 0 bytes are cudaErrorInvalidValue, as on a GPU.
// The host may touch it while a kernel runs: kernels are done when their
// launch returns.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal);

// Stream-ordered allocation. Work runs when it is issued, so these are
// cudaMalloc and cudaFree once the stream is checked (an unknown stream is
// cudaErrorInvalidResourceHandle and nothing is allocated or freed): the
// memory is usable at once, in `stream` and in every other. Memory pools are
// not emulated.
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);

enum cudaMemoryAdvise : int {
    cudaMemAdviseSetReadMostly = 1,
    cudaMemAdviseUnsetReadMostly = 2,
    cudaMemAdviseSetPreferredLocation = 3,
    cudaMemAdviseUnsetPreferredLocation = 4,
    cudaMemAdviseSetAccessedBy = 5,
    cudaMemAdviseUnsetAccessedBy = 6,
};
// Checked, then nothing is done: all memory is the host's. The range must lie
// inside one managed block, else cudaErrorInvalidValue; the device must exist
// or be cudaCpuDeviceId, else cudaErrorInvalidDevice; the stream must be live.
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream = nullptr);
// The same checks, and an advice outside cudaMemoryAdvise is cudaErrorInvalidValue.
cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device);

// ---- what a pointer is --------------------------------------------------------
enum cudaMemoryType : int {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};
struct cudaPointerAttributes {
    enum cudaMemoryType type;
    int device;
    void* devicePointer;
    void* hostPointer;
};
// Device memory: its device, devicePointer = ptr, hostPointer null. Pinned or
// registered host memory: the device current when it was made, both pointers
// ptr. Managed memory: both pointers ptr. Any other pointer, null included,
// is unregistered host memory, which is not an error (as since CUDA 11):
// device cudaInvalidDeviceId, devicePointer null, hostPointer ptr. A null
// attributes is cudaErrorInvalidValue.
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);

// ---- how much memory --------------------------------------------------------
// The current device's memory: its cap when the test controls set one, else
// the machine's physical memory; free is the total less the bytes live on the
// device, no more than the machine has available. Null pointers are
// cudaErrorInvalidValue.
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);

// ---- pitched 2-D memory -------------------------------------------------------
// height rows of width bytes, each row starting a multiple of 512 bytes after
// the one before: *pitch is width rounded up to 512. A width or height of 0
// gives a null pointer. Counted and capped as cudaMalloc is.
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);

// Copies height rows of width bytes. width beyond dpitch or spitch, or a
// pitch of 2^31 bytes or more, is cudaErrorInvalidPitchValue; a kind outside
// cudaMemcpyKind is cudaErrorInvalidMemcpyDirection. Each side's rows, from
// the first byte of the first to the last byte of the last, must lie where
// the kind says, as for cudaMemcpy: a device side inside one live
// allocation (or mapped host memory, or a symbol), a host side not in device
// memory; else cudaErrorInvalidValue.
// Nothing is copied on error. Overlapping areas give an undefined result on
// a GPU; here rows are copied in order, first row first.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream = nullptr);
// Sets height rows of width bytes to value. width beyond pitch (for more than
// one row: a single row's pitch is not used) is cudaErrorInvalidValue, and so
// are rows that are not device memory as cudaMemset takes it (inside one live
// allocation, pinned block, registered range or symbol). Nothing is set on error.
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream = nullptr);

// Typed forms, as the runtime offers them to C++ callers.
template <typename T>
inline cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags)
{
    return cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <typename T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags)
{
    return cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}
template <typename T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaStream_t hStream)
{
    return cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, hStream);
}
template <typename T>
inline cudaError_t cudaMallocManaged(T** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal)
{
    return cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <typename T>
inline cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width, std::size_t height)
{
    return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
