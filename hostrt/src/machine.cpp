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
__thread bool in_host_callback = false;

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
    if (in_host_callback) return cudaErrorNotPermitted;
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

const allocation* block_holding(const allocation_table& table, const void* p, std::size_t count, std::uintptr_t* base)
{
    if (p == nullptr) return nullptr;
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    auto it = table.upper_bound(addr);
    if (it == table.begin()) return nullptr;
    --it;
    const std::uintptr_t offset = addr - it->first;
    const std::size_t size = it->second.size;
    const bool inside = offset <= size && count <= size - offset && (count > 0 || offset < size);
    if (!inside) return nullptr;
    if (base != nullptr) *base = it->first;
    return &it->second;
}

bool reachable_from_device(const machine_state& m, const void* p, std::size_t count)
{
    return inside_allocation(m, p, count) || block_holding(m.blocks(memory_kind::pinned), p, count) != nullptr ||
           block_holding(m.registered, p, count) != nullptr || block_holding(m.symbols, p, count) != nullptr;
}

bool points_to_device(const machine_state& m, const void* p)
{
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    const allocation_table& blocks = m.blocks(memory_kind::device);
    auto it = blocks.upper_bound(addr);
    if (it == blocks.begin()) return false;
    --it;
    return addr - it->first < rounded_size(it->second.size);
}

namespace {

// One side of a copy, `count` bytes at p, where the copy's kind says it lies.
bool side_fits(const machine_state& m, const void* p, std::size_t count, bool on_device)
{
    if (on_device) return reachable_from_device(m, p, count);
    return p != nullptr && !points_to_device(m, p);
}

}  // namespace

cudaError_t check_copy(const machine_state& m, void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    return check_copy_spans(m, dst, count, src, count, kind);
}

cudaError_t check_copy_spans(const machine_state& m, void* dst, std::size_t dst_count, const void* src,
                             std::size_t src_count, cudaMemcpyKind kind)
{
    bool dst_on_device = false;
    bool src_on_device = false;
    switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dst_on_device = true; break;
    case cudaMemcpyDeviceToHost: src_on_device = true; break;
    case cudaMemcpyDeviceToDevice: dst_on_device = src_on_device = true; break;
    case cudaMemcpyDefault:
        dst_on_device = points_to_device(m, dst);
        src_on_device = points_to_device(m, src);
        break;
    default: return cudaErrorInvalidMemcpyDirection;
    }
    const bool ok = side_fits(m, dst, dst_count, dst_on_device) && side_fits(m, src, src_count, src_on_device);
    return ok ? cudaSuccess : cudaErrorInvalidValue;
}

bool is_default_stream(cudaStream_t stream)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(stream);
    return handle == 0 || handle == 0x1 || handle == 0x2;  // null, cudaStreamLegacy, cudaStreamPerThread
}

bool known_stream(const machine_state& m, cudaStream_t stream)
{
    return is_default_stream(stream) || m.streams.count(reinterpret_cast<std::uintptr_t>(stream)) != 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
