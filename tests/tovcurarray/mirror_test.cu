// curarray: the mirror's device header, push and pull in both directions,
// and delete.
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

// ---- the mirror -------------------------------------------------------------

__global__ void read_header_kf(const curarray<int>* hdr, long long* out)
{
    out[0] = hdr->device;
    out[1] = hdr->devptr == nullptr;
    out[2] = hdr->length;
    out[3] = hdr->hostarrays == nullptr;
    for (int i = 0; i < hdr->length; ++i) {
        out[4 + 2 * i] = hdr->sublengths[i];
        out[5 + 2 * i] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(hdr->devarrays[i]));
    }
}

TEST(CurarrayMirror, AKernelSeesTheHeaderThatTheHostDescribes)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    ASSERT_EQ(curarray_device_new(&a), 0);
    EXPECT_EQ(a.device, current_device());
    for (const Ragged<int>* state : {&kMixed, &kEdited}) {
        if (state == &kEdited) {
            set_host(a, kEdited);
            EXPECT_EQ(curarray_push(&a), 0);
        }
        DeviceBuffer<long long> out(4 + 2 * kMixed.size());
        zozerar::launch(read_header_kf, dim3(1), dim3(1), static_cast<const curarray<int>*>(a.devptr), out.get());
        cudaDeviceSynchronize();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<long long> expected = {a.device, 1, a.length, 1};
        for (int i = 0; i < a.length; ++i) {
            expected.push_back(a.sublengths[i]);
            expected.push_back(static_cast<long long>(reinterpret_cast<std::uintptr_t>(a.devarrays[i])));
        }
        EXPECT_EQ(out.to_host(), expected);
        EXPECT_EQ(mirror_contents(a), *state);
    }
}

TEST(CurarrayMirror, LengthZeroHasOnlyAHeader)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    curarray<int> a;
    ASSERT_EQ(curarray_device_new(&a), 0);
    ASSERT_NE(a.devptr, nullptr);
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(hostrt::live_allocations(), 1u);
    }
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(curarray_push(&a), 0);
                  EXPECT_EQ(curarray_pull(&a), 0);
              }),
              "");
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.sublengths, nullptr);
    EXPECT_EQ(mirror_contents(a), Ragged<int>{});
}

TEST(CurarrayPush, CopiesEverySubArrayAndReplacesOnlyChangedBlocks)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    ASSERT_EQ(curarray_device_new(&a), 0);
    int* kept = a.devarrays[3];
    a.hostarrays[3][4] = 99;  // contents only: the block stays, the data moves
    a.hostarrays[0][0] = -7;
    EXPECT_EQ(curarray_push(&a), 0);
    EXPECT_EQ(a.devarrays[3], kept);
    EXPECT_EQ(mirror_contents(a), host_contents(a));

    // A sub-array emptied on the host loses its GPU block; the mirror records
    // count 0 and a null block.
    const std::size_t before = hostrt::live_allocations();
    ASSERT_EQ(curarray_resize_sub(&a, 0, 0), 0);
    EXPECT_EQ(curarray_push(&a), 0);
    EXPECT_EQ(a.devarrays[0], nullptr);
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(hostrt::live_allocations(), before - 1);
    }
    EXPECT_EQ(mirror_contents(a), (Ragged<int>{{}, {}, {4, 5}, {6, 7, 8, 9, 99}}));
}

TEST(CurarrayPull, ReturnsWhatAKernelWroteForEveryLaunchShape)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    const struct {
        unsigned blocks, threads;
    } shapes[] = {{128, 1}, {1, 1}, {3, 4}, {2, 64}};
    for (const auto& s : shapes) {
        curarray<int> a;
        ASSERT_EQ(curarray_resize(&a, 100), 0);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(curarray_resize_sub(&a, i, (i * 7) % 9), 0);
            for (int j = 0; j < a.sublengths[i]; ++j) a.hostarrays[i][j] = -1;
        }
        ASSERT_EQ(curarray_device_new(&a), 0);
        zozerar::launch(zozerar::test_tovcurarray1_kf1, dim3(s.blocks), dim3(s.threads), a.devptr);
        EXPECT_EQ(curarray_pull(&a), 0);
        for (int i = 0; i < 100; ++i) {
            std::vector<int> expected(static_cast<std::size_t>((i * 7) % 9));
            for (std::size_t j = 0; j < expected.size(); ++j) expected[j] = static_cast<int>(j);
            EXPECT_EQ(host_contents(a)[static_cast<std::size_t>(i)], expected)
                << "sub-array " << i << ", " << s.blocks << " x " << s.threads;
        }
    }
}

TEST(CurarrayPull, TheHostFollowsTheMirrorsCounts)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    ASSERT_EQ(curarray_device_new(&a), 0);
    set_host(a, Ragged<int>{{9, 9, 9, 9, 9}, {9, 9}, {77, 5}, {6, 7}});
    EXPECT_EQ(curarray_pull(&a), 0);
    EXPECT_EQ(host_contents(a), kMixed);
}

TEST(CurarrayPull, AFailedCopyIntoAReplacedBlockLeavesZerosNotTheOldPrefix)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    ASSERT_EQ(curarray_device_new(&a), 0);
    ASSERT_EQ(curarray_resize_sub(&a, 3, 2), 0);  // host {6, 7}, mirror five elements
    hostrt::fail_memcpy(6);                       // header, two tables, sub-arrays 0 and 2, then 3
    int result = 0;
    EXPECT_EQ(capture_stdout([&] { result = curarray_pull(&a); }), "3 dbg 5 :invalid argument\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host_contents(a), (Ragged<int>{{1, 2, 3}, {}, {4, 5}, {0, 0, 0, 0, 0}}));
}

// A failed host allocation in a pull leaves an entry with the mirror's count
// but no host block. A push then leaves that GPU block alone, the next pull
// gives the entry its block back, and resize_sub starts it afresh.
TEST(CurarrayPull, AnEntryLeftWithoutHostStorageIsRefilledByTheNextPull)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    ASSERT_EQ(curarray_device_new(&a), 0);
    delete[] a.hostarrays[3];  // as a pull leaves it when its allocation fails
    a.hostarrays[3] = nullptr;
    EXPECT_EQ(curarray_push(&a), 0);
    EXPECT_EQ(mirror_contents(a), kMixed);
    EXPECT_EQ(curarray_pull(&a), 0);
    EXPECT_EQ(host_contents(a), kMixed);

    delete[] a.hostarrays[0];
    a.hostarrays[0] = nullptr;
    EXPECT_EQ(curarray_resize_sub(&a, 0, 2), 0);
    EXPECT_EQ(host_contents(a)[0], (std::vector<int>{0, 0}));
}

TEST(CurarrayDelete, WithoutAMirrorChangesNothingAndSelectsNoDevice)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    a.device = 5;  // no such device: selecting it would leave an error pending
    EXPECT_EQ(curarray_device_delete(&a), 0);
    EXPECT_EQ(a.device, 5);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(current_device(), 0);
    EXPECT_EQ(host_contents(a), kMixed);
    EXPECT_EQ(curarray_device_delete<int>(nullptr), -1);
}

}  // namespace
