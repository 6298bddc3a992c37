// The host runtime's memory calls beyond cudaMalloc: the flags and errors of
// pinned, registered and managed memory, what a pointer is, the memory a
// device reports, the bounds of pitched copies and sets and of symbol copies,
// and the counts of the test controls around each.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <cuda_profiler_api.h>

#include <cstdint>
#include <vector>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

struct FlagCase {
    unsigned int flags;
    cudaError_t expected;
};

TEST(HostPinned, HostAllocTakesItsFlagsAndGivesThemBack)
{
    LeakCheck leaks;
    const FlagCase cases[] = {
        {cudaHostAllocDefault, cudaSuccess},
        {cudaHostAllocPortable, cudaSuccess},
        {cudaHostAllocMapped, cudaSuccess},
        {cudaHostAllocWriteCombined, cudaSuccess},
        {0x7, cudaSuccess},
        {0x8, cudaErrorInvalidValue},
        {0x10 | cudaHostAllocMapped, cudaErrorInvalidValue},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.flags);
        char* p = nullptr;
        EXPECT_EQ(cudaHostAlloc(&p, 64, c.flags), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        EXPECT_EQ(hostrt::live_pinned_allocations(), c.expected == cudaSuccess ? 1u : 0u);
        if (p == nullptr) continue;
        unsigned int flags = 99;
        EXPECT_EQ(cudaHostGetFlags(&flags, p + 63), cudaSuccess) << "inside the block";
        EXPECT_EQ(flags, c.flags);
        void* device = nullptr;
        EXPECT_EQ(cudaHostGetDevicePointer(&device, p + 8, 0), cudaSuccess);
        EXPECT_EQ(device, p + 8);
        EXPECT_EQ(cudaFreeHost(p), cudaSuccess);
    }
    EXPECT_EQ(hostrt::live_allocations(), 0u) << "pinned memory is not device memory";
}

