#include "tovcurarray.hpp"

#include "tovcu_cudafunctions.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

namespace zozerar {

namespace {

using curarray_detail::header_image;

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
    if (cudaMalloc(&q, bytes) != cudaSuccess) return false;
    *p = static_cast<U*>(q);
    return true;
}

// Synchronous copies; an empty copy is not made and succeeds.
bool to_gpu(void* dst, const void* src, std::size_t bytes)
{
    return bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
}

bool from_gpu(void* dst, const void* src, std::size_t bytes)
{
    return bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <typename U>
std::size_t bytes_of(int n)
{
    return n > 0 ? static_cast<std::size_t>(n) * sizeof(U) : 0;
}

// True when `device` names an existing GPU. Asking for the count must not
// leave an error of its own pending where the caller had none.
bool is_device_ordinal(int device)
{
    if (device < 0) return false;
    const bool clean = cudaPeekAtLastError() == cudaSuccess;
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        if (clean) cudaGetLastError();
        return false;
    }
    return device < count;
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
int no_mirror(const char* op)
{
    std::printf("%s error: the array has no device mirror\n", op);
    return -2;
}

int length_changed(const char* op, int length, int mirrored)
{
    std::printf("%s error: length %d differs from the mirror's %d\n", op, length, mirrored);
    return -3;
}

int out_of_host_memory(const char* op)
{
    std::printf("%s error: out of host memory\n", op);
    return 1;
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

}  // namespace

template <typename T>
int curarray_resize(curarray<T>* a, int n)
{
    if (a == nullptr || n < 0) return -1;
    if (n == a->length && (n == 0 || a->sublengths != nullptr)) return 0;

    int* sublengths = host_new<int>(n);
    T** hostarrays = host_new<T*>(n);
    T** devarrays = host_new<T*>(n);
    if (n > 0 && (sublengths == nullptr || hostarrays == nullptr || devarrays == nullptr)) {
        delete[] sublengths;
        delete[] hostarrays;
        delete[] devarrays;
        return -2;
    }

    const bool mirrored = a->devptr != nullptr;
    const int device = a->device;
    if (mirrored && curarray_device_delete(a) != 0) {
        // The mirror could not be released: keep the array as it was.
        delete[] sublengths;
        delete[] hostarrays;
        delete[] devarrays;
        return 1;
    }

    const int old = a->length;
    for (int i = 0; i < old; ++i) {
        T* block = a->hostarrays != nullptr ? a->hostarrays[i] : nullptr;
        if (i < n) {
            sublengths[i] = a->sublengths != nullptr ? a->sublengths[i] : 0;
            hostarrays[i] = block;
        } else {
            delete[] block;
        }
    }
    delete[] a->sublengths;
    delete[] a->hostarrays;
    delete[] a->devarrays;
    a->sublengths = sublengths;
    a->hostarrays = hostarrays;
    a->devarrays = devarrays;
    a->length = n;

    if (!mirrored) return 0;
    device_scope on(device);
    if (!on.selected()) return 1;
    return curarray_device_new(a) == 0 ? 0 : 1;
}

template <typename T>
int curarray_resize_sub(curarray<T>* a, int index, int n)
{
    if (a == nullptr || index < 0 || index >= a->length || n < 0) return -1;
    const int old = a->sublengths[index];
    if (old == n) return 0;
    T* block = nullptr;
    if (n > 0) {
        block = host_new<T>(n);
        if (block == nullptr) return -2;
        const T* from = a->hostarrays[index];
        if (from != nullptr) {
            const int keep = old < n ? old : n;
            for (int j = 0; j < keep; ++j) block[j] = from[j];
        }
    }
    delete[] a->hostarrays[index];
    a->hostarrays[index] = block;
    a->sublengths[index] = n;
    return 0;
}

template <typename T>
int curarray_device_new(curarray<T>* a)
{
    if (a == nullptr) return -1;
    if (a->length < 0) return -2;
    // An old mirror that cannot be released is kept, as curarray_resize does:
    // replacing it would lose its GPU blocks.
    if (a->devptr != nullptr && curarray_device_delete(a) != 0) return 1;

    const int before = a->device;
    if (cudaGetDevice(&a->device) != cudaSuccess) {
        a->device = before;
        return 1;
    }
    const int n = a->length;
    header_image<T> hdr{};
    hdr.device = a->device;
    hdr.length = n;

    bool ok = gpu_new(&hdr.sublengths, bytes_of<int>(n)) &&
              to_gpu(hdr.sublengths, a->sublengths, bytes_of<int>(n));
    for (int i = 0; ok && i < n; ++i) {
        cudaFree(a->devarrays[i]);
        a->devarrays[i] = nullptr;
        const int count = a->sublengths[i];
        if (count <= 0) continue;
        ok = gpu_new(&a->devarrays[i], bytes_of<T>(count));
        // An entry without a host block (left so from outside) has nothing
        // to send.
        if (ok && a->hostarrays[i] != nullptr) ok = to_gpu(a->devarrays[i], a->hostarrays[i], bytes_of<T>(count));
    }
    ok = ok && gpu_new(&hdr.devarrays, bytes_of<T*>(n)) && to_gpu(hdr.devarrays, a->devarrays, bytes_of<T*>(n));
    curarray<T>* devptr = nullptr;
    ok = ok && gpu_new(&devptr, sizeof hdr) && to_gpu(devptr, &hdr, sizeof hdr);
    if (ok) {
        a->devptr = devptr;
        return 0;
    }

    // A half-built mirror is of no use and would be left unreachable: release
    // it all and keep the error pending for the caller's check.
    free_blocks(a, n);
    cudaFree(hdr.devarrays);
    cudaFree(hdr.sublengths);
    cudaFree(devptr);
    a->device = before;
    return 1;
}

template <typename T>
int curarray_push(curarray<T>* a)
{
    static const char* const op = "curarray_push";
    static const char* const label = "curarray_push cuda error:";
    if (a == nullptr) return -1;
    if (a->devptr == nullptr) return no_mirror(op);

    device_scope on(a->device);
    if (!on.selected()) return cuda_errortrap(label);
    header_image<T> hdr{};
    if (!from_gpu(&hdr, a->devptr, sizeof hdr)) return cuda_errortrap(label);
    const int n = a->length;
    if (hdr.length != n) return length_changed(op, n, hdr.length);

    mirror_tables<T> mirror(n);
    std::unique_ptr<T*[]> next_blocks(new (std::nothrow) T*[static_cast<std::size_t>(n)]());
    if (!mirror.allocated() || next_blocks == nullptr) return out_of_host_memory(op);
    // Nothing is changed on the strength of tables that could not be read.
    if (!mirror.read(hdr, n)) return cuda_errortrap(label);
    T** blocks = mirror.blocks.get();
    int* counts = mirror.counts.get();
    T** next = next_blocks.get();

    // The header write below is the one step that changes the mirror. Until
    // then the old blocks and tables stay as they are and new ones are built
    // beside them, so a failure leaves the old mirror whole and consistent.
    header_image<T> fresh = hdr;
    fresh.device = a->device;
    fresh.length = n;
    fresh.devptr = nullptr;
    fresh.hostarrays = nullptr;
    bool reshaped = false;
    bool ok = true;
    for (int i = 0; ok && i < n; ++i) {
        const int want = a->sublengths[i] > 0 ? a->sublengths[i] : 0;
        next[i] = blocks[i];
        if (want == counts[i] && a->devarrays[i] == blocks[i]) continue;
        reshaped = true;
        next[i] = nullptr;
        counts[i] = want;
        if (want == 0) continue;
        ok = gpu_new(&next[i], bytes_of<T>(want));
        // Without a host block (the entry was left so from outside) there is
        // nothing to send.
        if (ok && a->hostarrays[i] != nullptr) ok = to_gpu(next[i], a->hostarrays[i], bytes_of<T>(want));
    }
    // A push that changes no block and no count keeps the tables: they
    // already hold what would be written.
    if (ok && reshaped) {
        fresh.sublengths = nullptr;
        fresh.devarrays = nullptr;
        ok = gpu_new(&fresh.sublengths, bytes_of<int>(n)) && to_gpu(fresh.sublengths, counts, bytes_of<int>(n)) &&
             gpu_new(&fresh.devarrays, bytes_of<T*>(n)) && to_gpu(fresh.devarrays, next, bytes_of<T*>(n));
    }
    ok = ok && to_gpu(a->devptr, &fresh, sizeof fresh);
    if (!ok) {
        // Release only what this call allocated: the new blocks (those that
        // differ from the mirror's) and the new tables.
        for (int i = 0; i < n; ++i) {
            if (next[i] != blocks[i]) cudaFree(next[i]);
        }
        if (fresh.sublengths != hdr.sublengths) cudaFree(fresh.sublengths);
        if (fresh.devarrays != hdr.devarrays) cudaFree(fresh.devarrays);
        return cuda_errortrap(label);
    }

    // The mirror now is the new one: release what only the old one named.
    if (reshaped) {
        cudaFree(hdr.devarrays);
        cudaFree(hdr.sublengths);
    }
    for (int i = 0; i < n; ++i) {
        if (next[i] != blocks[i]) {
            cudaFree(blocks[i]);  // the mirror's own record of the block
        } else if (next[i] != nullptr && a->hostarrays[i] != nullptr) {
            // A kept block is written in place, after the header: a failed
            // copy leaves its old contents in a mirror of consistent shape.
            to_gpu(next[i], a->hostarrays[i], bytes_of<T>(a->sublengths[i]));
        }
        a->devarrays[i] = next[i];
    }
    return cuda_errortrap(label);
}

template <typename T>
int curarray_pull(curarray<T>* a)
{
    static const char* const op = "curarray_pull";
    if (a == nullptr) return -1;
    if (a->devptr == nullptr) return no_mirror(op);

    device_scope on(a->device);
    int reported = cuda_errortrap("dbg1");
    if (!on.selected()) return reported;
    header_image<T> hdr{};
    const bool have_header = from_gpu(&hdr, a->devptr, sizeof hdr);
    const int n = a->length;
    if (have_header && hdr.length != n) return length_changed(op, n, hdr.length);
    if (!have_header) return reported + cuda_errortrap("dbg2");

    mirror_tables<T> mirror(n);
    if (!mirror.allocated()) return reported + out_of_host_memory(op);
    reported += cuda_errortrap("dbg2");
    const bool have_tables = mirror.read(hdr, n);
    reported += cuda_errortrap("dbg3");
    // Zero counts from a failed read would discard every host block.
    if (!have_tables) return reported;
    T** blocks = mirror.blocks.get();
    const int* counts = mirror.counts.get();

    for (int i = 0; i < n; ++i) {
        if (a->devarrays[i] != blocks[i]) a->devarrays[i] = blocks[i];
        const int count = counts[i];
        // An entry without host storage for its count (left so from outside)
        // gets a block as well.
        if (a->sublengths[i] != count || (count > 0 && a->hostarrays[i] == nullptr)) {
            T* block = nullptr;
            if (count > 0) {
                block = host_new<T>(count);
                // The entry keeps its old block and count, so a sub-array is
                // null only when empty; the next pull tries again.
                if (block == nullptr) {
                    reported += out_of_host_memory(op);
                    continue;
                }
            }
            delete[] a->hostarrays[i];
            a->hostarrays[i] = block;
            a->sublengths[i] = count > 0 ? count : 0;
            if (block == nullptr) continue;
        }
        if (a->hostarrays[i] == nullptr || a->devarrays[i] == nullptr) continue;
        from_gpu(a->hostarrays[i], a->devarrays[i], bytes_of<T>(count));
        char label[50];
        std::snprintf(label, sizeof label, "%d dbg %d", i, a->sublengths[i]);
        reported += cuda_errortrap(label);
    }
    return reported;
}

template <typename T>
int curarray_device_delete(curarray<T>* a)
{
    if (a == nullptr) return -1;
    if (a->devptr == nullptr) return 0;

    device_scope on(a->device);
    if (!on.selected()) return 1;
    header_image<T> hdr{};
    if (!from_gpu(&hdr, a->devptr, sizeof hdr)) return 1;
    free_blocks(a, a->length < hdr.length ? a->length : hdr.length);
    cudaFree(hdr.devarrays);
    cudaFree(hdr.sublengths);
    cudaFree(a->devptr);
    a->device = -1;
    a->devptr = nullptr;
    return 0;
}

template <typename T>
void curarray<T>::release_on_host()
{
    // An error of the release's own is not the caller's to handle: it is
    // cleared unless the caller already had one pending.
    const bool clean = cudaPeekAtLastError() == cudaSuccess;
    if (devptr != nullptr) {
        // With no GPU to name (device -1, or one that does not exist) there
        // is nothing to select, and selecting it would leave a spurious error.
        const device_scope on(device, is_device_ordinal(device));
        if (curarray_device_delete(this) != 0) {
            // The header could not be read, and with it the GPU tables it
            // names; release what the host knows: the blocks and the header.
            if (devarrays != nullptr) free_blocks(this, length);
            cudaFree(devptr);
            devptr = nullptr;
        }
    }
    if (clean) cudaGetLastError();
    device = -1;
    for (int i = 0; i < length; ++i) {
        if (hostarrays != nullptr && hostarrays[i] != nullptr) {
            delete[] hostarrays[i];
            hostarrays[i] = nullptr;
        }
        if (devarrays != nullptr) devarrays[i] = nullptr;
        if (sublengths != nullptr) sublengths[i] = 0;
    }
    delete[] sublengths;
    delete[] hostarrays;
    delete[] devarrays;
    sublengths = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    length = 0;
}

__global__ void test_tovcurarray1_kf1(curarray<int>* hdr)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < hdr->length; i += stride) {
        int* block = hdr->devarrays[i];
        const int count = hdr->sublengths[i];
        for (int j = 0; j < count; ++j) block[j] = j;
    }
}

