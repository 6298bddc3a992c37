// The symbol calls behind detail/symbol_api.hpp. Each records the symbol it
// names, so that its address, once handed out, is device memory to copies and
// sets; a symbol's bytes are the variable's own.
#include "machine.hpp"

#include <cstring>

using namespace zozerar::hostrt_detail;

namespace {

void remember_symbol(machine_state& m, const void* symbol, std::size_t size)
{
    m.symbols[reinterpret_cast<std::uintptr_t>(symbol)] = allocation{size, -1};
}

}  // namespace

namespace zozerar {
namespace hostrt_detail {

cudaError_t copy_symbol(bool to_symbol, const void* symbol, std::size_t symbol_size, void* other, std::size_t count,
                        std::size_t offset, cudaMemcpyKind kind, bool async, cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, !async)) return record(e);
    if (async && !known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    remember_symbol(m, symbol, symbol_size);
    const cudaMemcpyKind symbol_kind = to_symbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
    if (kind != symbol_kind && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
        return record(cudaErrorInvalidMemcpyDirection);
    }
    if (offset > symbol_size || count > symbol_size - offset) return record(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    char* const bytes = static_cast<char*>(const_cast<void*>(symbol)) + offset;
    void* const dst = to_symbol ? bytes : other;
    const void* const src = to_symbol ? static_cast<const void*>(other) : bytes;
    // The symbol's side is device memory whatever the kind; only the other
    // side's kind is left to check.
    const bool other_on_device = kind == cudaMemcpyDeviceToDevice;
    const cudaMemcpyKind checked = kind == cudaMemcpyDefault ? cudaMemcpyDefault
                                   : to_symbol ? (other_on_device ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice)
                                               : (other_on_device ? cudaMemcpyDeviceToDevice : cudaMemcpyDeviceToHost);
    if (const cudaError_t e = check_copy(m, dst, src, count, checked)) return record(e);
    if (async && queue_stalled(m)) return cudaSuccess;
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size)
{
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    remember_symbol(m, symbol, symbol_size);
    *devPtr = const_cast<void*>(symbol);
    return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size)
{
    if (size == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    remember_symbol(m, symbol, symbol_size);
    *size = symbol_size;
    return cudaSuccess;
}

}  // namespace hostrt_detail
}  // namespace zozerar
