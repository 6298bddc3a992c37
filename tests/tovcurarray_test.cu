// curarray: host edits, the mirror's device header, push and pull in both
// directions, device selection, caller errors, injected runtime failures, and
// a random sequence of operations checked against a plain model.
#include "tovcurarray.hpp"
#include "tovcu_cudafunctions.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

// The library allocates its host blocks and scratch tables with the
// non-throwing new[]; this executable's replacement can be told to refuse the
// k-th next such allocation, so that the paths of a full host heap run.
namespace {
std::atomic<int> refuse_nothrow_array_new_in{0};
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    int k = refuse_nothrow_array_new_in.load();
    while (k > 0 && !refuse_nothrow_array_new_in.compare_exchange_weak(k, k - 1)) {
    }
    if (k == 1) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using zozerar::curarray;
using zozerar::curarray_device_delete;
using zozerar::curarray_device_new;
using zozerar::curarray_pull;
using zozerar::curarray_push;
using zozerar::curarray_resize;
using zozerar::curarray_resize_sub;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
using rezirave2_test::lines_of;
namespace hostrt = rezirave2_test::hostrt;

template <typename T>
using Ragged = std::vector<std::vector<T>>;

void copy_from_gpu(void* dst, const void* src, std::size_t bytes)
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
        if (n > 0 && a.hostarrays[i] != nullptr) out[static_cast<std::size_t>(i)].assign(a.hostarrays[i], a.hostarrays[i] + n);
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

int current_device()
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

const Ragged<int> kMixed = {{1, 2, 3}, {}, {4, 5}, {6, 7, 8, 9, 10}};
// kMixed after host edits: a grown, a new, an emptied and a rewritten sub-array.
const Ragged<int> kEdited = {{11, 12, 13, 14}, {15, 16}, {}, {20, 21, 22, 23, 24}};
// What test_tovcurarray1_kf1 writes into kMixed's blocks.
const Ragged<int> kCounted = {{0, 1, 2}, {}, {0, 1}, {0, 1, 2, 3, 4}};

// ---- empty state and host-side edits ----------------------------------------

struct EmptyStateFlags {
    __host__ __device__ int operator()(int) const
    {
        curarray<int> a;
        return (a.device == -1) | (a.devptr == nullptr) << 1 | (a.length == 0) << 2 | (a.sublengths == nullptr) << 3 |
               (a.hostarrays == nullptr) << 4 | (a.devarrays == nullptr) << 5;
    }
};

TEST(Curarray, StartsEmptyOnHostAndDevice)
{
    const std::vector<int> one = {0};
    EXPECT_EQ(rezirave2_test::run_on_host<int>(EmptyStateFlags{}, one), std::vector<int>{63});
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    EXPECT_EQ(rezirave2_test::run_on_device<int>(EmptyStateFlags{}, one), std::vector<int>{63});
}

TEST(CurarrayResize, GivesAnEmptyArrayEmptySubArrays)
{
    for (int n : {0, 1, 7}) {
        curarray<int> a;
        EXPECT_EQ(curarray_resize(&a, n), 0);
        EXPECT_EQ(a.length, n);
        EXPECT_EQ(host_contents(a), Ragged<int>(static_cast<std::size_t>(n)));
        for (int i = 0; i < n; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
        EXPECT_EQ(a.sublengths == nullptr, n == 0);
        EXPECT_EQ(a.devptr, nullptr);
    }
    curarray<int> a;
    EXPECT_EQ(curarray_resize(&a, -1), -1);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.sublengths, nullptr);
    EXPECT_EQ(curarray_resize<int>(nullptr, 3), -1);
}

TEST(CurarrayResize, KeepsTheLeadingSubArraysOfAFilledArray)
{
    const struct {
        int n;
        Ragged<int> expected;
    } cases[] = {
        {2, {{1, 2, 3}, {}}},
        {6, {{1, 2, 3}, {}, {4, 5}, {6, 7, 8, 9, 10}, {}, {}}},
        {4, kMixed},
        {0, {}},
    };
    for (const auto& c : cases) {
        curarray<int> a;
        fill(a, kMixed);
        EXPECT_EQ(curarray_resize(&a, c.n), 0) << "n = " << c.n;
        EXPECT_EQ(host_contents(a), c.expected) << "n = " << c.n;
    }
}

TEST(CurarrayResize, RebuildsTheMirrorOnItsOwnDevice)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::set_device_count(2);
    curarray<int> a;
    fill(a, kMixed);
    mirror_on(a, 1);
    const Ragged<int> cases[] = {{{1, 2, 3}, {}}, {{1, 2, 3}, {}, {}, {}, {}}};
    for (const Ragged<int>& expected : cases) {
        EXPECT_EQ(curarray_resize(&a, static_cast<int>(expected.size())), 0);
        EXPECT_EQ(current_device(), 0);
        ASSERT_NE(a.devptr, nullptr);
        EXPECT_EQ(a.device, 1);
        EXPECT_EQ(mirror_contents(a), expected);
        EXPECT_EQ(hostrt::live_allocations_on(1), 3 + nonempty(expected));
        EXPECT_EQ(hostrt::live_allocations_on(0), 0u);
        EXPECT_EQ(curarray_push(&a), 0);
        EXPECT_EQ(curarray_pull(&a), 0);
        EXPECT_EQ(host_contents(a), expected);
    }
}

