// The GPU mirror of a curarray: curarray_device_new, curarray_push,
// curarray_pull and curarray_device_delete.
#include "tovcurarray.hpp"

#include "status.hpp"
#include "tovcu_cudafunctions.hpp"
#include "tovcurarray/mirror_support.hpp"

#include <cstdio>
#include <memory>
#include <new>

namespace zozerar {

using namespace curarray_detail;

template <typename T>
int curarray_device_new(curarray<T>* a)
{
    if (a == nullptr) return curarray_invalid_argument;
    if (a->length < 0) return curarray_negative_length;
    // An old mirror that cannot be released is kept, as curarray_resize does:
    // replacing it would lose its GPU blocks.
    if (a->devptr != nullptr && curarray_device_delete(a) != curarray_done) return curarray_runtime_failed;

    const int before = a->device;
    if (cudaGetDevice(&a->device) != cudaSuccess) {
        a->device = before;
        return curarray_runtime_failed;
    }
    const int n = a->length;
    header_image<T> hdr{};
    hdr.device = a->device;
    hdr.length = n;

    bool ok = gpu_new(&hdr.sublengths, bytes_of<int>(n)) && to_gpu(hdr.sublengths, a->sublengths, bytes_of<int>(n));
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
        return curarray_done;
    }

    // A half-built mirror is of no use and would be left unreachable: release
    // it all and keep the error pending for the caller's check.
    free_blocks(a, n);
    cudaFree(hdr.devarrays);
    cudaFree(hdr.sublengths);
    cudaFree(devptr);
    a->device = before;
    return curarray_runtime_failed;
}

template <typename T>
int curarray_push(curarray<T>* a)
{
    static const char* const op = "curarray_push";
    static const char* const label = "curarray_push cuda error:";
    if (a == nullptr) return curarray_invalid_argument;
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
    if (a == nullptr) return curarray_invalid_argument;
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
    if (a == nullptr) return curarray_invalid_argument;
    if (a->devptr == nullptr) return curarray_done;

    device_scope on(a->device);
    if (!on.selected()) return curarray_runtime_failed;
    header_image<T> hdr{};
    if (!from_gpu(&hdr, a->devptr, sizeof hdr)) return curarray_runtime_failed;
    free_blocks(a, a->length < hdr.length ? a->length : hdr.length);
    cudaFree(hdr.devarrays);
    cudaFree(hdr.sublengths);
    cudaFree(a->devptr);
    a->device = -1;
    a->devptr = nullptr;
    return curarray_done;
}

#define REZIRAVE2_INSTANTIATE_CURARRAY_MIRROR(T)                                                                       \
    template int curarray_device_new<T>(curarray<T>*);                                                                 \
    template int curarray_push<T>(curarray<T>*);                                                                       \
    template int curarray_pull<T>(curarray<T>*);                                                                       \
    template int curarray_device_delete<T>(curarray<T>*);

REZIRAVE2_INSTANTIATE_CURARRAY_MIRROR(int)
REZIRAVE2_INSTANTIATE_CURARRAY_MIRROR(float)

#undef REZIRAVE2_INSTANTIATE_CURARRAY_MIRROR

}  // namespace zozerar
