// cudaDeviceSetLimit and cudaDeviceGetLimit: the current device's limits
// (detail/device_api.hpp).
#include "machine.hpp"
#include "stacks.hpp"

using namespace zozerar::hostrt_detail;

namespace {

// Where the current device keeps `limit`, or null for a limit the host does
// not have.
std::size_t* limit_slot(device_context& c, cudaLimit limit)
{
    switch (limit) {
    case cudaLimitStackSize: return &c.stack_bytes;
    case cudaLimitPrintfFifoSize: return &c.settings.printf_fifo_bytes;
    case cudaLimitMallocHeapSize: return &c.settings.malloc_heap_bytes;
    default: return nullptr;
    }
}

// Runs use(slot) on the current device's slot for `limit`, under the lock.
template <typename Use>
cudaError_t with_limit(cudaLimit limit, Use use)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    device_context* c = current_context(m);
    if (c == nullptr) return record(cudaErrorInvalidDevice);
    std::size_t* slot = limit_slot(*c, limit);
    if (slot == nullptr) return record(cudaErrorUnsupportedLimit);
    return record(use(*slot));
}

}  // namespace

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value)
{
    return with_limit(limit, [limit, value](std::size_t& slot) {
        if (limit != cudaLimitStackSize) {
            slot = value;
            return cudaSuccess;
        }
        const std::size_t bytes = granted_stack_bytes(value);
        if (bytes == 0) return cudaErrorInvalidValue;
        slot = bytes;
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit)
{
    if (pValue == nullptr) return record(cudaErrorInvalidValue);
    return with_limit(limit, [pValue](std::size_t& slot) {
        *pValue = slot;
        return cudaSuccess;
    });
}