TEST(CurarrayResizeSub, GrowsShrinksAndReleasesOnTheHost)
{
    const struct {
        const char* name;
        int index, n, result;
        Ragged<int> expected;
    } cases[] = {
        {"grow keeps the elements and zero-fills", 0, 5, 0, {{1, 2, 3, 0, 0}, {}}},
        {"shrink keeps the prefix", 0, 2, 0, {{1, 2}, {}}},
        {"the same count changes nothing", 0, 3, 0, {{1, 2, 3}, {}}},
        {"zero releases the block", 0, 0, 0, {{}, {}}},
        {"an empty sub-array grows zero-filled", 1, 2, 0, {{1, 2, 3}, {0, 0}}},
        {"a negative count changes nothing", 0, -1, -1, {{1, 2, 3}, {}}},
        {"an index below the range", -1, 4, -1, {{1, 2, 3}, {}}},
        {"an index past the range", 2, 4, -1, {{1, 2, 3}, {}}},
    };
    for (const auto& c : cases) {
        curarray<int> a;
        fill(a, Ragged<int>{{1, 2, 3}, {}});
        const int* before = a.hostarrays[0];
        EXPECT_EQ(curarray_resize_sub(&a, c.index, c.n), c.result) << c.name;
        EXPECT_EQ(host_contents(a), c.expected) << c.name;
        if (c.result < 0 || (c.index == 0 && c.n == 3)) {
            EXPECT_EQ(a.hostarrays[0], before) << c.name;
        }
    }
}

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
    hostrt::fail_memcpy(6);  // header, two tables, sub-arrays 0 and 2, then 3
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

// ---- caller errors ----------------------------------------------------------

TEST(CurarrayTransfers, CallerErrorsPrintOneLineAndTouchNothing)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    using Transfer = int (*)(curarray<int>*);
    const struct {
        const char* name;
        Transfer run;
    } ops[] = {{"curarray_push", curarray_push<int>}, {"curarray_pull", curarray_pull<int>}};
    const struct {
        bool mirrored;
        int delta, result;
        const char* message;
    } situations[] = {
        {false, 0, -2, " error: the array has no device mirror"},
        {true, -1, -3, " error: length 3 differs from the mirror's 4"},
        {true, +1, -3, " error: length 5 differs from the mirror's 4"},
    };
    for (const auto& op : ops) {
        EXPECT_EQ(op.run(nullptr), -1);
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(op.name) + s.message);
            LeakCheck leaks;
            hostrt::set_device_count(2);
            curarray<int> a;
            fill(a, kMixed);
            if (s.mirrored) mirror_on(a, 1);
            const std::size_t live = hostrt::live_allocations();
            a.length += s.delta;
            int result = 0;
            EXPECT_EQ(capture_stdout([&] { result = op.run(&a); }), std::string(op.name) + s.message + "\n");
            a.length -= s.delta;
            EXPECT_EQ(result, s.result);
            EXPECT_EQ(current_device(), 0);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(hostrt::live_allocations(), live);
            EXPECT_EQ(host_contents(a), kMixed);
            if (s.mirrored) {
                EXPECT_EQ(mirror_contents(a), kMixed);
            }
        }
    }
}