int test_tovcurarray1()
{
    std::printf("test_tovcurarray1:\n");
    int device = 0;
    cudaGetDevice(&device);
    std::unique_ptr<curarray<int>> a(new (std::nothrow) curarray<int>());
    if (a == nullptr) return out_of_host_memory("test_tovcurarray1");
    a->device = device;
    if (curarray_resize(a.get(), 100) != 0) return out_of_host_memory("test_tovcurarray1");

    curarray_device_new(a.get());
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int j = 0; j < 100; ++j) curarray_resize_sub(a.get(), j, 5);
    curarray_push(a.get());
    curarray_pull(a.get());
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sublengths[j]);

    for (int j = 0; j < 100; ++j) {
        curarray_resize_sub(a.get(), j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    const int pushed = curarray_push(a.get());
    curarray_pull(a.get());

    // The kernel walks the mirror only when the push (which reported any
    // failure) brought it to the sizes set above.
    if (pushed == 0) launch(test_tovcurarray1_kf1, dim3(128), dim3(1), a->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(a.get());
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sublengths[j]);

    a.reset();
    return cuda_errortrap("debug: error trap 3");
}

#define REZIRAVE2_INSTANTIATE_CURARRAY(T)                          \
    template struct curarray<T>;                                   \
    template int curarray_resize<T>(curarray<T>*, int);            \
    template int curarray_resize_sub<T>(curarray<T>*, int, int);   \
    template int curarray_device_new<T>(curarray<T>*);             \
    template int curarray_push<T>(curarray<T>*);                   \
    template int curarray_pull<T>(curarray<T>*);                   \
    template int curarray_device_delete<T>(curarray<T>*);

REZIRAVE2_INSTANTIATE_CURARRAY(int)
REZIRAVE2_INSTANTIATE_CURARRAY(float)

#undef REZIRAVE2_INSTANTIATE_CURARRAY

}  // namespace zozerar
