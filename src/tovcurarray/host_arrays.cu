// The host side of a curarray: curarray_resize, curarray_resize_sub and the
// host destructor's release.
#include "tovcurarray.hpp"

#include "status.hpp"
#include "tovcurarray/mirror_support.hpp"

namespace zozerar {

using namespace curarray_detail;

template <typename T>
int curarray_resize(curarray<T>* a, int n)
{
    if (a == nullptr || n < 0) return curarray_invalid_argument;
    if (n == a->length && (n == 0 || a->sublengths != nullptr)) return curarray_done;

    int* sublengths = host_new<int>(n);
    T** hostarrays = host_new<T*>(n);
    T** devarrays = host_new<T*>(n);
    if (n > 0 && (sublengths == nullptr || hostarrays == nullptr || devarrays == nullptr)) {
        delete[] sublengths;
        delete[] hostarrays;
        delete[] devarrays;
        return curarray_out_of_host_memory;
    }

    const bool mirrored = a->devptr != nullptr;
    const int device = a->device;
    if (mirrored && curarray_device_delete(a) != curarray_done) {
        // The mirror could not be released: keep the array as it was.
        delete[] sublengths;
        delete[] hostarrays;
        delete[] devarrays;
        return curarray_runtime_failed;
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

    if (!mirrored) return curarray_done;
    device_scope on(device);
    if (!on.selected()) return curarray_runtime_failed;
    return curarray_device_new(a) == curarray_done ? curarray_done : curarray_runtime_failed;
}

template <typename T>
int curarray_resize_sub(curarray<T>* a, int index, int n)
{
    if (a == nullptr || index < 0 || index >= a->length || n < 0) return curarray_invalid_argument;
    const int old = a->sublengths[index];
    if (old == n) return curarray_done;
    T* block = nullptr;
    if (n > 0) {
        block = host_new<T>(n);
        if (block == nullptr) return curarray_out_of_host_memory;
        const T* from = a->hostarrays[index];
        if (from != nullptr) {
            const int keep = old < n ? old : n;
            for (int j = 0; j < keep; ++j) block[j] = from[j];
        }
    }
    delete[] a->hostarrays[index];
    a->hostarrays[index] = block;
    a->sublengths[index] = n;
    return curarray_done;
}

template <typename T>
void curarray<T>::release_on_host()
{
    // An error of the release's own is not the caller's to handle: it is
    // cleared unless the caller already had one pending.
    const status::own_errors_cleared quiet;
    if (devptr != nullptr) {
        // With no GPU to name (device -1, or one that does not exist) there
        // is nothing to select, and selecting it would leave a spurious error.
        const device_scope on(device, is_device_ordinal(device));
        if (curarray_device_delete(this) != curarray_done) {
            // The header could not be read, and with it the GPU tables it
            // names; release what the host knows: the blocks and the header.
            if (devarrays != nullptr) free_blocks(this, length);
            cudaFree(devptr);
            devptr = nullptr;
        }
    }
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
#define REZIRAVE2_INSTANTIATE_CURARRAY_HOST(T)                                                                         \
    template struct curarray<T>;                                                                                       \
    template int curarray_resize<T>(curarray<T>*, int);                                                                \
    template int curarray_resize_sub<T>(curarray<T>*, int, int);

REZIRAVE2_INSTANTIATE_CURARRAY_HOST(int)
REZIRAVE2_INSTANTIATE_CURARRAY_HOST(float)

#undef REZIRAVE2_INSTANTIATE_CURARRAY_HOST

}  // namespace zozerar
