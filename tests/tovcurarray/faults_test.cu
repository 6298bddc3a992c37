// curarray: injected runtime failures, on the GPU and on the host heap.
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
#include <atomic>
#include <new>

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

using namespace curarray_test;

// ---- injected runtime failures ----------------------------------------------

enum class Fault { malloc, memcpy };

struct FaultRun {
    Fault kind;
    std::function<void(curarray<int>&)> setup;         // the fixture, mirrored on device 1 or not
    std::function<int(curarray<int>&)> op;             // the operation, run with the caller on device 0
    std::function<std::string(int k)> line;            // what it prints when the k-th call fails
    std::function<void(curarray<int>&, int k)> after;  // checks once the fault is over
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
        if (run.kind == Fault::malloc)
            hostrt::fail_malloc(k);
        else
            hostrt::fail_memcpy(k);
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

}  // namespace
