// The runtime's calls on kernels: attributes, settings and occupancy
// (detail/function_api.hpp). Settings are kept per device, by kernel
// address, in the device's context.
#include "device_model.hpp"
#include "launch_bounds.hpp"
#include "machine.hpp"

#include <algorithm>

namespace zozerar {
namespace hostrt_detail {

std::size_t dynamic_shared_limit(const device_settings& s, const void* kernel)
{
    if (kernel == nullptr) return optin_shared_bytes;
    const auto it = s.functions.find(kernel);
    if (it == s.functions.end()) return default_dynamic_shared_bytes;
    return static_cast<std::size_t>(it->second.max_dynamic_shared_bytes);
}

}  // namespace hostrt_detail
}  // namespace zozerar

using namespace zozerar::hostrt_detail;

namespace {

// The kernel's maxThreadsPerBlock: its launch bound, or the device's limit.
int max_threads_of(const void* func)
{
    const unsigned bound = declared_launch_bound(reinterpret_cast<erased_function>(func));
    return bound != 0 ? static_cast<int>(bound) : model_threads_per_block;
}

// Runs use(settings) on the current device's settings for `func` (the
// defaults when none was set; `use` may change them), under the lock: a
// null func is cudaErrorInvalidDeviceFunction, and the device's sticky error
// or cudaErrorInvalidDevice come first.
template <typename Use>
cudaError_t with_function(const void* func, Use use)
{
    if (func == nullptr) return record(cudaErrorInvalidDeviceFunction);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    device_context* c = current_context(m);
    if (c == nullptr) return record(cudaErrorInvalidDevice);
    auto& functions = c->settings.functions;
    const auto it = functions.find(func);
    function_settings settings = it != functions.end() ? it->second : function_settings{};
    const function_settings before = settings;
    const cudaError_t e = use(settings);
    const bool changed = settings.max_dynamic_shared_bytes != before.max_dynamic_shared_bytes ||
                         settings.preferred_carveout != before.preferred_carveout ||
                         settings.cache_config != before.cache_config || settings.shared_config != before.shared_config;
    // Only a kernel something was set on gets an entry.
    if (e == cudaSuccess && changed) functions[func] = settings;
    return record(e);
}

}  // namespace

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func)
{
    if (attr == nullptr) return record(cudaErrorInvalidValue);
    return with_function(func, [attr, func](function_settings& s) {
        cudaFuncAttributes a{};
        a.maxThreadsPerBlock = max_threads_of(func);
        a.ptxVersion = model_major * 10 + model_minor;
        a.binaryVersion = model_major * 10 + model_minor;
        a.maxDynamicSharedSizeBytes = s.max_dynamic_shared_bytes;
        a.preferredShmemCarveout = s.preferred_carveout;
        *attr = a;
        return cudaSuccess;
    });
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value)
{
    return with_function(func, [attr, value](function_settings& s) {
        switch (attr) {
        case cudaFuncAttributeMaxDynamicSharedMemorySize:
            // The kernel's static shared memory, unknown here, counts as 0.
            if (value < 0 || static_cast<std::size_t>(value) > optin_shared_bytes) return cudaErrorInvalidValue;
            s.max_dynamic_shared_bytes = value;
            return cudaSuccess;
        case cudaFuncAttributePreferredSharedMemoryCarveout:
            if (value < cudaSharedmemCarveoutDefault || value > cudaSharedmemCarveoutMaxShared)
                return cudaErrorInvalidValue;
            s.preferred_carveout = value;
            return cudaSuccess;
        default: return cudaErrorInvalidValue;
        }
    });
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig)
{
    return with_function(func, [cacheConfig](function_settings& s) {
        if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
            return cudaErrorInvalidValue;
        s.cache_config = cacheConfig;
        return cudaSuccess;
    });
}

cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config)
{
    return with_function(func, [config](function_settings& s) {
        if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
            return cudaErrorInvalidValue;
        s.shared_config = config;
        return cudaSuccess;
    });
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags)
{
    if (numBlocks == nullptr) return record(cudaErrorInvalidValue);
    if (flags != cudaOccupancyDefault && flags != cudaOccupancyDisableCachingOverride)
        return record(cudaErrorInvalidValue);
    return with_function(func, [=](function_settings& s) {
        if (blockSize <= 0 || blockSize > max_threads_of(func)) return cudaErrorInvalidValue;
        if (dynamicSMemSize > static_cast<std::size_t>(s.max_dynamic_shared_bytes)) {
            *numBlocks = 0;
            return cudaSuccess;
        }
        const int warps_per_block = (blockSize + model_warp_size - 1) / model_warp_size;
        int blocks = std::min(model_threads_per_multiprocessor / model_warp_size / warps_per_block,
                              model_blocks_per_multiprocessor);
        if (dynamicSMemSize > 0) {
            const std::size_t units =
                (dynamicSMemSize + model_shared_granularity - 1) / model_shared_granularity * model_shared_granularity;
            blocks = std::min(blocks, static_cast<int>(model_shared_per_multiprocessor / units));
        }
        *numBlocks = blocks;
        return cudaSuccess;
    });
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize)
{
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, func, blockSize, dynamicSMemSize,
                                                                  cudaOccupancyDefault);
}
