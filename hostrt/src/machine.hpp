// The emulated machine behind the host stand-in: its allocations, pinned host
// blocks, streams, events, devices, injected faults and host twins, shared by the host runtime's sources. Callers
// hold the machine's lock for every access to its state; the last error and
// the current device are per host thread, as in the runtime.
#pragma once

#include "device_settings.hpp"
#include "stacks.hpp"
#include <rezirave2/hostrt/test_controls.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zozerar {
namespace hostrt_detail {

constexpr std::size_t allocation_alignment = 256;
constexpr std::size_t unlimited_memory = SIZE_MAX;

// The bytes a device block of `size` takes: whole 256-byte units. The bytes
// past `size` are the block's own, outside every copy's reach.
constexpr std::size_t rounded_size(std::size_t size)
{
    return (size + allocation_alignment - 1) / allocation_alignment * allocation_alignment;
}

// The two kinds of memory the runtime hands out: device memory (cudaMalloc)
// and pinned host blocks (cudaMallocHost). Both live in the machine's one
// allocation registry, each kind in its own table.
enum class memory_kind { device, pinned };
constexpr std::size_t memory_kinds = 2;

struct allocation {
    std::size_t size;
    int device;
    unsigned int flags = 0;  // a pinned block's cudaHostAlloc flags, a registered range's cudaHostRegister flags
    bool managed = false;    // a device block from cudaMallocManaged
};

// The live blocks of one kind of memory, by base address.
using allocation_table = std::map<std::uintptr_t, allocation>;

// A stream or an event belongs to the device that was current when it was made.
struct stream_record {
    int device;
    unsigned int flags = 0;
    int priority = 0;
};

struct event_record {
    int device;
    unsigned int flags = 0;
    bool recorded = false;
    std::chrono::steady_clock::time_point when{};
};

struct injected_fault {
    int countdown = 0;  // 0: none pending
    cudaError_t code = cudaSuccess;

    // Counts one call; true when this call is the one that must fail.
    bool strikes()
    {
        if (countdown <= 0) return false;
        return --countdown == 0;
    }
};

// A device's context. A kernel that faults leaves `pending` set: the kernel
// counts as still running, and work queued behind it never runs. The next
// synchronising call turns it into `sticky`, which every later call on the
// device returns until cudaDeviceReset.
struct device_context {
    cudaError_t pending = cudaSuccess;
    cudaError_t sticky = cudaSuccess;
    std::size_t stack_bytes = default_stack_bytes;  // each emulated thread's (cudaLimitStackSize)
    device_settings settings;
};

struct machine_state {
    std::mutex lock;
    allocation_table allocations[memory_kinds];  // by memory_kind
    // Host ranges pinned by cudaHostRegister, and the symbols (__device__ and
    // __constant__ variables) that the symbol calls have named: memory a
    // device reaches that no allocation holds.
    allocation_table registered;
    allocation_table symbols;
    // Streams and events by handle. Handles are never reused, so one that was
    // destroyed stays unknown.
    std::map<std::uintptr_t, stream_record> streams;
    std::map<std::uintptr_t, event_record> events;
    std::uintptr_t next_handle = 0x1000;
    std::vector<std::size_t> limits = {unlimited_memory};
    std::vector<std::size_t> used = {0};
    std::vector<device_context> contexts = {device_context{}};
    int device_count = 1;
    injected_fault malloc_fault, memcpy_fault, launch_fault;
    zozerar::hostrt::call_counts calls;  // every call a fault of its kind counts

    allocation_table& blocks(memory_kind kind) { return allocations[static_cast<std::size_t>(kind)]; }
    const allocation_table& blocks(memory_kind kind) const { return allocations[static_cast<std::size_t>(kind)]; }
};

machine_state& machine();

// Host twins by kernel, written during static initialisation, read by every launch.
struct twin_table {
    std::mutex lock;
    std::vector<std::pair<erased_function, erased_function>> twins;
    std::atomic<bool> enabled{true};
};

twin_table& twin_registry();

extern __thread cudaError_t last_error;
extern __thread int current_device;
// True while a host function issued to a stream runs on this thread: the
// runtime refuses to be called from it (cudaErrorNotPermitted), as on a GPU.
extern __thread bool in_host_callback;

// Makes e the calling thread's last error unless it is success; returns e.
cudaError_t record(cudaError_t e);

// Grows the per-device tables to hold `device`. Caller holds the lock.
void ensure_device_slots(machine_state& m, int device);

// Faults inside a kernel that poison the device, as on a GPU. Any other code
// injected into a launch is a refusal at launch time.
bool is_sticky(cudaError_t code);

// The context of the calling thread's current device, or null when that
// device does not exist. Caller holds the lock.
device_context* current_context(machine_state& m);

// The sticky error of the current device, or success. A synchronising call
// first waits for a faulted kernel, which makes its fault sticky. Inside a
// host callback, cudaErrorNotPermitted. Caller holds the lock.
cudaError_t context_error(machine_state& m, bool synchronising);

// True while a faulted kernel holds up the current device's queue. Caller holds the lock.
bool queue_stalled(machine_state& m);

// True when [p, p + count) lies inside one live device allocation. Caller holds the lock.
bool inside_allocation(const machine_state& m, const void* p, std::size_t count);

// The block of `table` that holds [p, p + count) whole (count 0: the byte at
// p), or null; *base becomes its address. Caller holds the lock.
const allocation* block_holding(const allocation_table& table, const void* p, std::size_t count,
                                std::uintptr_t* base = nullptr);

// True when a device reaches [p, p + count) as device memory: inside one live
// device block (managed ones included), one pinned block, one registered host
// range or one symbol, as under unified addressing. Caller holds the lock.
bool reachable_from_device(const machine_state& m, const void* p, std::size_t count);

// True when p points into a live device block, the bytes it is rounded up by
// included: device memory to a copy, as the runtime tells it with unified
// addressing. Anything else, pinned blocks included, is host memory. Caller holds the lock.
bool points_to_device(const machine_state& m, const void* p);

// Why a copy of `count` bytes of `kind` may not be done, or success. A kind
// outside cudaMemcpyKind is cudaErrorInvalidMemcpyDirection. cudaMemcpyDefault
// takes each side's memory from its pointer. A device side must lie inside one
// live allocation (or other memory a device reaches, see
// reachable_from_device), a host side must be neither null nor device memory;
// else cudaErrorInvalidValue. Caller holds the lock.
cudaError_t check_copy(const machine_state& m, void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
// The same for sides of different lengths (the spans of a 2-D copy's rows).
cudaError_t check_copy_spans(const machine_state& m, void* dst, std::size_t dst_count, const void* src,
                             std::size_t src_count, cudaMemcpyKind kind);

// The null stream, cudaStreamLegacy and cudaStreamPerThread: the default
// stream under its three names.
bool is_default_stream(cudaStream_t stream);

// True for the default stream, under any of its names, and for live streams. Caller holds the lock.
bool known_stream(const machine_state& m, cudaStream_t stream);

// The one allocation path (runtime.cpp): *out becomes a new block of `size`
// bytes of `kind`, registered as the current device's with `flags`, or null.
// Only device memory (managed memory included) is counted and failed by the
// injected malloc fault, needs a current device that exists, and is held to
// that device's cap. Takes the lock.
cudaError_t allocate(memory_kind kind, void** out, std::size_t size, unsigned int flags = 0, bool managed = false);

}  // namespace hostrt_detail
}  // namespace zozerar