TEST(HostRegistered, RegistrationsAreCheckedAndCounted)
{
    LeakCheck leaks;
    std::vector<char> memory(3 * 4096);
    char* page = memory.data() + (4096 - reinterpret_cast<std::uintptr_t>(memory.data()) % 4096);
    for (const FlagCase& c : std::vector<FlagCase>{{cudaHostRegisterDefault, cudaSuccess},
                                                   {cudaHostRegisterPortable | cudaHostRegisterMapped, cudaSuccess},
                                                   {cudaHostRegisterIoMemory, cudaSuccess},
                                                   {cudaHostRegisterReadOnly, cudaSuccess},
                                                   {0x10, cudaErrorInvalidValue}}) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(cudaHostRegister(page, 100, c.flags), c.expected);
        cudaGetLastError();
        if (c.expected != cudaSuccess) continue;
        unsigned int flags = 99;
        EXPECT_EQ(cudaHostGetFlags(&flags, page + 99), cudaSuccess);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(cudaHostUnregister(page), cudaSuccess);
    }
    ASSERT_EQ(cudaHostRegister(page, 100, 0), cudaSuccess);
    EXPECT_EQ(hostrt::live_host_registrations(), 1u);
    char* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 16), cudaSuccess);
    DeviceBuffer<char> device(std::vector<char>(16, 0));
    int on_stack = 0;
    void* out = nullptr;
    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } cases[] = {
        {"twice", cudaHostRegister(page, 100, 0), cudaErrorHostMemoryAlreadyRegistered},
        {"overlapping", cudaHostRegister(page + 50, 100, 0), cudaErrorHostMemoryAlreadyRegistered},
        {"on the same page", cudaHostRegister(page + 200, 8, 0), cudaErrorHostMemoryAlreadyRegistered},
        {"a pinned block", cudaHostRegister(pinned, 16, 0), cudaErrorHostMemoryAlreadyRegistered},
        {"device memory", cudaHostRegister(device.get(), 16, 0), cudaErrorInvalidValue},
        {"null", cudaHostRegister(nullptr, 16, 0), cudaErrorInvalidValue},
        {"no bytes", cudaHostRegister(page + 4096, 0, 0), cudaErrorInvalidValue},
        {"unregister inside", cudaHostUnregister(page + 1), cudaErrorHostMemoryNotRegistered},
        {"unregister unknown", cudaHostUnregister(&on_stack), cudaErrorHostMemoryNotRegistered},
        {"unregister pinned", cudaHostUnregister(pinned), cudaErrorHostMemoryNotRegistered},
        {"device pointer of plain memory", cudaHostGetDevicePointer(&out, &on_stack, 0), cudaErrorInvalidValue},
        {"device pointer of device memory", cudaHostGetDevicePointer(&out, device.get(), 0), cudaErrorInvalidValue},
        {"device pointer with flags", cudaHostGetDevicePointer(&out, page, 1), cudaErrorInvalidValue},
        {"flags of plain memory", cudaHostGetFlags(reinterpret_cast<unsigned int*>(&on_stack), &on_stack),
         cudaErrorInvalidValue},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorHostMemoryAlreadyRegistered),
                 "part or all of the requested memory range is already mapped");
    EXPECT_EQ(hostrt::live_host_registrations(), 1u);
    EXPECT_EQ(cudaHostRegister(page + 4096, 8, 0), cudaSuccess) << "the next page";
    EXPECT_EQ(cudaHostUnregister(page + 4096), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(page), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(page), cudaErrorHostMemoryNotRegistered) << "twice";
    cudaGetLastError();
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(HostManaged, ManagedMemoryIsCheckedAndCountedAsDeviceMemory)
{
    LeakCheck leaks;
    const FlagCase cases[] = {
        {cudaMemAttachGlobal, cudaSuccess},           {cudaMemAttachHost, cudaSuccess}, {0, cudaErrorInvalidValue},
        {cudaMemAttachSingle, cudaErrorInvalidValue}, {0x3, cudaErrorInvalidValue},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.flags);
        int* p = nullptr;
        EXPECT_EQ(cudaMallocManaged(&p, 100, c.flags), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        EXPECT_EQ(hostrt::live_allocations(), c.expected == cudaSuccess ? 1u : 0u);
        EXPECT_EQ(hostrt::live_bytes(), c.expected == cudaSuccess ? 100u : 0u);
        EXPECT_EQ(cudaFree(p), cudaSuccess);
    }
    void* p = nullptr;
    EXPECT_EQ(cudaMallocManaged(&p, 0), cudaErrorInvalidValue) << "0 bytes";
    hostrt::set_device_memory_limit(0, 64);
    EXPECT_EQ(cudaMallocManaged(&p, 65), cudaErrorMemoryAllocation) << "held to the device's cap";
    hostrt::clear_device_memory_limits();
    hostrt::fail_malloc(1);
    EXPECT_EQ(cudaMallocManaged(&p, 8), cudaErrorMemoryAllocation) << "failed by the injected fault";
    EXPECT_EQ(p, nullptr);
    cudaGetLastError();

    char* managed = nullptr;
    ASSERT_EQ(cudaMallocManaged(&managed, 256), cudaSuccess);
    DeviceBuffer<char> device(std::vector<char>(16, 0));
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } hints[] = {
        {"prefetch to the device", cudaMemPrefetchAsync(managed, 256, 0), cudaSuccess},
        {"prefetch to the host", cudaMemPrefetchAsync(managed + 8, 8, cudaCpuDeviceId), cudaSuccess},
        {"prefetch past the end", cudaMemPrefetchAsync(managed, 257, 0), cudaErrorInvalidValue},
        {"prefetch of device memory", cudaMemPrefetchAsync(device.get(), 16, 0), cudaErrorInvalidValue},
        {"prefetch of nothing", cudaMemPrefetchAsync(managed, 0, 0), cudaErrorInvalidValue},
        {"prefetch to no device", cudaMemPrefetchAsync(managed, 8, 1), cudaErrorInvalidDevice},
        {"prefetch on a destroyed stream", cudaMemPrefetchAsync(managed, 8, 0, gone), cudaErrorInvalidResourceHandle},
        {"advise read mostly", cudaMemAdvise(managed, 256, cudaMemAdviseSetReadMostly, 0), cudaSuccess},
        {"advise accessed by the host", cudaMemAdvise(managed, 16, cudaMemAdviseSetAccessedBy, cudaCpuDeviceId),
         cudaSuccess},
        {"advise outside the kinds", cudaMemAdvise(managed, 16, static_cast<cudaMemoryAdvise>(7), 0),
         cudaErrorInvalidValue},
        {"advise device memory", cudaMemAdvise(device.get(), 16, cudaMemAdviseSetReadMostly, 0), cudaErrorInvalidValue},
        {"advise for no device", cudaMemAdvise(managed, 16, cudaMemAdviseSetPreferredLocation, -3),
         cudaErrorInvalidDevice},
    };
    for (const Case& c : hints) EXPECT_EQ(c.got, c.expected) << c.name;
    cudaGetLastError();
    EXPECT_EQ(cudaFreeHost(managed), cudaErrorInvalidValue) << "managed memory is freed by cudaFree";
    cudaGetLastError();
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
}

