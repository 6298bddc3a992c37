// What a program sets on a device and reads back: its flags, limits, cache
// and shared-memory preferences, and each kernel's attributes. Kept in the
// device's context (machine.hpp), so cudaDeviceReset clears it all.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <cstddef>
#include <map>

namespace zozerar {
namespace hostrt_detail {

// The dynamic shared memory a block may have without an opt-in, and with
// one (cudaFuncAttributeMaxDynamicSharedMemorySize).
constexpr std::size_t default_dynamic_shared_bytes = 48 * 1024;
constexpr std::size_t optin_shared_bytes = 64 * 1024;

// A kernel's attributes as cudaFuncSetAttribute and cudaFuncSetCacheConfig
// left them.
struct function_settings {
    int max_dynamic_shared_bytes = static_cast<int>(default_dynamic_shared_bytes);
    int preferred_carveout = cudaSharedmemCarveoutDefault;
    cudaFuncCache cache_config = cudaFuncCachePreferNone;
    cudaSharedMemConfig shared_config = cudaSharedMemBankSizeDefault;
};

struct device_settings {
    unsigned int flags = cudaDeviceScheduleAuto;
    std::size_t printf_fifo_bytes = std::size_t{1} << 20;
    std::size_t malloc_heap_bytes = std::size_t{8} << 20;
    cudaFuncCache cache_config = cudaFuncCachePreferNone;
    cudaSharedMemConfig shared_config = cudaSharedMemBankSizeDefault;
    // By kernel address; a kernel without an entry has the defaults.
    std::map<const void*, function_settings> functions;
};

// The most dynamic shared memory a launch of `kernel` may ask for: what its
// attribute allows, or the opt-in maximum for a kernel whose address the
// launch does not know (null).
std::size_t dynamic_shared_limit(const device_settings& s, const void* kernel);

}  // namespace hostrt_detail
}  // namespace zozerar
