// The host runtime's device model and its calls on devices and kernels: the
// exact figures, every refusal with its code, and what a reset clears.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <cstring>
#include <string>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::LeakCheck;

TEST(HostDeviceModel, PropertiesAreTheModelsFigures)
{
    LeakCheck leaks;
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    const int threads = hostrt::worker_count();
    EXPECT_EQ(std::string(p.name),
              "rezirave2 host runtime (" + std::to_string(threads) + (threads == 1 ? " CPU thread)" : " CPU threads)"));
    const struct {
        const char* name;
        long long value, expected;
    } cases[] = {
        {"major", p.major, 7},
        {"minor", p.minor, 5},
        {"warpSize", p.warpSize, 32},
        {"maxThreadsPerBlock", p.maxThreadsPerBlock, 1024},
        {"maxThreadsDim[0]", p.maxThreadsDim[0], 1024},
        {"maxThreadsDim[1]", p.maxThreadsDim[1], 1024},
        {"maxThreadsDim[2]", p.maxThreadsDim[2], 64},
        {"maxGridSize[0]", p.maxGridSize[0], 2147483647},
        {"maxGridSize[1]", p.maxGridSize[1], 65535},
        {"maxGridSize[2]", p.maxGridSize[2], 65535},
        {"sharedMemPerBlock", static_cast<long long>(p.sharedMemPerBlock), 49152},
        {"sharedMemPerBlockOptin", static_cast<long long>(p.sharedMemPerBlockOptin), 65536},
        {"sharedMemPerMultiprocessor", static_cast<long long>(p.sharedMemPerMultiprocessor), 65536},
        {"maxThreadsPerMultiProcessor", p.maxThreadsPerMultiProcessor, 1024},
        {"maxBlocksPerMultiProcessor", p.maxBlocksPerMultiProcessor, 16},
        {"regsPerBlock", p.regsPerBlock, 65536},
        {"regsPerMultiprocessor", p.regsPerMultiprocessor, 65536},
        {"totalConstMem", static_cast<long long>(p.totalConstMem), 65536},
        {"multiProcessorCount", p.multiProcessorCount, threads},
        {"clockRate", p.clockRate, 1000000},
        {"canMapHostMemory", p.canMapHostMemory, 1},
        {"unifiedAddressing", p.unifiedAddressing, 1},
        {"managedMemory", p.managedMemory, 1},
        {"concurrentKernels", p.concurrentKernels, 1},
        {"computeMode", p.computeMode, cudaComputeModeDefault},
        {"textureAlignment", static_cast<long long>(p.textureAlignment), 0},
        {"l2CacheSize", p.l2CacheSize, 0},
        {"cooperativeLaunch", p.cooperativeLaunch, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_GT(p.totalGlobalMem, 0u) << "the machine's physical memory";
}

// A cap on a device's memory is its totalGlobalMem; each device has a uuid
// and a PCI address of its own.
TEST(HostDeviceModel, EachDeviceHasItsCapAndItsOwnIdentity)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    hostrt::set_device_memory_limit(1, 1 << 20);
    cudaDeviceProp p0{}, p1{};
    ASSERT_EQ(cudaGetDeviceProperties(&p0, 0), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&p1, 1), cudaSuccess);
    EXPECT_EQ(p1.totalGlobalMem, std::size_t{1} << 20);
    EXPECT_GT(p0.totalGlobalMem, p1.totalGlobalMem);
    EXPECT_NE(std::memcmp(p0.uuid.bytes, p1.uuid.bytes, sizeof p0.uuid.bytes), 0);
    char bus0[13], bus1[13];
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus0, sizeof bus0, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus1, sizeof bus1, 1), cudaSuccess);
    EXPECT_STREQ(bus0, "0000:00:00.0");
    EXPECT_STREQ(bus1, "0000:01:00.0");
    int chosen = -1;
    EXPECT_EQ(cudaChooseDevice(&chosen, &p1), cudaSuccess);
    EXPECT_EQ(chosen, 0);
}

