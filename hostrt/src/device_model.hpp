// The one model of a GPU that every emulated device is (detail/device_api.hpp):
// its properties, and the attributes read from them.
#pragma once

#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <cstddef>

namespace zozerar {
namespace hostrt_detail {

constexpr int model_major = 7, model_minor = 5;
constexpr int model_warp_size = 32;
constexpr int model_threads_per_block = 1024;
constexpr int model_threads_per_multiprocessor = 1024;
constexpr int model_blocks_per_multiprocessor = 16;
constexpr std::size_t model_shared_per_multiprocessor = 64 * 1024;
// Shared memory is given to blocks in units of this many bytes.
constexpr std::size_t model_shared_granularity = 256;

// Every property of `device`, whose memory cap is `memory_cap` (SIZE_MAX:
// none, and the device has the machine's physical memory).
cudaDeviceProp device_properties(int device, std::size_t memory_cap);

// True, with `value` set, when `attr` is an attribute the host knows.
bool device_attribute(const cudaDeviceProp& p, cudaDeviceAttr attr, int& value);

}  // namespace hostrt_detail
}  // namespace zozerar
