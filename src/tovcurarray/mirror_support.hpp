// What the sources of tovcurarray share: host and GPU allocation and copies
// that report failure by their result, the selection of the mirror's GPU, the
// one-line caller errors, and the mirror's GPU tables read back to the host.
#pragma once

#include "tovcurarray.hpp"

#include "status.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

namespace zozerar {
namespace curarray_detail {

template <typename T>
constexpr bool same_layout()
{
    using A = curarray<T>;
    using H = header_image<T>;
    return sizeof(A) == sizeof(H) && alignof(A) == alignof(H) && offsetof(A, device) == offsetof(H, device) &&
           offsetof(A, devptr) == offsetof(H, devptr) && offsetof(A, length) == offsetof(H, length) &&
           offsetof(A, sublengths) == offsetof(H, sublengths) && offsetof(A, hostarrays) == offsetof(H, hostarrays) &&
           offsetof(A, devarrays) == offsetof(H, devarrays);
}
static_assert(same_layout<int>() && same_layout<float>(), "the device header must have curarray's layout");

// Zero-filled host array of n elements; null for n <= 0 or when memory runs out.
template <typename U>
U* host_new(int n)
{
    return n > 0 ? new (std::nothrow) U[static_cast<std::size_t>(n)]() : nullptr;
}

// GPU block of `bytes` bytes on the current GPU into *p; nothing is allocated
// for 0 bytes. False (with *p null and the error pending) when cudaMalloc fails.
template <typename U>
bool gpu_new(U** p, std::size_t bytes)
{
    *p = nullptr;
    if (bytes == 0) return true;
    void* q = nullptr;
    if (!status::ok_or_pending(cudaMalloc(&q, bytes))) return false;
    *p = static_cast<U*>(q);
    return true;
}

// Synchronous copies; an empty copy is not made and succeeds. A failed one
// leaves its error pending.
inline bool to_gpu(void* dst, const void* src, std::size_t bytes)
{
    return bytes == 0 || status::ok_or_pending(cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice));
}

inline bool from_gpu(void* dst, const void* src, std::size_t bytes)
{
    return bytes == 0 || status::ok_or_pending(cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost));
}

template <typename U>
std::size_t bytes_of(int n)
{
    return n > 0 ? static_cast<std::size_t>(n) * sizeof(U) : 0;
}

// True when `device` names an existing GPU. Asking for the count must not
// leave an error of its own pending where the caller had none.
inline bool is_device_ordinal(int device)
{
    if (device < 0) return false;
    const status::own_errors_cleared quiet;
    int count = 0;
    return cudaGetDeviceCount(&count) == cudaSuccess && device < count;
}

// Makes `device` the calling thread's current GPU for the scope's lifetime and
// selects the previous one again at its end; does nothing unless `engage`.
class device_scope {
public:
    explicit device_scope(int device, bool engage = true)
    {
        if (!engage) return;
        if (cudaGetDevice(&saved_) != cudaSuccess) saved_ = -1;
        selected_ = cudaSetDevice(device) == cudaSuccess;
    }
    ~device_scope()
    {
        if (saved_ >= 0) cudaSetDevice(saved_);
    }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;

    bool selected() const { return selected_; }

private:
    int saved_ = -1;
    bool selected_ = false;
};

// Caller errors of push and pull: one line naming the operation.
inline int no_mirror(const char* op)
{
    std::printf("%s error: the array has no device mirror\n", op);
    return curarray_no_mirror;
}

inline int length_changed(const char* op, int length, int mirrored)
{
    std::printf("%s error: length %d differs from the mirror's %d\n", op, length, mirrored);
    return curarray_length_changed;
}

inline int out_of_host_memory(const char* op)
{
    std::printf("%s error: out of host memory\n", op);
    return 1;  // one error line
}

// The mirror's GPU tables copied to the host: pointers first, then counts.
// Both start zero-filled, so a failed copy never yields garbage counts.
template <typename T>
struct mirror_tables {
    std::unique_ptr<T*[]> blocks;
    std::unique_ptr<int[]> counts;

    explicit mirror_tables(int n)
        : blocks(new (std::nothrow) T*[static_cast<std::size_t>(n)]()),
          counts(new (std::nothrow) int[static_cast<std::size_t>(n)]())
    {
    }
    bool allocated() const { return blocks != nullptr && counts != nullptr; }
    bool read(const header_image<T>& hdr, int n)
    {
        return from_gpu(blocks.get(), hdr.devarrays, bytes_of<T*>(n)) &&
               from_gpu(counts.get(), hdr.sublengths, bytes_of<int>(n));
    }
};

// Releases the mirror's GPU blocks recorded in the host table.
template <typename T>
void free_blocks(curarray<T>* a, int n)
{
    for (int i = 0; i < n; ++i) {
        if (a->devarrays[i] != nullptr) {
            cudaFree(a->devarrays[i]);
            a->devarrays[i] = nullptr;
        }
    }
}

}  // namespace curarray_detail
}  // namespace zozerar
