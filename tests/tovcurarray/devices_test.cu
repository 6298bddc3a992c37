// curarray: device selection, by the transfers and by the destructor.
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

// ---- device selection -------------------------------------------------------

TEST(CurarrayDevices, AMirrorOnDeviceOneLeavesTheCallerOnDeviceZero)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::set_device_count(2);
    auto a = std::make_unique<curarray<int>>();
    fill(*a, kMixed);
    mirror_on(*a, 1);
    EXPECT_EQ(a->device, 1);
    EXPECT_EQ(hostrt::live_allocations_on(1), 3 + nonempty(kMixed));

    // `a` is gone after the destruction: then only the counts are checked.
    const auto on_device_one_only = [&](const char* after, const curarray<int>* live = nullptr) {
        SCOPED_TRACE(after);
        EXPECT_EQ(current_device(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(hostrt::live_allocations_on(0), 0u);
        for (int i = 0; live != nullptr && i < live->length; ++i) {
            if (live->devarrays[i] != nullptr) {
                EXPECT_EQ(hostrt::device_of(live->devarrays[i]), 1) << "sub-array " << i;
            }
        }
    };
    set_host(*a, kEdited);
    EXPECT_EQ(curarray_push(a.get()), 0);
    on_device_one_only("push", a.get());
    EXPECT_EQ(mirror_contents(*a), kEdited);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    zozerar::launch(zozerar::test_tovcurarray1_kf1, dim3(2), dim3(2), a->devptr);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(curarray_pull(a.get()), 0);
    on_device_one_only("pull", a.get());
    EXPECT_EQ(host_contents(*a), (Ragged<int>{{0, 1, 2, 3}, {0, 1}, {}, {0, 1, 2, 3, 4}}));

    EXPECT_EQ(curarray_device_delete(a.get()), 0);
    on_device_one_only("delete", a.get());
    EXPECT_EQ(a->device, -1);
    EXPECT_EQ(hostrt::live_allocations_on(1), 0u);

    mirror_on(*a, 1);
    a.reset();
    on_device_one_only("destruction");
    EXPECT_EQ(hostrt::live_allocations_on(1), 0u);
}

// Destroying an array without a mirror must neither select a device nor leave
// an error of its own, and must not swallow one the caller has pending.
TEST(CurarrayDestructor, WithoutAMirrorLeavesTheDeviceAndTheErrorStateAlone)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<int> devices = {-1, 5, 1};  // none, one that does not exist, one without the mirror
    for (int device : devices) {
        SCOPED_TRACE(device);
        for (bool caller_error : {false, true}) {
            LeakCheck leaks;
            hostrt::set_device_count(2);
            {
                curarray<int> a;
                fill(a, kMixed);
                a.device = device;
                if (caller_error) {
                    EXPECT_EQ(cudaFree(reinterpret_cast<void*>(16)), cudaErrorInvalidValue);
                }
            }
            EXPECT_EQ(cudaGetLastError(), caller_error ? cudaErrorInvalidValue : cudaSuccess);
            EXPECT_EQ(current_device(), 0);
        }
    }
}

// Without a mirror the destructor selects no device at all, not even for a
// moment: the current device here no longer exists, so a destructor that
// selected the array's device 0 could not select it again afterwards.
TEST(CurarrayDestructor, WithoutAMirrorSelectsNoDevice)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<int> devices = {0, -1, 1};  // an existing one, none, one that no longer exists
    for (int device : devices) {
        SCOPED_TRACE(device);
        LeakCheck leaks;
        hostrt::set_device_count(2);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        hostrt::set_device_count(1);  // device 1 stays current until the next cudaSetDevice
        {
            curarray<int> a;
            fill(a, kMixed);
            a.device = device;
        }
        EXPECT_EQ(current_device(), 1) << "the destructor selected a device";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

// When the mirror's header cannot be read, the destruction still releases
// every block the host's table names and the header itself; only the two GPU
// tables, known to nobody but that header, stay behind. It leaves no error of
// its own where the caller had none, and where the caller had one an error
// stays pending.
TEST(CurarrayDestructor, WhenTheHeaderCannotBeReadReleasesWhatTheHostKnows)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<bool> caller_errors = {false, true};
    for (bool caller_error : caller_errors) {
        SCOPED_TRACE(caller_error ? "with the caller's error pending" : "without an error pending");
        hostrt::reset();
        hostrt::set_device_count(2);
        const std::size_t start = hostrt::live_allocations();
        auto a = std::make_unique<curarray<int>>();
        fill(*a, kMixed);
        mirror_on(*a, 1);
        zozerar::curarray_detail::header_image<int> hdr{};
        copy_from_gpu(&hdr, a->devptr, sizeof hdr);
        if (caller_error) {
            EXPECT_EQ(cudaFree(reinterpret_cast<void*>(16)), cudaErrorInvalidValue);
        }
        hostrt::fail_memcpy(1, cudaErrorInvalidDevicePointer);
        a.reset();
        hostrt::clear_faults();
        const cudaError_t left = cudaGetLastError();
        if (caller_error) {
            EXPECT_NE(left, cudaSuccess) << "the caller's error was cleared";
        } else {
            EXPECT_EQ(left, cudaSuccess) << cudaGetErrorString(left);
        }
        EXPECT_EQ(current_device(), 0);
        EXPECT_EQ(hostrt::live_allocations(), start + 2);
        EXPECT_EQ(hostrt::device_of(hdr.sublengths), 1);
        EXPECT_EQ(hostrt::device_of(hdr.devarrays), 1);
        cudaFree(hdr.sublengths);
        cudaFree(hdr.devarrays);
        EXPECT_EQ(hostrt::live_allocations(), start);
        hostrt::reset();
    }
}

}  // namespace
