// Pitched 2-D memory: cudaMallocPitch, and the copies and sets of height rows
// of width bytes, each row `pitch` bytes after the one before. A side is
// checked as one span, from the first byte of its first row to the last byte
// of its last, with cudaMemcpy's rules; nothing is done unless every check
// passes.
#include "machine.hpp"

#include <cstring>

using namespace zozerar::hostrt_detail;

namespace {

constexpr std::size_t pitch_alignment = 512;
// The largest pitch a GPU takes (cudaDevAttrMaxPitch).
constexpr std::size_t max_pitch = 0x7fffffff;

// The bytes from the first byte of the first row to the last byte of the last,
// or 0 when that does not fit in a size_t.
std::size_t span_of(std::size_t pitch, std::size_t width, std::size_t height)
{
    if (height - 1 > 0 && pitch > (SIZE_MAX - width) / (height - 1)) return 0;
    return (height - 1) * pitch + width;
}

bool is_copy_kind(cudaMemcpyKind kind) { return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault; }

// The checks and the copy of cudaMemcpy2D and cudaMemcpy2DAsync.
cudaError_t copy_2d(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                    std::size_t height, cudaMemcpyKind kind, bool async, cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, !async)) return record(e);
    if (async && !known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    if (!is_copy_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
    if (width > dpitch || width > spitch || dpitch > max_pitch || spitch > max_pitch) {
        return record(cudaErrorInvalidPitchValue);
    }
    if (width == 0 || height == 0) return cudaSuccess;
    const std::size_t dst_span = span_of(dpitch, width, height);
    const std::size_t src_span = span_of(spitch, width, height);
    if (dst_span == 0 || src_span == 0) return record(cudaErrorInvalidValue);
    if (const cudaError_t e = check_copy_spans(m, dst, dst_span, src, src_span, kind)) return record(e);
    if (async && queue_stalled(m)) return cudaSuccess;
    for (std::size_t row = 0; row < height; ++row) {
        std::memmove(static_cast<char*>(dst) + row * dpitch, static_cast<const char*>(src) + row * spitch, width);
    }
    return cudaSuccess;
}

// The checks and the set of cudaMemset2D and cudaMemset2DAsync.
cudaError_t set_2d(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height, bool async,
                   cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (async && !known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    if (height > 1 && width > pitch) return record(cudaErrorInvalidValue);
    if (width == 0 || height == 0) return cudaSuccess;
    const std::size_t span = span_of(pitch, width, height);
    if (span == 0 || !reachable_from_device(m, devPtr, span)) return record(cudaErrorInvalidValue);
    if (queue_stalled(m)) return cudaSuccess;
    for (std::size_t row = 0; row < height; ++row) std::memset(static_cast<char*>(devPtr) + row * pitch, value, width);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height)
{
    if (devPtr == nullptr || pitch == nullptr) return record(cudaErrorInvalidValue);
    if (width > SIZE_MAX - (pitch_alignment - 1)) {
        *devPtr = nullptr;
        return record(cudaErrorMemoryAllocation);
    }
    const std::size_t rounded = (width + pitch_alignment - 1) / pitch_alignment * pitch_alignment;
    if (height != 0 && rounded > SIZE_MAX / height) {
        *devPtr = nullptr;
        return record(cudaErrorMemoryAllocation);
    }
    const cudaError_t e = allocate(memory_kind::device, devPtr, rounded * height);
    if (e == cudaSuccess) *pitch = rounded;
    return e;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind)
{
    return copy_2d(dst, dpitch, src, spitch, width, height, kind, false, nullptr);
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream)
{
    return copy_2d(dst, dpitch, src, spitch, width, height, kind, true, stream);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height)
{
    return set_2d(devPtr, pitch, value, width, height, false, nullptr);
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream)
{
    return set_2d(devPtr, pitch, value, width, height, true, stream);
}