TEST(HostDeviceModel, RefusedQueriesNameTheirFault)
{
    LeakCheck leaks;
    hostrt::set_device_count(2);
    cudaDeviceProp p{};
    int value = 0;
    char bus[13];
    const struct {
        const char* call;
        cudaError_t (*run)(cudaDeviceProp&, int&, char*);
        cudaError_t code;
    } cases[] = {
        {"properties of device 2", [](cudaDeviceProp& p, int&, char*) { return cudaGetDeviceProperties(&p, 2); },
         cudaErrorInvalidDevice},
        {"properties of device -1", [](cudaDeviceProp& p, int&, char*) { return cudaGetDeviceProperties(&p, -1); },
         cudaErrorInvalidDevice},
        {"properties into null", [](cudaDeviceProp&, int&, char*) { return cudaGetDeviceProperties(nullptr, 0); },
         cudaErrorInvalidValue},
        {"attribute of device 2",
         [](cudaDeviceProp&, int& v, char*) { return cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 2); },
         cudaErrorInvalidDevice},
        {"attribute into null",
         [](cudaDeviceProp&, int&, char*) { return cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0); },
         cudaErrorInvalidValue},
        {"reserved attribute",
         [](cudaDeviceProp&, int& v, char*) { return cudaDeviceGetAttribute(&v, cudaDevAttrReserved92, 0); },
         cudaErrorInvalidValue},
        {"attribute 44",
         [](cudaDeviceProp&, int& v, char*) { return cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(44), 0); },
         cudaErrorInvalidValue},
        {"attribute past the last",
         [](cudaDeviceProp&, int& v, char*) { return cudaDeviceGetAttribute(&v, cudaDevAttrMax, 0); },
         cudaErrorInvalidValue},
        {"PCI address of device 2", [](cudaDeviceProp&, int&, char* b) { return cudaDeviceGetPCIBusId(b, 13, 2); },
         cudaErrorInvalidDevice},
        {"PCI address too short", [](cudaDeviceProp&, int&, char* b) { return cudaDeviceGetPCIBusId(b, 12, 0); },
         cudaErrorInvalidValue},
        {"PCI address into null", [](cudaDeviceProp&, int&, char*) { return cudaDeviceGetPCIBusId(nullptr, 13, 0); },
         cudaErrorInvalidValue},
        {"choose into null", [](cudaDeviceProp& p, int&, char*) { return cudaChooseDevice(nullptr, &p); },
         cudaErrorInvalidValue},
        {"versions into null", [](cudaDeviceProp&, int&, char*) { return cudaRuntimeGetVersion(nullptr); },
         cudaErrorInvalidValue},
    };
    for (const auto& c : cases) {
        value = -7;
        EXPECT_EQ(c.run(p, value, bus), c.code) << c.call;
        EXPECT_EQ(cudaGetLastError(), c.code) << c.call;
        EXPECT_EQ(value, -7) << c.call << ": an output written by a refused call";
    }
    hostrt::set_device_count(0);
    int chosen = -1;
    EXPECT_EQ(cudaChooseDevice(&chosen, &p), cudaErrorNoDevice);
    cudaGetLastError();
}

TEST(HostDeviceModel, VersionsAreTwelveZero)
{
    int driver = 0, runtime = 0;
    EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
    EXPECT_EQ(driver, 12000);
    EXPECT_EQ(runtime, 12000);
}

