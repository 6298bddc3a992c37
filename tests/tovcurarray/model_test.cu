// curarray: a random sequence of operations checked against a plain model.
#include "tovcurarray.hpp"
#include "tovcu_cudafunctions.hpp"
#include "curarray_support.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace curarray_test;

// ---- a random sequence of operations against a plain model ------------------

// Adds (i + j + salt) mod 5 to element j of sub-array i.
template <typename T>
__global__ void bump_kf(curarray<T>* hdr, int salt)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < hdr->length; i += stride)
        for (int j = 0; j < hdr->sublengths[i]; ++j) hdr->devarrays[i][j] += static_cast<T>((i + j + salt) % 5);
}

template <typename T>
class CurarrayModel : public testing::Test {
};
using ElementTypes = testing::Types<int, float>;
TYPED_TEST_SUITE(CurarrayModel, ElementTypes);

// The model holds the host side and the mirror as plain vectors; after every
// step both must match, the caller must still be on device 0, and the live
// GPU allocations must be the header, the two tables and one block for every
// non-empty sub-array of the mirror.
TYPED_TEST(CurarrayModel, ARandomSequenceOfOperationsFollowsThePlainModel)
{
    using T = TypeParam;
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::set_device_count(2);
    const std::size_t start = hostrt::live_allocations(), start_on_one = hostrt::live_allocations_on(1);
    std::mt19937 rng(12345u + static_cast<unsigned>(sizeof(T)));
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Ragged<T> host(12);
    // Owned here, so an assertion that ends the test early frees it too.
    auto owner = std::make_unique<curarray<T>>();
    curarray<T>* a = owner.get();
    ASSERT_EQ(curarray_resize(a, 12), 0);
    mirror_on(*a, 1);
    Ragged<T> mirror = host;

    for (int step = 0; step < 3000 && !this->HasFailure(); ++step) {
        const int roll = pick(0, 99);
        const int length = a->length;
        std::string what;
        if (roll < 30) {
            const int index = pick(-1, length), n = pick(-1, 9);
            what = "resize_sub(" + std::to_string(index) + ", " + std::to_string(n) + ")";
            const bool valid = index >= 0 && index < length && n >= 0;
            EXPECT_EQ(curarray_resize_sub(a, index, n), valid ? 0 : -1) << what;
            if (valid) host[static_cast<std::size_t>(index)].resize(static_cast<std::size_t>(n));
        } else if (roll < 55) {
            const int i = pick(0, length - 1);
            std::vector<T>& sub = host[static_cast<std::size_t>(i)];
            if (sub.empty()) continue;
            const int j = pick(0, static_cast<int>(sub.size()) - 1);
            const T v = static_cast<T>(pick(0, 999));
            what = "host write";
            a->hostarrays[i][j] = v;
            sub[static_cast<std::size_t>(j)] = v;
        } else if (roll < 70) {
            what = "push";
            EXPECT_EQ(curarray_push(a), 0);
            mirror = host;
        } else if (roll < 80) {
            what = "kernel";
            cudaSetDevice(1);
            zozerar::launch(bump_kf<T>, dim3(static_cast<unsigned>(pick(1, 4))),
                            dim3(static_cast<unsigned>(pick(1, 8))), a->devptr, step);
            cudaDeviceSynchronize();
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            cudaSetDevice(0);
            for (std::size_t i = 0; i < mirror.size(); ++i)
                for (std::size_t j = 0; j < mirror[i].size(); ++j)
                    mirror[i][j] += static_cast<T>((static_cast<long long>(i + j) + step) % 5);
        } else if (roll < 95) {
            what = "pull";
            EXPECT_EQ(curarray_pull(a), 0);
            host = mirror;
        } else if (roll < 98) {
            const int n = pick(1, 16);
            what = "resize(" + std::to_string(n) + ")";
            EXPECT_EQ(curarray_resize(a, n), 0);
            if (n != length) {  // the same length changes nothing, on either side
                host.resize(static_cast<std::size_t>(n));
                mirror = host;
            }
        } else {
            what = "delete and new";
            EXPECT_EQ(curarray_device_delete(a), 0);
            mirror_on(*a, 1);
            mirror = host;
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        EXPECT_EQ(current_device(), 0);
        EXPECT_EQ(a->device, 1);
        EXPECT_EQ(host_contents(*a), host);
        EXPECT_EQ(mirror_contents(*a), mirror);
        EXPECT_EQ(hostrt::live_allocations_on(1), start_on_one + 3 + nonempty(mirror));
    }
    owner.reset();
    EXPECT_EQ(hostrt::live_allocations(), start);
}

}  // namespace