// ---- injected runtime failures ----------------------------------------------

enum class Fault { malloc, memcpy };

struct FaultRun {
    Fault kind;
    std::function<void(curarray<int>&)> setup;        // the fixture, mirrored on device 1 or not
    std::function<int(curarray<int>&)> op;            // the operation, run with the caller on device 0
    std::function<std::string(int k)> line;           // what it prints when the k-th call fails
    std::function<void(curarray<int>&, int k)> after; // checks once the fault is over
};

// Makes the k-th call of the chosen kind fail, for k = 1, 2, ... until the
// operation no longer reaches a k-th call. Every failure must print one line,
// return 1, keep the caller's device, and leave nothing allocated once the
// array is destroyed. Returns the number of calls.
int failing_calls(const FaultRun& run)
{
    const char* text = run.kind == Fault::malloc ? "out of memory" : "invalid argument";
    for (int k = 1; k <= 64; ++k) {
        SCOPED_TRACE(std::string(run.kind == Fault::malloc ? "cudaMalloc " : "cudaMemcpy ") + std::to_string(k));
        LeakCheck leaks;
        hostrt::set_device_count(2);
        curarray<int> a;
        run.setup(a);
        if (run.kind == Fault::malloc) hostrt::fail_malloc(k);
        else hostrt::fail_memcpy(k);
        int result = 0;
        const std::string out = capture_stdout([&] { result = run.op(a); });
        hostrt::clear_faults();
        if (result == 0 && out.empty()) return k - 1;
        EXPECT_EQ(out, run.line(k) + " :" + text + "\n");
        EXPECT_EQ(result, 1);
        EXPECT_EQ(current_device(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an error was left pending";
        run.after(a, k);
    }
    ADD_FAILURE() << "the operation never stopped failing";
    return -1;
}

void mixed_on_device_one(curarray<int>& a)
{
    fill(a, kMixed);
    mirror_on(a, 1);
}

TEST(CurarrayFaults, DeviceNewReleasesAHalfBuiltMirrorAndLeavesTheErrorToTheCaller)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::vector<Fault> kinds = {Fault::malloc, Fault::memcpy};
    for (Fault kind : kinds) {
        const FaultRun run{
            kind,
            [](curarray<int>& a) { fill(a, kMixed); },
            [](curarray<int>& a) {
                cudaSetDevice(1);
                const int r = curarray_device_new(&a);
                cudaSetDevice(0);
                zozerar::cuda_errortrap("caller's check");
                return r;
            },
            [](int) { return std::string("caller's check"); },
            [](curarray<int>& a, int) {
                EXPECT_EQ(a.devptr, nullptr);
                EXPECT_EQ(a.device, -1);
                EXPECT_EQ(hostrt::live_allocations(), 0u);
                for (int i = 0; i < a.length; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
                mirror_on(a, 1);
                EXPECT_EQ(mirror_contents(a), kMixed);
            },
        };
        // Two tables, three blocks and the header; each allocation is followed by its copy.
        EXPECT_EQ(failing_calls(run), 6);
    }
}

TEST(CurarrayFaults, DeviceNewKeepsAnOldMirrorThatCannotBeReleased)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    curarray<int> a;
    fill(a, kMixed);
    mirror_on(a, 0);
    const void* old = a.devptr;
    const std::size_t live = hostrt::live_allocations();
    hostrt::fail_memcpy(1);  // the old header cannot be read back, so it cannot be released
    EXPECT_EQ(curarray_device_new(&a), 1);
    cudaGetLastError();
    EXPECT_EQ(a.devptr, old) << "the old mirror was dropped";
    EXPECT_EQ(hostrt::live_allocations(), live) << "nothing was built beside it";
    EXPECT_EQ(mirror_contents(a), kMixed);
}

// A push changes the mirror by one write, that of its header: new blocks and
// tables are built beside the old ones and the old ones released only after
// it. Whatever call fails before that write, the old mirror is left exactly
// as it was (the host's record of its blocks included), so a kernel walking
// it, a pull, a retried push and the destruction all stay correct.
TEST(CurarrayFaults, APushThatFailsBeforeItsHeaderWriteLeavesTheOldMirror)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    // The copies of a push of kEdited over kMixed: the header and the two
    // tables read, the new blocks of sub-arrays 0 and 1, the two new tables,
    // the header, and last sub-array 3 into the block it keeps.
    const int header_write = 8;
    const auto check = [](bool committed) {
        return [committed](curarray<int>& a, int) {
            if (committed) {
                // Only the copy into a kept block failed: the mirror has the
                // new shape, that block its old contents.
                EXPECT_EQ(mirror_contents(a), (Ragged<int>{{11, 12, 13, 14}, {15, 16}, {}, {6, 7, 8, 9, 10}}));
            } else {
                EXPECT_EQ(mirror_contents(a), kMixed);
                EXPECT_EQ(hostrt::live_allocations(), 3 + nonempty(kMixed)) << "the failed push left blocks behind";
                EXPECT_EQ(host_contents(a), kEdited);
                // A kernel walks the old mirror within its blocks, and a pull
                // brings the old counts back to the host.
                cudaSetDevice(1);
                zozerar::launch(zozerar::test_tovcurarray1_kf1, dim3(2), dim3(2), a.devptr);
                cudaDeviceSynchronize();
                EXPECT_EQ(cudaGetLastError(), cudaSuccess);
                cudaSetDevice(0);
                EXPECT_EQ(curarray_pull(&a), 0);
                EXPECT_EQ(host_contents(a), kCounted);
                set_host(a, kEdited);
            }
            EXPECT_EQ(curarray_push(&a), 0);
            EXPECT_EQ(mirror_contents(a), kEdited);
            EXPECT_EQ(curarray_pull(&a), 0);
            EXPECT_EQ(host_contents(a), kEdited);
        };
    };
    const auto setup = [](curarray<int>& a) {
        mixed_on_device_one(a);
        set_host(a, kEdited);
    };
    const auto push = [](curarray<int>& a) { return curarray_push(&a); };
    const auto line = [](int) { return std::string("curarray_push cuda error:"); };
    const auto memcpy_check = [&](curarray<int>& a, int k) { check(k > header_write)(a, k); };
    // The blocks of sub-arrays 0 and 1, then the two tables.
    EXPECT_EQ(failing_calls({Fault::malloc, setup, push, line, check(false)}), 4);
    EXPECT_EQ(failing_calls({Fault::memcpy, setup, push, line, memcpy_check}), header_write + 1);
}

