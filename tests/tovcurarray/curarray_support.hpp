// Helpers of the curarray tests: the host side and the mirror read back as
// plain vectors, host edits, a mirror on a chosen device, and the contents the
// tests start from.
#pragma once

#include "tovcurarray.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <vector>

namespace curarray_test {

using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
using rezirave2_test::lines_of;
using zozerar::curarray;
using zozerar::curarray_device_delete;
using zozerar::curarray_device_new;
using zozerar::curarray_pull;
using zozerar::curarray_push;
using zozerar::curarray_resize;
using zozerar::curarray_resize_sub;
namespace hostrt = rezirave2_test::hostrt;

template <typename T>
using Ragged = std::vector<std::vector<T>>;

inline void copy_from_gpu(void* dst, const void* src, std::size_t bytes)
{
    if (bytes == 0) return;
    const cudaError_t err = cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        cudaGetLastError();
        ADD_FAILURE() << "reading the mirror failed: " << cudaGetErrorString(err);
    }
}

// The host side; a sub-array has a block exactly when it is not empty.
template <typename T>
Ragged<T> host_contents(const curarray<T>& a)
{
    Ragged<T> out(static_cast<std::size_t>(a.length > 0 ? a.length : 0));
    for (int i = 0; i < a.length; ++i) {
        const int n = a.sublengths[i];
        EXPECT_EQ(a.hostarrays[i] == nullptr, n == 0) << "host sub-array " << i << " of count " << n;
        if (n > 0 && a.hostarrays[i] != nullptr)
            out[static_cast<std::size_t>(i)].assign(a.hostarrays[i], a.hostarrays[i] + n);
    }
    return out;
}

// The mirror, read through its device header; its table of GPU blocks must
// agree with the host's record of them.
template <typename T>
Ragged<T> mirror_contents(const curarray<T>& a)
{
    zozerar::curarray_detail::header_image<T> hdr{};
    copy_from_gpu(&hdr, a.devptr, sizeof hdr);
    EXPECT_EQ(hdr.device, a.device);
    EXPECT_EQ(hdr.length, a.length);
    EXPECT_EQ(hdr.devptr, nullptr);
    EXPECT_EQ(hdr.hostarrays, nullptr);
    if (hdr.length < 0 || hdr.length > 100000 || hdr.length != a.length) return {};
    const std::size_t n = static_cast<std::size_t>(hdr.length);
    std::vector<int> counts(n);
    std::vector<T*> blocks(n);
    copy_from_gpu(counts.data(), hdr.sublengths, n * sizeof(int));
    copy_from_gpu(blocks.data(), hdr.devarrays, n * sizeof(T*));
    Ragged<T> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(blocks[i], a.devarrays[i]) << "GPU block of sub-array " << i;
        EXPECT_EQ(blocks[i] == nullptr, counts[i] == 0) << "GPU sub-array " << i << " of count " << counts[i];
        if (counts[i] <= 0 || blocks[i] == nullptr) continue;
        out[i].resize(static_cast<std::size_t>(counts[i]));
        copy_from_gpu(out[i].data(), blocks[i], out[i].size() * sizeof(T));
    }
    return out;
}

// Gives every existing sub-array the count and contents of `contents`.
template <typename T>
void set_host(curarray<T>& a, const Ragged<T>& contents)
{
    ASSERT_EQ(static_cast<std::size_t>(a.length), contents.size());
    for (int i = 0; i < a.length; ++i) {
        const std::vector<T>& sub = contents[static_cast<std::size_t>(i)];
        ASSERT_EQ(curarray_resize_sub(&a, i, static_cast<int>(sub.size())), 0);
        for (std::size_t j = 0; j < sub.size(); ++j) a.hostarrays[i][j] = sub[j];
    }
}

template <typename T>
void fill(curarray<T>& a, const Ragged<T>& contents)
{
    ASSERT_EQ(curarray_resize(&a, static_cast<int>(contents.size())), 0);
    set_host(a, contents);
}

// Builds the mirror on `device`, leaving the caller on device 0.
template <typename T>
void mirror_on(curarray<T>& a, int device)
{
    ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
    EXPECT_EQ(curarray_device_new(&a), 0);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
}

inline int current_device()
{
    int d = -1;
    cudaGetDevice(&d);
    return d;
}

template <typename T>
std::size_t nonempty(const Ragged<T>& r)
{
    std::size_t n = 0;
    for (const auto& s : r) n += s.empty() ? 0 : 1;
    return n;
}

inline const Ragged<int> kMixed = {{1, 2, 3}, {}, {4, 5}, {6, 7, 8, 9, 10}};
// kMixed after host edits: a grown, a new, an emptied and a rewritten sub-array.
inline const Ragged<int> kEdited = {{11, 12, 13, 14}, {15, 16}, {}, {20, 21, 22, 23, 24}};
// What test_tovcurarray1_kf1 writes into kMixed's blocks.
inline const Ragged<int> kCounted = {{0, 1, 2}, {}, {0, 1}, {0, 1, 2, 3, 4}};

}  // namespace curarray_test