TEST(HostPointers, AttributesTellEachKindOfMemory)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    char* device = nullptr;
    char* managed = nullptr;
    char* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, 16), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 16), cudaSuccess);
    std::vector<char> registered(16);
    ASSERT_EQ(cudaHostRegister(registered.data(), 16, 0), cudaSuccess);
    int plain = 0;
    void* const p_plain = &plain;
    const struct Case {
        const char* name;
        const void* ptr;
        cudaMemoryType type;
        int device;
        const void* device_pointer;
        const void* host_pointer;
    } cases[] = {
        {"device", device + 4, cudaMemoryTypeDevice, 1, device + 4, nullptr},
        {"managed", managed, cudaMemoryTypeManaged, 1, managed, managed},
        {"pinned", pinned + 15, cudaMemoryTypeHost, 1, pinned + 15, pinned + 15},
        {"registered", registered.data(), cudaMemoryTypeHost, 1, registered.data(), registered.data()},
        {"plain host memory", p_plain, cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, p_plain},
        {"null", nullptr, cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cudaPointerAttributes a{};
        ASSERT_EQ(cudaPointerGetAttributes(&a, c.ptr), cudaSuccess);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.device, c.device);
        EXPECT_EQ(a.devicePointer, c.device_pointer);
        EXPECT_EQ(a.hostPointer, c.host_pointer);
    }
    EXPECT_EQ(cudaPointerGetAttributes(nullptr, device), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST(HostMemoryInfo, FreeIsTheTotalLessTheLiveBytes)
{
    LeakCheck leaks;
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_GT(total, 0u) << "the machine's memory";
    EXPECT_LE(free, total);
    hostrt::set_device_memory_limit(0, 10000);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&b, 500), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, 10000u);
    EXPECT_EQ(free, 8500u);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemGetInfo(&free, nullptr), cudaErrorInvalidValue);
    hostrt::set_device_count(0);
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaErrorInvalidDevice);
    hostrt::set_device_count(1);
    cudaGetLastError();
    cudaFree(a);
    cudaFree(b);
}

