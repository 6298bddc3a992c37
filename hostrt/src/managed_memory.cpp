// Managed memory: device blocks that the host may touch too, allocated on the
// one allocation path and marked as managed. Prefetches and advice are
// checked as a GPU checks them and change nothing: all memory is the host's.
#include "machine.hpp"

using namespace zozerar::hostrt_detail;

namespace {

// Why a prefetch or an advice about [devPtr, devPtr + count) for `device`
// may not be given, or success. Caller holds the lock.
cudaError_t check_managed_range(machine_state& m, const void* devPtr, std::size_t count, int device)
{
    if (const cudaError_t e = context_error(m, false)) return e;
    const allocation* a = block_holding(m.blocks(memory_kind::device), devPtr, count);
    if (count == 0 || a == nullptr || !a->managed) return cudaErrorInvalidValue;
    if (device != cudaCpuDeviceId && (device < 0 || device >= m.device_count)) return cudaErrorInvalidDevice;
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags)
{
    if (size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost)) {
        return record(cudaErrorInvalidValue);
    }
    return allocate(memory_kind::device, devPtr, size, flags, true);
}

cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = check_managed_range(m, devPtr, count, dstDevice)) return record(e);
    if (!known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (advice < cudaMemAdviseSetReadMostly || advice > cudaMemAdviseUnsetAccessedBy) {
        return record(cudaErrorInvalidValue);
    }
    return record(check_managed_range(m, devPtr, count, device));
}
