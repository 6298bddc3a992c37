// cudaMemGetInfo: a device's memory as the host has it, or as the test
// controls cap it.
#include "machine.hpp"

#include <algorithm>
#include <unistd.h>

using namespace zozerar::hostrt_detail;

namespace {

std::size_t host_pages_bytes(int name)
{
    const long pages = sysconf(name);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    const auto p = static_cast<std::size_t>(pages);
    const auto b = static_cast<std::size_t>(page);
    return p > SIZE_MAX / b ? SIZE_MAX : p * b;
}

}  // namespace

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total)
{
    if (free == nullptr || total == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (current_context(m) == nullptr) return record(cudaErrorInvalidDevice);
    const auto device = static_cast<std::size_t>(current_device);
    ensure_device_slots(m, current_device);
    const bool capped = m.limits[device] != unlimited_memory;
    const std::size_t all = capped ? m.limits[device] : host_pages_bytes(_SC_PHYS_PAGES);
    const std::size_t used = m.used[device];
    std::size_t left = all > used ? all - used : 0;
    if (!capped) left = std::min(left, host_pages_bytes(_SC_AVPHYS_PAGES));
    *total = all;
    *free = left;
    return cudaSuccess;
}