TEST(CurarrayFaults, PullReportsOnceWithTheLabelOfItsStep)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const auto setup = [](curarray<int>& a) {
        mixed_on_device_one(a);
        cudaSetDevice(1);
        zozerar::launch(zozerar::test_tovcurarray1_kf1, dim3(1), dim3(4), a.devptr);
        cudaSetDevice(0);
        ASSERT_EQ(curarray_resize_sub(&a, 0, 1), 0);
    };
    const auto pull = [](curarray<int>& a) { return curarray_pull(&a); };
    const auto line = [](int k) {
        const char* labels[] = {"dbg2", "dbg3", "dbg3", "0 dbg 3", "2 dbg 2", "3 dbg 5"};
        return std::string(k >= 1 && k <= 6 ? labels[k - 1] : "?");
    };
    const auto after = [](curarray<int>& a, int k) {
        if (k <= 3) {
            // A pull that cannot read the mirror's header or tables changes nothing.
            EXPECT_EQ(host_contents(a), (Ragged<int>{{1}, {}, {4, 5}, {6, 7, 8, 9, 10}}));
        }
        EXPECT_EQ(curarray_pull(&a), 0);
        EXPECT_EQ(host_contents(a), kCounted);
    };
    EXPECT_EQ(failing_calls({Fault::memcpy, setup, pull, line, after}), 6);
    EXPECT_EQ(failing_calls({Fault::malloc, setup, pull, line, after}), 0) << "a pull allocates nothing on the GPU";
}