TEST(HostPitched, PitchesAreRoundedAndCounted)
{
    LeakCheck leaks;
    const struct Case {
        std::size_t width, height, pitch;
    } cases[] = {{1, 1, 512}, {512, 3, 512}, {513, 2, 1024}, {100, 0, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        void* p = nullptr;
        std::size_t pitch = 0;
        ASSERT_EQ(cudaMallocPitch(&p, &pitch, c.width, c.height), cudaSuccess);
        EXPECT_EQ(pitch, c.pitch);
        EXPECT_EQ(hostrt::live_bytes(), c.pitch * c.height);
        EXPECT_EQ(p == nullptr, c.height == 0);
        EXPECT_EQ(cudaFree(p), cudaSuccess);
    }
    void* p = nullptr;
    std::size_t pitch = 0;
    EXPECT_EQ(cudaMallocPitch(&p, nullptr, 8, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(&p, &pitch, SIZE_MAX / 2, 4), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    cudaGetLastError();
}

// Every refused 2-D copy or set returns its code and changes nothing.
TEST(HostPitched, RefusedCopiesAndSetsChangeNothing)
{
    LeakCheck leaks;
    char* image = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&image, &pitch, 16, 4), cudaSuccess);
    ASSERT_EQ(pitch, 512u);
    const std::vector<char> device_bytes(pitch * 4, 'd');
    ASSERT_EQ(cudaMemcpy(image, device_bytes.data(), device_bytes.size(), cudaMemcpyHostToDevice), cudaSuccess);
    std::vector<char> host(64 * 4, 'h');
    char* h = host.data();
    const auto outside_the_kinds = static_cast<cudaMemcpyKind>(9);
    const std::size_t too_wide = std::size_t{1} << 31;
    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } cases[] = {
        {"width beyond the destination pitch", cudaMemcpy2D(image, 8, h, 64, 16, 4, cudaMemcpyHostToDevice),
         cudaErrorInvalidPitchValue},
        {"width beyond the source pitch", cudaMemcpy2D(h, 64, image, 8, 16, 4, cudaMemcpyDeviceToHost),
         cudaErrorInvalidPitchValue},
        {"a pitch of 2^31", cudaMemcpy2D(h, 64, image, too_wide, 16, 1, cudaMemcpyDeviceToHost),
         cudaErrorInvalidPitchValue},
        {"a kind outside cudaMemcpyKind", cudaMemcpy2D(image, pitch, h, 64, 16, 4, outside_the_kinds),
         cudaErrorInvalidMemcpyDirection},
        {"the last row past the end", cudaMemcpy2D(image + pitch + 497, pitch, h, 64, 16, 3, cudaMemcpyHostToDevice),
         cudaErrorInvalidValue},
        {"one row too many", cudaMemcpy2D(image, pitch, h, 50, 16, 5, cudaMemcpyHostToDevice), cudaErrorInvalidValue},
        {"host rows of another pitch", cudaMemcpy2DAsync(h, 64, image, pitch, 16, 4, cudaMemcpyDeviceToHost),
         cudaSuccess},
        {"a host side in device memory", cudaMemcpy2D(h, 64, image, pitch, 16, 4, cudaMemcpyHostToHost),
         cudaErrorInvalidValue},
        {"a null host side", cudaMemcpy2D(image, pitch, nullptr, 64, 16, 4, cudaMemcpyHostToDevice),
         cudaErrorInvalidValue},
        {"on no stream",
         cudaMemcpy2DAsync(image, pitch, h, 64, 16, 4, cudaMemcpyHostToDevice, reinterpret_cast<cudaStream_t>(h)),
         cudaErrorInvalidResourceHandle},
        {"set wider than its pitch", cudaMemset2D(image, 8, 0, 16, 2), cudaErrorInvalidValue},
        {"set past the end", cudaMemset2D(image + pitch, pitch, 0, 16, 4), cudaErrorInvalidValue},
        {"set of host memory", cudaMemset2D(h, 64, 0, 16, 2), cudaErrorInvalidValue},
        {"set on no stream", cudaMemset2DAsync(image, pitch, 0, 16, 2, reinterpret_cast<cudaStream_t>(h)),
         cudaErrorInvalidResourceHandle},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    cudaGetLastError();
    std::vector<char> back(device_bytes.size());
    ASSERT_EQ(cudaMemcpy(back.data(), image, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, device_bytes) << "a refused copy or set changed device memory";
    // The one accepted case above copied the image's rows out, and nothing else.
    for (std::size_t i = 0; i < host.size(); ++i) EXPECT_EQ(host[i], i % 64 < 16 ? 'd' : 'h') << i;

    // Nothing to copy or set, and a single row's pitch is not used by a set.
    EXPECT_EQ(cudaMemcpy2D(image, pitch, h, 64, 0, 4, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(image, pitch, h, 64, 16, 0, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemset2D(image, 1, 'z', 16, 1), cudaSuccess);
    EXPECT_EQ(cudaFree(image), cudaSuccess);
}

__device__ float table[8];

TEST(HostSymbols, RefusedSymbolCopiesChangeNothing)
{
    LeakCheck leaks;
    const std::vector<float> start(8, 1.0f);
    ASSERT_EQ(cudaMemcpyToSymbol(table, start.data(), sizeof(table)), cudaSuccess);
    std::vector<float> host(8, 2.0f);
    DeviceBuffer<float> device(std::vector<float>(8, 3.0f));
    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } cases[] = {
        {"one byte past the end", cudaMemcpyToSymbol(table, host.data(), sizeof(table), 1), cudaErrorInvalidValue},
        {"an offset past the end", cudaMemcpyToSymbol(table, host.data(), 0, sizeof(table) + 1), cudaErrorInvalidValue},
        {"from, past the end", cudaMemcpyFromSymbol(host.data(), table, 8, 28), cudaErrorInvalidValue},
        {"to, host to host", cudaMemcpyToSymbol(table, host.data(), 4, 0, cudaMemcpyHostToHost),
         cudaErrorInvalidMemcpyDirection},
        {"to, device to host", cudaMemcpyToSymbol(table, host.data(), 4, 0, cudaMemcpyDeviceToHost),
         cudaErrorInvalidMemcpyDirection},
        {"from, host to device", cudaMemcpyFromSymbol(host.data(), table, 4, 0, cudaMemcpyHostToDevice),
         cudaErrorInvalidMemcpyDirection},
        {"device to device from host memory", cudaMemcpyToSymbol(table, host.data(), 4, 0, cudaMemcpyDeviceToDevice),
         cudaErrorInvalidValue},
        {"host to device from device memory", cudaMemcpyToSymbol(table, device.get(), 4), cudaErrorInvalidValue},
        {"from a null source", cudaMemcpyToSymbol(table, nullptr, 4), cudaErrorInvalidValue},
        {"async on no stream",
         cudaMemcpyToSymbolAsync(table, host.data(), 4, 0, cudaMemcpyHostToDevice,
                                 reinterpret_cast<cudaStream_t>(host.data())),
         cudaErrorInvalidResourceHandle},
        {"address into null", cudaGetSymbolAddress(nullptr, table), cudaErrorInvalidValue},
        {"size into null", cudaGetSymbolSize(nullptr, table), cudaErrorInvalidValue},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    cudaGetLastError();
    EXPECT_EQ(std::vector<float>(table, table + 8), start) << "a refused copy changed the symbol";
    EXPECT_EQ(host, std::vector<float>(8, 2.0f)) << "a refused copy changed host memory";

    // Device memory on the other side of a device-to-device copy, both ways.
    EXPECT_EQ(cudaMemcpyToSymbol(table, device.get(), sizeof(table), 0, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpyToSymbol(table, host.data(), 4, 4, cudaMemcpyDefault), cudaSuccess);
    DeviceBuffer<float> back(std::vector<float>(8, 0.0f));
    EXPECT_EQ(cudaMemcpyFromSymbol(back.get(), table, sizeof(table), 0, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(back.to_host(), (std::vector<float>{3.0f, 2.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f}));
}

TEST(HostProfiler, StartAndStopAreTaken)
{
    LeakCheck leaks;
    EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
    EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
}

}  // namespace
