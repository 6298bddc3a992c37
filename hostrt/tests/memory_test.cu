// The host stand-in's memory: alignment, counts, bounds of copies, the
// memory cap and overruns; the injected faults.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/accepted_copies.hpp"
#include "support/refused_copies.hpp"
#include "support/runtime_test_support.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

#include "sanitizers.hpp"  // the runtime's own: REZIRAVE2_ASAN
#if defined(REZIRAVE2_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

TEST(HostMemory, AllocationsAreAlignedAndCounted)
{
    LeakCheck leaks;
    const std::size_t before = hostrt::live_allocations();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 3), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 1000), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 256, 0u);
    EXPECT_EQ(hostrt::live_allocations(), before + 2);
    EXPECT_EQ(hostrt::live_bytes(), 1003u);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(hostrt::live_allocations(), before);
}

TEST(HostMemory, FreeAcceptsNullAndRejectsUnknownPointers)
{
    LeakCheck leaks;
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    int host_value = 0;
    EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    char* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(p + 8), cudaErrorInvalidValue) << "only the base address frees";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue) << "double free";
    cudaGetLastError();
}

TEST(HostMemory, ZeroBytesGiveANullPointer)
{
    LeakCheck leaks;
    void* p = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 8), cudaErrorInvalidValue);
    cudaGetLastError();
}

// Every kind of copy between host memory, pinned blocks and device memory,
// and cudaMemcpyDefault between any two, which tells them apart by pointer.
TEST(HostMemory, CopiesOfEveryKindMoveTheirBytes)
{
    LeakCheck leaks;
    rezirave2_test::expect_accepted_copies_move_their_bytes({"cudaMemcpy", cudaMemcpy});
}

TEST(HostMemory, CopiesOutsideOneLiveAllocationFailAndCopyNothing)
{
    LeakCheck leaks;
    rezirave2_test::expect_refused_copies_copy_nothing({"cudaMemcpy", cudaMemcpy});
    char* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, 16), cudaSuccess);
    cudaFree(freed);
    std::vector<char> back(16, 0);
    EXPECT_EQ(cudaMemcpy(back.data(), freed, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue) << "freed block";
    cudaGetLastError();
}

TEST(HostMemory, DeviceMemoryCapGivesOutOfMemory)
{
    LeakCheck leaks;
    hostrt::set_device_memory_limit(0, 1000);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");
    cudaFree(a);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess) << "freed bytes count again";
    cudaFree(b);
}

// Device memory and pinned blocks share one allocation path; neither kind is
// freed as the other, and only device memory is capped, counted in bytes and
// failed by the injected malloc fault.
TEST(HostMemory, PinnedAndDeviceBlocksAreKeptApart)
{
    LeakCheck leaks;
    hostrt::set_device_memory_limit(0, 100);
    hostrt::fail_malloc(1);
    char* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 200), cudaSuccess) << "past the device's cap, and the fault is not its";
    char* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, 8), cudaErrorMemoryAllocation) << "the injected fault waited for cudaMalloc";
    ASSERT_EQ(cudaMalloc(&device, 8), cudaSuccess);
    EXPECT_EQ(hostrt::live_allocations(), 1u);
    EXPECT_EQ(hostrt::live_pinned_allocations(), 1u);
    EXPECT_EQ(hostrt::live_bytes(), 8u);
    EXPECT_EQ(hostrt::device_of(pinned), -1);
    EXPECT_EQ(hostrt::device_of(device), 0);

    // A pinned block is mapped for the device at its host address, as under
    // unified addressing, so copies and sets take it as device memory, but
    // only its own bytes.
    EXPECT_EQ(cudaMemset(device, 7, 8), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(pinned, device, 8, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(pinned[7], 7);
    EXPECT_EQ(cudaMemset(pinned, 0, 200), cudaSuccess);
    EXPECT_EQ(cudaMemset(pinned, 0, 201), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(pinned + 196, device, 8, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(device), cudaErrorInvalidValue);
    EXPECT_EQ(hostrt::live_allocations(), 1u) << "a refused free released something";
    EXPECT_EQ(hostrt::live_pinned_allocations(), 1u) << "a refused free released something";
    cudaGetLastError();
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// Allocations are rounded up to 256 bytes; the bytes past the requested size
// must still count as outside the allocation for AddressSanitizer.
TEST(HostMemory, OverrunsIntoTheRoundingAreCaughtUnderAddressSanitizer)
{
#if !defined(REZIRAVE2_ASAN)
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    LeakCheck leaks;
    for (const std::size_t size : {1u, 3u, 12u, 255u, 256u, 257u, 1000u}) {
        SCOPED_TRACE(size);
        char* p = nullptr;
        ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
        EXPECT_EQ(__asan_region_is_poisoned(p, size), nullptr) << "the requested bytes are usable";
        EXPECT_TRUE(__asan_address_is_poisoned(p + size)) << "the first byte past the end";
        EXPECT_EQ(cudaFree(p), cudaSuccess);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            float* f = nullptr;
            cudaMalloc(&f, 3 * sizeof(float));
            static_cast<volatile float*>(f)[3] = 1.0f;
        },
        "use-after-poison");
#endif
}

TEST(HostFaults, TheKthNextCallFails)
{
    LeakCheck leaks;
    hostrt::fail_malloc(3);
    void* p[4] = {};
    EXPECT_EQ(cudaMalloc(&p[0], 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[1], 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[2], 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&p[3], 8), cudaSuccess) << "a fault strikes once";
    for (void* q : p) cudaFree(q);

    char host[8] = {};
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8), cudaSuccess);
    hostrt::fail_memcpy(1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(d, host, 8, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(d, host, 8, cudaMemcpyHostToDevice), cudaSuccess);
    cudaFree(d);
    cudaGetLastError();
}

// Counts how often each emulated thread ran and checks its indices.

}  // namespace