// A host block that a pull cannot allocate is reported and counted; the entry
// keeps its old block and count (a sub-array is null exactly when empty), the
// others follow the mirror, and the next pull completes the work.
TEST(CurarrayFaults, APullReportsAHostBlockItCannotAllocate)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const Ragged<int> edited = {{9, 9, 9, 9, 9}, {9, 9}, {77, 5}, {6, 7}};
    // The pull's non-throwing host allocations: its two scratch tables, then
    // the new blocks of sub-arrays 0 and 3 (sub-array 1 is emptied, 2 keeps
    // its count).
    const Ragged<int> expected[] = {
        edited,
        edited,
        {{9, 9, 9, 9, 9}, {}, {4, 5}, {6, 7, 8, 9, 10}},
        {{1, 2, 3}, {}, {4, 5}, {6, 7}},
    };
    int k = 1;
    for (; k <= 16; ++k) {
        SCOPED_TRACE("host allocation " + std::to_string(k));
        LeakCheck leaks;
        hostrt::set_device_count(2);
        curarray<int> a;
        mixed_on_device_one(a);
        set_host(a, edited);
        int result = 0;
        refuse_nothrow_array_new_in = k;
        const std::string out = capture_stdout([&] { result = curarray_pull(&a); });
        const bool refused = refuse_nothrow_array_new_in.exchange(0) == 0;
        if (!refused) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(result, 0);
            EXPECT_EQ(host_contents(a), kMixed);
            break;
        }
        ASSERT_LE(k, 4);
        EXPECT_EQ(out, "curarray_pull error: out of host memory\n");
        EXPECT_EQ(result, 1);
        EXPECT_EQ(current_device(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(host_contents(a), expected[k - 1]);
        EXPECT_EQ(mirror_contents(a), kMixed);
        EXPECT_EQ(curarray_pull(&a), 0);
        EXPECT_EQ(host_contents(a), kMixed);
    }
    EXPECT_EQ(k, 5) << "the pull makes four host allocations";
}

TEST(CurarrayFaults, AnEmptyArrayMovesOnlyItsHeader)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const auto setup = [](curarray<int>& a) { mirror_on(a, 1); };
    const auto nothing_to_repair = [](curarray<int>& a, int) { EXPECT_EQ(mirror_contents(a), Ragged<int>{}); };
    const auto push = [](curarray<int>& a) { return curarray_push(&a); };
    const auto pull = [](curarray<int>& a) { return curarray_pull(&a); };
    EXPECT_EQ(failing_calls({Fault::memcpy, setup, push, [](int) { return std::string("curarray_push cuda error:"); },
                             nothing_to_repair}),
              2);
    EXPECT_EQ(failing_calls({Fault::memcpy, setup, pull, [](int) { return std::string("dbg2"); }, nothing_to_repair}),
              1);
    EXPECT_EQ(failing_calls({Fault::malloc, setup, push, [](int) { return std::string(); }, nothing_to_repair}), 0);
}

// ---- the self-test ----------------------------------------------------------

std::vector<std::string> size_lines(const std::vector<int>& sizes)
{
    std::vector<std::string> out;
    for (std::size_t j = 0; j < sizes.size(); ++j)
        out.push_back("array[" + std::to_string(j) + "], size " + std::to_string(sizes[j]));
    return out;
}

TEST(CurarraySelftest, PrintsItsElevenLines)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    int result = -1;
    const auto lines = lines_of(capture_stdout([&] { result = zozerar::test_tovcurarray1(); }));
    std::vector<std::string> expected = {"test_tovcurarray1:"};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) expected.push_back(l);
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) expected.push_back(l);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(result, 0);
}

// What the self-test prints when it gets no mirror: the caller errors of
// every transfer, and the sizes it set on the host.
std::vector<std::string> selftest_without_mirror(const std::string& first_error)
{
    const std::string push = "curarray_push error: the array has no device mirror";
    const std::string pull = "curarray_pull error: the array has no device mirror";
    std::vector<std::string> out = {"test_tovcurarray1:", first_error, push, pull};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) out.push_back(l);
    out.insert(out.end(), {push, pull, pull});
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) out.push_back(l);
    return out;
}

