// The emulated machine's state and the queries on it that every unit of the
// host stand-in shares (see machine.hpp).
#include "machine.hpp"

namespace zozerar {
namespace hostrt_detail {

machine_state& machine()
{
    static machine_state m;
    return m;
}

twin_table& twin_registry()
{
    static twin_table r;
    return r;
}

__thread cudaError_t last_error = cudaSuccess;
__thread int current_device = 0;

cudaError_t record(cudaError_t e)
{
    if (e != cudaSuccess) last_error = e;
    return e;
}

void ensure_device_slots(machine_state& m, int device)
{
    if (device >= static_cast<int>(m.limits.size())) {
        m.limits.resize(static_cast<std::size_t>(device) + 1, unlimited_memory);
        m.used.resize(static_cast<std::size_t>(device) + 1, 0);
        m.contexts.resize(static_cast<std::size_t>(device) + 1);
    }
}

bool is_sticky(cudaError_t code)
{
    switch (code) {
    case cudaErrorIllegalAddress:
    case cudaErrorLaunchTimeout:
    case cudaErrorAssert:
    case cudaErrorHardwareStackError:
    case cudaErrorIllegalInstruction:
    case cudaErrorMisalignedAddress:
    case cudaErrorInvalidAddressSpace:
    case cudaErrorInvalidPc:
    case cudaErrorLaunchFailure: return true;
    default: return false;
    }
}

device_context* current_context(machine_state& m)
{
    const int device = current_device;
    if (device < 0 || device >= m.device_count) return nullptr;
    return &m.contexts[static_cast<std::size_t>(device)];
}

// The sticky error of the current device, or success. A synchronising call
// first waits for a faulted kernel, which makes its fault sticky. Caller holds the lock.
cudaError_t context_error(machine_state& m, bool synchronising)
{
    device_context* c = current_context(m);
    if (c == nullptr) return cudaSuccess;
    if (synchronising && c->pending != cudaSuccess) {
        c->sticky = c->pending;
        c->pending = cudaSuccess;
    }
    return c->sticky;
}

// True while a faulted kernel holds up the current device's queue. Caller holds the lock.
bool queue_stalled(machine_state& m)
{
    const device_context* c = current_context(m);
    return c != nullptr && c->pending != cudaSuccess;
}

bool inside_allocation(const machine_state& m, const void* p, std::size_t count)
{
    if (p == nullptr) return false;
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    const allocation_table& blocks = m.blocks(memory_kind::device);
    auto it = blocks.upper_bound(addr);
    if (it == blocks.begin()) return false;
    --it;
    const std::uintptr_t offset = addr - it->first;
    return offset <= it->second.size && count <= it->second.size - offset && (count > 0 || offset < it->second.size);
}

cudaError_t check_copy(const machine_state& m, void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    bool ok = false;
    switch (kind) {
    case cudaMemcpyHostToDevice: ok = src != nullptr && inside_allocation(m, dst, count); break;
    case cudaMemcpyDeviceToHost: ok = dst != nullptr && inside_allocation(m, src, count); break;
    case cudaMemcpyDeviceToDevice: ok = inside_allocation(m, dst, count) && inside_allocation(m, src, count); break;
    default: return cudaErrorInvalidMemcpyDirection;
    }
    return ok ? cudaSuccess : cudaErrorInvalidValue;
}

bool known_stream(const machine_state& m, cudaStream_t stream)
{
    return stream == nullptr || m.streams.count(reinterpret_cast<std::uintptr_t>(stream)) != 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
