// The runtime's calls on devices: properties, attributes, versions, flags
// and cache preferences (detail/device_api.hpp).
#include "device_model.hpp"
#include "machine.hpp"

#include <cstdio>

using namespace zozerar::hostrt_detail;

namespace {

// The properties of `device`, or false when it does not exist. Takes the lock.
bool properties_of(int device, cudaDeviceProp& out)
{
    machine_state& m = machine();
    std::size_t cap = unlimited_memory;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (device < 0 || device >= m.device_count) return false;
        if (static_cast<std::size_t>(device) < m.limits.size()) cap = m.limits[static_cast<std::size_t>(device)];
    }
    out = device_properties(device, cap);
    return true;
}

// Runs change(settings) on the current device's settings, under the lock:
// the device's sticky error, or cudaErrorInvalidDevice when it does not
// exist, instead.
template <typename Change>
cudaError_t with_settings(Change change)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    device_context* c = current_context(m);
    if (c == nullptr) return record(cudaErrorInvalidDevice);
    return record(change(c->settings));
}

constexpr int runtime_version = 12000;

}  // namespace

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device)
{
    if (prop == nullptr) return record(cudaErrorInvalidValue);
    if (!properties_of(device, *prop)) return record(cudaErrorInvalidDevice);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device)
{
    if (value == nullptr) return record(cudaErrorInvalidValue);
    cudaDeviceProp p;
    if (!properties_of(device, p)) return record(cudaErrorInvalidDevice);
    int v = 0;
    if (!device_attribute(p, attr, v)) return record(cudaErrorInvalidValue);
    *value = v;
    return cudaSuccess;
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop)
{
    if (device == nullptr || prop == nullptr) return record(cudaErrorInvalidValue);
    int count = 0;
    if (const cudaError_t e = cudaGetDeviceCount(&count)) return e;
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device)
{
    static constexpr int address_chars = 13;  // "0000:00:00.0" and its terminator
    if (pciBusId == nullptr || len < address_chars) return record(cudaErrorInvalidValue);
    cudaDeviceProp p;
    if (!properties_of(device, p)) return record(cudaErrorInvalidDevice);
    // Buses run to 0xff: an ordinal past it takes the device number too.
    std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", static_cast<unsigned>(p.pciDomainID),
                  static_cast<unsigned>(p.pciBusID) & 0xffu, (static_cast<unsigned>(p.pciBusID) >> 8) & 0x1fu);
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion)
{
    if (driverVersion == nullptr) return record(cudaErrorInvalidValue);
    *driverVersion = runtime_version;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion)
{
    if (runtimeVersion == nullptr) return record(cudaErrorInvalidValue);
    *runtimeVersion = runtime_version;
    return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags)
{
    const unsigned int schedule = flags & cudaDeviceScheduleMask;
    const bool one_schedule = schedule == cudaDeviceScheduleAuto || schedule == cudaDeviceScheduleSpin ||
                              schedule == cudaDeviceScheduleYield || schedule == cudaDeviceScheduleBlockingSync;
    if (!one_schedule || (flags & ~static_cast<unsigned int>(cudaDeviceMask)) != 0)
        return record(cudaErrorInvalidValue);
    return with_settings([flags](device_settings& s) {
        s.flags = flags;
        return cudaSuccess;
    });
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags)
{
    if (flags == nullptr) return record(cudaErrorInvalidValue);
    return with_settings([flags](device_settings& s) {
        *flags = s.flags | cudaDeviceMapHost;
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig)
{
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
        return record(cudaErrorInvalidValue);
    return with_settings([cacheConfig](device_settings& s) {
        s.cache_config = cacheConfig;
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig)
{
    if (pCacheConfig == nullptr) return record(cudaErrorInvalidValue);
    return with_settings([pCacheConfig](device_settings& s) {
        *pCacheConfig = s.cache_config;
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config)
{
    if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
        return record(cudaErrorInvalidValue);
    return with_settings([config](device_settings& s) {
        s.shared_config = config;
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig)
{
    if (pConfig == nullptr) return record(cudaErrorInvalidValue);
    return with_settings([pConfig](device_settings& s) {
        *pConfig = s.shared_config;
        return cudaSuccess;
    });
}