TEST(CurarraySelftest, CarriesOnWhenTheMirrorCannotBeMade)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    LeakCheck leaks;
    hostrt::fail_malloc(1);
    const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
    EXPECT_EQ(lines, selftest_without_mirror("debug error trap 1: out of memory"));
}

// Whichever allocation of the self-test fails, its kernel is launched only
// after the push before it succeeded, and nothing is left allocated. The
// launch itself is refused, so its check reports every launch made. (Failed
// copies of a push are swept by the push's own test; a failed copy in the
// destruction leaves GPU tables that no sweep could release.)
TEST(CurarraySelftest, LaunchesItsKernelOnlyAfterASuccessfulPush)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    const std::string launched = "debug: error trap kf1 :invalid configuration argument";
    std::vector<std::string> clean = {"test_tovcurarray1:"};
    for (const auto& l : size_lines({5, 5, 5, 5, 5})) clean.push_back(l);
    clean.push_back(launched);
    for (const auto& l : size_lines({0, 1, 2, 3, 4})) clean.push_back(l);
    const auto starts = [](const char* prefix) {
        return [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    };

    int k = 1;
    for (; k <= 1000 && !testing::Test::HasFailure(); ++k) {
        SCOPED_TRACE("cudaMalloc " + std::to_string(k));
        LeakCheck leaks;
        hostrt::fail_malloc(k);
        hostrt::fail_launch(1, cudaErrorInvalidConfiguration);
        const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
        hostrt::clear_faults();
        if (lines == clean) break;  // the self-test makes fewer than k allocations

        // The second push, its pull and the kernel come between the two
        // groups of size lines.
        const auto first_group = std::find_if(lines.begin(), lines.end(), starts("array[4], size "));
        ASSERT_NE(first_group, lines.end());
        const auto second_group = std::find_if(first_group, lines.end(), starts("array[0], size "));
        ASSERT_NE(second_group, lines.end());
        const bool push_failed = std::any_of(first_group, second_group, starts("curarray_push"));
        const bool kernel_launched = std::find(first_group, second_group, launched) != second_group;
        EXPECT_EQ(kernel_launched, !push_failed);
    }
    EXPECT_GT(k, 1);
    EXPECT_LT(k, 1000) << "the self-test never stopped failing";
}

// Without a usable GPU the host side still works, the transfers report and
// nothing crashes (on the host backend: a machine with no devices).
TEST(CurarrayWithoutGpu, TheHostSideWorksAndTheTransfersReport)
{
    LeakCheck leaks;
    if (rezirave2_test::host_backend()) {
        hostrt::set_device_count(0);
    } else {
        REZIRAVE2_REQUIRE_NO_GPU();
    }
    {
        curarray<int> a;
        fill(a, kMixed);
        EXPECT_EQ(curarray_device_new(&a), 1);
        EXPECT_EQ(a.devptr, nullptr);
        EXPECT_NE(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(capture_stdout([&] {
                      EXPECT_EQ(curarray_push(&a), -2);
                      EXPECT_EQ(curarray_pull(&a), -2);
                  }),
                  "curarray_push error: the array has no device mirror\n"
                  "curarray_pull error: the array has no device mirror\n");
        EXPECT_EQ(host_contents(a), kMixed);
    }
    const auto lines = lines_of(capture_stdout([] { zozerar::test_tovcurarray1(); }));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "test_tovcurarray1:");
    EXPECT_EQ(lines[1].rfind("debug error trap 1: ", 0), 0u) << lines[1];
    if (rezirave2_test::host_backend()) {
        EXPECT_EQ(lines, selftest_without_mirror("debug error trap 1: invalid device ordinal"));
    }
}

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
            zozerar::launch(bump_kf<T>, dim3(static_cast<unsigned>(pick(1, 4))), dim3(static_cast<unsigned>(pick(1, 8))),
                            a->devptr, step);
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
