#include "tovcuarray.hpp"

#include "status.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace zozerar {

namespace {

// The bytes of a device header as the host reads and writes them. Reading a
// header into a plain struct rather than into a cuarray means no host
// destructor ever sees a GPU pointer.
template <typename T>
struct header_image {
    int length;
    T* data;
};

template <typename T>
constexpr bool same_layout()
{
    return sizeof(header_image<T>) == sizeof(cuarray<T>) && alignof(header_image<T>) == alignof(cuarray<T>) &&
           offsetof(header_image<T>, length) == offsetof(cuarray<T>, length) &&
           offsetof(header_image<T>, data) == offsetof(cuarray<T>, data);
}

template <typename T>
std::size_t element_bytes(int n)
{
    return static_cast<std::size_t>(n) * sizeof(T);
}

// Failures here are returned to the caller as result codes, so none is left
// pending as the thread's last error.
using status::ok_or_clear;

// Reads the header at `device`; on failure the image is the empty state.
template <typename T>
bool read_header(const cuarray<T>* device, header_image<T>* image)
{
    if (ok_or_clear(cudaMemcpy(image, device, sizeof *image, cudaMemcpyDeviceToHost))) return true;
    *image = header_image<T>{0, nullptr};
    return false;
}

template <typename T>
bool write_header(cuarray<T>* device, const header_image<T>& image)
{
    return ok_or_clear(cudaMemcpy(device, &image, sizeof image, cudaMemcpyHostToDevice));
}

template <typename T>
cuarray<T>* allocate_header()
{
    cuarray<T>* header = nullptr;
    if (!ok_or_clear(cudaMalloc(reinterpret_cast<void**>(&header), sizeof(cuarray<T>)))) return nullptr;
    return header;
}

void release_device(void* p)
{
    if (p != nullptr) ok_or_clear(cudaFree(p));
}

}  // namespace

template <typename T>
cuarray<T>::cuarray(const cuarray& other) : length(0), data(nullptr)
{
    if (other.length <= 0 || other.data == nullptr) return;
    data = new T[other.length];
    std::copy(other.data, other.data + other.length, data);
    length = other.length;
}

template <typename T>
cuarray<T>& cuarray<T>::operator=(const cuarray& other)
{
    if (this != &other) {
        cuarray copy(other);  // allocate first: a throw leaves *this unchanged
        *this = std::move(copy);
    }
    return *this;
}

template <typename T>
void cuarray<T>::resize(int n)
{
    if (n < 0) return;
    if (n == 0) {
        release();
        return;
    }
    T* block = new T[n]();  // value-initialised: the elements not kept are zero
    const int keep = (data != nullptr && length > 0) ? std::min(length, n) : 0;
    std::copy(data, data + keep, block);
    release();
    data = block;
    length = n;
}

template <typename T>
int cuarray<T>::device_free(cuarray<T>** dptr)
{
    if (dptr == nullptr || *dptr == nullptr) return cuarray_transfer_done;
    // Without the header the element block cannot be found: releasing the
    // header alone would lose the block for good, so the copy is kept whole
    // for the caller to release once the runtime answers again.
    header_image<T> image{0, nullptr};
    if (!read_header(*dptr, &image)) return cuarray_header_failed;
    release_device(image.data);
    release_device(*dptr);
    *dptr = nullptr;
    return cuarray_transfer_done;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) const
{
    static_assert(same_layout<T>(), "a device header is copied as a header_image");
    if (dptr == nullptr) return cuarray_header_failed;
    if (device_free(dptr) != cuarray_transfer_done) return cuarray_old_copy_kept;

    if (length > 0 && data != nullptr) {
        cuarray<T>* header = allocate_header<T>();
        if (header == nullptr) return cuarray_header_failed;
        header_image<T> image{length, nullptr};
        if (!ok_or_clear(cudaMalloc(reinterpret_cast<void**>(&image.data), element_bytes<T>(length)))) {
            release_device(header);
            return cuarray_elements_failed;
        }
        // The header is written before the elements; either copy failing
        // means the device copy cannot be used.
        if (!write_header(header, image) ||
            !ok_or_clear(cudaMemcpy(image.data, data, element_bytes<T>(length), cudaMemcpyHostToDevice))) {
            release_device(image.data);
            release_device(header);
            return cuarray_copy_failed;
        }
        *dptr = header;
        return cuarray_transfer_done;
    }

    // Empty (or inconsistent) host array: a header with no elements.
    cuarray<T>* header = allocate_header<T>();
    if (header == nullptr) return cuarray_empty_header_failed;
    if (!write_header(header, header_image<T>{0, nullptr})) {
        release_device(header);
        return cuarray_empty_header_failed;
    }
    *dptr = header;
    return cuarray_transfer_done;
}

template <typename T>
int cuarray<T>::device_send(cuarray<T>** dptr) const
{
    if (dptr == nullptr) return cuarray_header_failed;
    if (*dptr == nullptr || length <= 0 || data == nullptr) return _device_send_overwrite(dptr);
    header_image<T> image{0, nullptr};
    if (!read_header(*dptr, &image)) return cuarray_old_copy_kept;  // the old copy is kept, as by the overwrite
    if (image.length != length || image.data == nullptr) return _device_send_overwrite(dptr);
    return ok_or_clear(cudaMemcpy(image.data, data, element_bytes<T>(length), cudaMemcpyHostToDevice))
               ? cuarray_transfer_done
               : cuarray_copy_in_place_failed;
}

template class cuarray<float>;
template class cuarray<double>;
template class cuarray<int>;

// ---- self-test -------------------------------------------------------------

__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* out)
{
    *out = 0.0f;
    for (int i = 0; i < a->length; ++i) *out += a->data[i];
}

float test_cuarray_sum(cuarray<float>* q)
{
    if (q == nullptr) {
        std::printf("test_cuarray_sum Error: q=NULL\n");
        return 0.0f;
    }
    float result = 0.0f;
    cuarray<float>* header = nullptr;
    float* d_result = nullptr;
    const cudaError_t result_err = cudaMalloc(reinterpret_cast<void**>(&d_result), sizeof(float));
    if (!ok_or_clear(result_err)) d_result = nullptr;

    const int res = q->device_send(&header);
    std::printf("error: res=%d\n", res);

    bool reported = res != cuarray_transfer_done;
    if (d_result == nullptr) {
        std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(result_err));
        reported = true;
    } else if (res == cuarray_transfer_done) {
        // Only a complete device copy is summed: a kernel on a missing header
        // would read through a null pointer.
        launch<test_cuarray_sum_kf>(dim3(1), dim3(1), header, d_result);
        cudaDeviceSynchronize();
        cudaError_t err = cudaGetLastError();
        if (err == cudaSuccess) {
            err = cudaMemcpy(&result, d_result, sizeof(float), cudaMemcpyDeviceToHost);
            if (!ok_or_clear(err)) result = 0.0f;
        }
        if (err != cudaSuccess) {
            std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
            reported = true;
        }
    }

    // A header that cannot be read keeps its copy (its block is named only
    // there); say so, unless a failure was reported already (after a fault
    // that poisons the device, every later call fails with it).
    if (cuarray<float>::device_free(&header) != cuarray_transfer_done && !reported)
        std::printf("test_cuarray_sum Error: the device copy could not be released\n");
    release_device(d_result);
    return result;
}

void test_cuarray()
{
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < q1.length; ++i) q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    const float sum = test_cuarray_sum(&q1);
    std::printf("sum of array: %1.6g\n", static_cast<double>(sum));
}

}  // namespace zozerar
