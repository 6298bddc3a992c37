// Pinned, mapped and registered host memory, and what a pointer is. Under
// unified addressing every pinned or registered byte is mapped for every
// device at its host address, so the device pointer of host memory is the
// host pointer itself.
#include "machine.hpp"

#include <unistd.h>

using namespace zozerar::hostrt_detail;

namespace {

constexpr unsigned int host_alloc_flags = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
constexpr unsigned int host_register_flags =
    cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;

// The pinned block or registered range that holds the byte at p, or null.
const allocation* host_block_holding(const machine_state& m, const void* p)
{
    if (const allocation* a = block_holding(m.blocks(memory_kind::pinned), p, 0)) return a;
    return block_holding(m.registered, p, 0);
}

// True when some entry of `table` overlaps [first, last).
bool overlaps(const allocation_table& table, std::uintptr_t first, std::uintptr_t last, std::size_t granule)
{
    for (const auto& entry : table) {
        const std::uintptr_t start = entry.first / granule * granule;
        const std::uintptr_t end = (entry.first + entry.second.size + granule - 1) / granule * granule;
        if (start < last && first < end) return true;
    }
    return false;
}

}  // namespace

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags)
{
    if ((flags & ~host_alloc_flags) != 0) return record(cudaErrorInvalidValue);
    return allocate(memory_kind::pinned, pHost, size, flags);
}

cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost)
{
    if (pFlags == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    const allocation* a = host_block_holding(m, pHost);
    if (a == nullptr) return record(cudaErrorInvalidValue);
    *pFlags = a->flags;
    return cudaSuccess;
}

// A GPU pins whole pages, so two registrations that share a page overlap.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags)
{
    if (ptr == nullptr || size == 0 || (flags & ~host_register_flags) != 0) return record(cudaErrorInvalidValue);
    const auto first = reinterpret_cast<std::uintptr_t>(ptr);
    if (size > UINTPTR_MAX - first) return record(cudaErrorInvalidValue);
    const std::uintptr_t last = first + size;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (current_context(m) == nullptr) return record(cudaErrorInvalidDevice);
    if (overlaps(m.blocks(memory_kind::device), first, last, 1)) return record(cudaErrorInvalidValue);
    const std::uintptr_t first_page = first / page * page;
    const std::uintptr_t last_page = (last + page - 1) / page * page;
    if (overlaps(m.registered, first_page, last_page, page) ||
        overlaps(m.blocks(memory_kind::pinned), first, last, 1)) {
        return record(cudaErrorHostMemoryAlreadyRegistered);
    }
    m.registered.emplace(first, allocation{size, current_device, flags});
    return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (m.registered.erase(reinterpret_cast<std::uintptr_t>(ptr)) == 0) {
        return record(cudaErrorHostMemoryNotRegistered);
    }
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags)
{
    if (pDevice == nullptr || flags != 0) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (host_block_holding(m, pHost) == nullptr) return record(cudaErrorInvalidValue);
    *pDevice = pHost;
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr)
{
    if (attributes == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    void* const p = const_cast<void*>(ptr);
    cudaPointerAttributes found{cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, p};
    if (points_to_device(m, ptr)) {
        const auto addr = reinterpret_cast<std::uintptr_t>(ptr);
        const allocation& a = std::prev(m.blocks(memory_kind::device).upper_bound(addr))->second;
        found = a.managed ? cudaPointerAttributes{cudaMemoryTypeManaged, a.device, p, p}
                          : cudaPointerAttributes{cudaMemoryTypeDevice, a.device, p, nullptr};
    } else if (const allocation* a = host_block_holding(m, ptr)) {
        found = cudaPointerAttributes{cudaMemoryTypeHost, a->device, p, p};
    }
    *attributes = found;
    return cudaSuccess;
}
