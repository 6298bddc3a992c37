// Helpers of the cuarray tests: the host contents, the device header read
// back as bytes, and the count of live device allocations.
#pragma once

#include "tovcuarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace cuarray_test {

using rezirave2_test::capture_stdout;
using rezirave2_test::LeakCheck;
using rezirave2_test::lines_of;
using rezirave2_test::make_cuarray;
using zozerar::cuarray;
namespace hostrt = rezirave2_test::hostrt;

template <typename T>
std::vector<T> contents(const cuarray<T>& a)
{
    if (a.data == nullptr || a.length <= 0) return {};
    return std::vector<T>(a.data, a.data + a.length);
}

// What a device header holds, read back as bytes (the kernels' view of it).
template <typename T>
struct DeviceView {
    int length = -1;
    const void* data = nullptr;
    std::vector<T> elements;
};

template <typename T>
DeviceView<T> read_device(const cuarray<T>* header)
{
    struct {
        int length;
        T* data;
    } image{};
    static_assert(sizeof image == sizeof(cuarray<T>), "the header is two fields");
    DeviceView<T> view;
    if (cudaMemcpy(&image, header, sizeof image, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        ADD_FAILURE() << "the device header cannot be read";
        return view;
    }
    view.length = image.length;
    view.data = image.data;
    if (image.data != nullptr && image.length > 0) {
        view.elements.resize(static_cast<std::size_t>(image.length));
        if (cudaMemcpy(view.elements.data(), image.data, view.elements.size() * sizeof(T), cudaMemcpyDeviceToHost) !=
            cudaSuccess) {
            cudaGetLastError();
            ADD_FAILURE() << "the device elements cannot be read";
        }
    }
    return view;
}

// Checks the count of live device allocations where the stand-in keeps one.
inline void expect_live(std::size_t n)
{
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(hostrt::live_allocations(), n);
    }
}

}  // namespace cuarray_test
