// The host stand-in's streams and events. Every operation is done when it is
// issued, so a stream is a name for a queue that is always drained and an
// event is the host's wall time at its last record. Handles are checked:
// one that was never created, or was destroyed, is
// cudaErrorInvalidResourceHandle.
#include "machine.hpp"

#include <cstring>

using namespace zozerar::hostrt_detail;

namespace {

std::uintptr_t key_of(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Makes *out a new handle in the machine's `table` (streams or events),
// belonging to the calling thread's current device, with `record`'s other fields.
template <typename Handle, typename Table>
cudaError_t create_handle(Handle* out, Table machine_state::*table, typename Table::mapped_type record_fields = {0})
{
    if (out == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (current_context(m) == nullptr) return record(cudaErrorInvalidDevice);
    const std::uintptr_t key = m.next_handle;
    m.next_handle += 16;
    record_fields.device = current_device;
    (m.*table).emplace(key, record_fields);
    *out = reinterpret_cast<Handle>(key);
    return cudaSuccess;
}

// Removes `handle` from the machine's `table`; a handle that is not in it
// (never made, already destroyed, or null) is cudaErrorInvalidResourceHandle.
template <typename Table>
cudaError_t destroy_handle(const void* handle, Table machine_state::*table)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if ((m.*table).erase(key_of(handle)) == 0) return record(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

// The live event behind `event`, or null.
event_record* find_event(machine_state& m, cudaEvent_t event)
{
    auto it = m.events.find(key_of(event));
    return it == m.events.end() ? nullptr : &it->second;
}

}  // namespace

namespace zozerar {
namespace hostrt_detail {

bool accept_stream(cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (in_host_callback) {
        last_error = cudaErrorNotPermitted;
        return false;
    }
    if (is_default_stream(stream)) return true;
    auto it = m.streams.find(key_of(stream));
    // A kernel runs only on a stream of the current device.
    if (it == m.streams.end() || it->second.device != current_device) {
        last_error = cudaErrorInvalidResourceHandle;
        return false;
    }
    return true;
}

}  // namespace hostrt_detail
}  // namespace zozerar

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return create_handle(pStream, &machine_state::streams); }

// The null stream cannot be destroyed.
cudaError_t cudaStreamDestroy(cudaStream_t stream) { return destroy_handle(stream, &machine_state::streams); }

// Nothing is ever left to wait for but a faulted kernel, which this reports.
cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    return known_stream(m, stream) ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

// Checked as cudaMemcpy is, counted and failed by the same injected fault,
// and done before it returns. Queued behind a faulted kernel it is never
// done, and the next synchronising call reports the fault.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (!known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    ++m.calls.memcpys;
    if (m.memcpy_fault.strikes()) return record(m.memcpy_fault.code);
    if (count == 0) return cudaSuccess;
    if (const cudaError_t e = check_copy(m, dst, src, count, kind)) return record(e);
    if (queue_stalled(m)) return cudaSuccess;
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream)
{
    {
        machine_state& m = machine();
        std::lock_guard<std::mutex> guard(m.lock);
        if (const cudaError_t e = context_error(m, false)) return record(e);
        if (!known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    }
    return cudaMemset(devPtr, value, count);
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return create_handle(event, &machine_state::events); }

cudaError_t cudaEventDestroy(cudaEvent_t event) { return destroy_handle(event, &machine_state::events); }

// Event and stream must belong to the same device.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    event_record* e = find_event(m, event);
    if (e == nullptr || !known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
    const int stream_device = is_default_stream(stream) ? current_device : m.streams.at(key_of(stream)).device;
    if (stream_device != e->device) return record(cudaErrorInvalidResourceHandle);
    e->recorded = true;
    e->when = std::chrono::steady_clock::now();
    return cudaSuccess;
}

// An event never recorded stands for no work, so waiting for it succeeds.
cudaError_t cudaEventSynchronize(cudaEvent_t event)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    return find_event(m, event) != nullptr ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

// Milliseconds from start's record to end's (negative when end came first).
// An event that was never recorded, one made with cudaEventDisableTiming, and
// a pair of events of two devices, whose clocks are not one, are
// cudaErrorInvalidResourceHandle, as on a GPU; *ms is then left as it was.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end)
{
    if (ms == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    const event_record* a = find_event(m, start);
    const event_record* b = find_event(m, end);
    if (a == nullptr || b == nullptr || !a->recorded || !b->recorded) return record(cudaErrorInvalidResourceHandle);
    if ((a->flags | b->flags) & cudaEventDisableTiming) return record(cudaErrorInvalidResourceHandle);
    if (a->device != b->device) return record(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(b->when - a->when).count();
    return cudaSuccess;
}

// ---- flags, priorities, queries and waits ----------------------------------

namespace {

constexpr int least_stream_priority = 0;
constexpr int greatest_stream_priority = -5;

// The live stream behind `stream`, or null (for the default stream too).
stream_record* find_stream(machine_state& m, cudaStream_t stream)
{
    auto it = m.streams.find(key_of(stream));
    return it == m.streams.end() ? nullptr : &it->second;
}

}  // namespace

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags)
{
    return cudaStreamCreateWithPriority(pStream, flags, least_stream_priority);
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority)
{
    if ((flags & ~static_cast<unsigned int>(cudaStreamNonBlocking)) != 0) return record(cudaErrorInvalidValue);
    stream_record fields{0};
    fields.flags = flags;
    fields.priority = priority > least_stream_priority      ? least_stream_priority
                      : priority < greatest_stream_priority ? greatest_stream_priority
                                                            : priority;
    return create_handle(pStream, &machine_state::streams, fields);
}

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (leastPriority != nullptr) *leastPriority = least_stream_priority;
    if (greatestPriority != nullptr) *greatestPriority = greatest_stream_priority;
    return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags)
{
    if (flags == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (is_default_stream(hStream)) {
        *flags = cudaStreamDefault;
        return cudaSuccess;
    }
    const stream_record* s = find_stream(m, hStream);
    if (s == nullptr) return record(cudaErrorInvalidResourceHandle);
    *flags = s->flags;
    return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority)
{
    if (priority == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (is_default_stream(hStream)) {
        *priority = least_stream_priority;
        return cudaSuccess;
    }
    const stream_record* s = find_stream(m, hStream);
    if (s == nullptr) return record(cudaErrorInvalidResourceHandle);
    *priority = s->priority;
    return cudaSuccess;
}

// A faulted kernel is reported here rather than left "not ready": a loop that
// polls until the stream is done then ends.
cudaError_t cudaStreamQuery(cudaStream_t stream)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    return known_stream(m, stream) ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (!known_stream(m, stream) || find_event(m, event) == nullptr) return record(cudaErrorInvalidResourceHandle);
    if (flags != cudaEventWaitDefault) return record(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags)
{
    constexpr unsigned int known = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
    if ((flags & ~known) != 0) return record(cudaErrorInvalidValue);
    if ((flags & cudaEventInterprocess) != 0 && (flags & cudaEventDisableTiming) == 0) {
        return record(cudaErrorInvalidValue);
    }
    event_record fields{0};
    fields.flags = flags;
    return create_handle(event, &machine_state::events, fields);
}

cudaError_t cudaEventQuery(cudaEvent_t event)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    return find_event(m, event) != nullptr ? cudaSuccess : record(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags)
{
    if (flags != cudaEventRecordDefault) {
        machine_state& m = machine();
        std::lock_guard<std::mutex> guard(m.lock);
        if (const cudaError_t e = context_error(m, false)) return record(e);
        return record(cudaErrorInvalidValue);
    }
    return cudaEventRecord(event, stream);
}