TEST(HostErrorNames, EveryCodeHasANameAndATextAndNothingElseHas)
{
    int named = 0;
    for (int v = -1; v <= 10001; ++v) {
        const auto code = static_cast<cudaError_t>(v);
        const std::string name = cudaGetErrorName(code), text = cudaGetErrorString(code);
        SCOPED_TRACE(v);
        EXPECT_EQ(name == "unrecognized error code", text == "unrecognized error code");
        if (name == "unrecognized error code") continue;
        ++named;
        EXPECT_EQ(name.rfind("cuda", 0), 0u) << name;
        EXPECT_FALSE(text.empty());
    }
    EXPECT_GT(named, 100);
    const struct {
        cudaError_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
        {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
        {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
        {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
         "part or all of the requested memory range is already mapped"},
        {cudaErrorCdpVersionMismatch, "cudaErrorCdpVersionMismatch",
         "unsupported interaction between different versions of CUDA Dynamic Parallelism"},
        {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
        EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
    }
}

TEST(HostDeviceSettings, FlagsAreCheckedRecordedAndClearedByAReset)
{
    LeakCheck leaks;
    const struct {
        unsigned int flags;
        cudaError_t code;
    } cases[] = {
        {cudaDeviceScheduleAuto, cudaSuccess},
        {cudaDeviceScheduleSpin, cudaSuccess},
        {cudaDeviceScheduleYield | cudaDeviceLmemResizeToMax, cudaSuccess},
        {cudaDeviceScheduleBlockingSync | cudaDeviceMapHost, cudaSuccess},
        {cudaDeviceScheduleSpin | cudaDeviceScheduleYield, cudaErrorInvalidValue},
        {cudaDeviceScheduleMask, cudaErrorInvalidValue},
        {0x20, cudaErrorInvalidValue},
        {0x80000000u, cudaErrorInvalidValue},
    };
    unsigned int last = cudaDeviceScheduleAuto;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(cudaSetDeviceFlags(c.flags), c.code);
        EXPECT_EQ(cudaGetLastError(), c.code);
        if (c.code == cudaSuccess) last = c.flags;
        unsigned int read = 0;
        ASSERT_EQ(cudaGetDeviceFlags(&read), cudaSuccess);
        EXPECT_EQ(read, last | cudaDeviceMapHost);
    }
    EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    unsigned int read = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&read), cudaSuccess);
    EXPECT_EQ(read, static_cast<unsigned int>(cudaDeviceMapHost));
}

TEST(HostDeviceSettings, LimitsReadBackWhereTheHostHasThem)
{
    LeakCheck leaks;
    const struct {
        cudaLimit limit;
        std::size_t initial;  // 0: refused
    } cases[] = {
        {cudaLimitPrintfFifoSize, std::size_t{1} << 20},
        {cudaLimitMallocHeapSize, std::size_t{8} << 20},
        {cudaLimitDevRuntimeSyncDepth, 0},
        {cudaLimitDevRuntimePendingLaunchCount, 0},
        {cudaLimitMaxL2FetchGranularity, 0},
        {cudaLimitPersistingL2CacheSize, 0},
        {static_cast<cudaLimit>(7), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.limit));
        std::size_t value = 99;
        const cudaError_t expected = c.initial != 0 ? cudaSuccess : cudaErrorUnsupportedLimit;
        EXPECT_EQ(cudaDeviceGetLimit(&value, c.limit), expected);
        EXPECT_EQ(cudaDeviceSetLimit(c.limit, 12345), expected);
        EXPECT_EQ(cudaGetLastError(), expected);
        if (c.initial == 0) {
            EXPECT_EQ(value, 99u) << "a refused read writes nothing";
            continue;
        }
        EXPECT_EQ(value, c.initial);
        ASSERT_EQ(cudaDeviceGetLimit(&value, c.limit), cudaSuccess);
        EXPECT_EQ(value, 12345u);
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        ASSERT_EQ(cudaDeviceGetLimit(&value, c.limit), cudaSuccess);
        EXPECT_EQ(value, c.initial) << "after a reset";
    }
}

TEST(HostDeviceSettings, CacheAndBankPreferencesAreRecorded)
{
    LeakCheck leaks;
    EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferShared), cudaSuccess);
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeEightByte), cudaSuccess);
    cudaFuncCache cache = cudaFuncCachePreferNone;
    cudaSharedMemConfig banks = cudaSharedMemBankSizeDefault;
    ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetSharedMemConfig(&banks), cudaSuccess);
    EXPECT_EQ(cache, cudaFuncCachePreferShared);
    EXPECT_EQ(banks, cudaSharedMemBankSizeEightByte);
    EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(-1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetCacheConfig(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
    EXPECT_EQ(cache, cudaFuncCachePreferShared) << "a refused setting changes nothing";
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetCacheConfig(&cache), cudaSuccess);
    EXPECT_EQ(cache, cudaFuncCachePreferNone);
}

}  // namespace
