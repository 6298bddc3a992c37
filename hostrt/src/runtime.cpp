// Host stand-in for the CUDA runtime: device memory is host memory recorded
// in a registry, kernels run on the CPU cores (see tovcu_runtime.hpp). This
// unit holds the runtime's calls; machine.hpp the state they share.
#include "machine.hpp"
#include "stacks.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

#include "sanitizers.hpp"
#if defined(REZIRAVE2_ASAN)
#include <sanitizer/asan_interface.h>
#endif

__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread uint3 blockDim{1, 1, 1};
__thread uint3 gridDim{1, 1, 1};

using namespace zozerar::hostrt_detail;

namespace {

// Host memory for a block of `size` bytes of `kind`, or null. Device memory
// is rounded up to whole pages, so aligned to 256 bytes and more; under
// AddressSanitizer the bytes past the requested size are marked
// unaddressable, so an overrun by one element is reported as on any heap
// block. A pinned block is plain host memory.
//
// Each device block is a mapping of its own, of whole pages. Freeing it
// gives its pages back but keeps its addresses reserved, inaccessible, for a
// while (freed_ranges): a kernel that then loads or stores through the freed
// pointer faults (cudaErrorIllegalAddress), as on a GPU, instead of reaching
// whatever the host heap, or a later mapping (a thread's stack, say), put
// there since. That is a page of address space per block however small, a
// system call per cudaMalloc and two per cudaFree (the reservation, and later
// its release), and a page fault at the first touch: some 14 us a pair where
// the heap took 0.08 us (BM_malloc_free in hostrt_bench).
std::size_t page_bytes()
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The bytes mapped for a device block of `size` bytes: under AddressSanitizer
// at least one more, poisoned, so that the byte past the end is never another
// mapping's (mappings are often adjacent).
std::size_t mapped_size(std::size_t size)
{
#if defined(REZIRAVE2_ASAN)
    size += 1;
#endif
    return (size + page_bytes() - 1) / page_bytes() * page_bytes();
}

// The address ranges of freed device blocks, kept reserved without access
// or memory until the most recent ones span more than kBytes or number more
// than kRanges; the oldest are then unmapped, and their addresses may be
// handed out again, as a GPU may hand out a freed block's. Caller holds the
// machine's lock.
class freed_range_list {
public:
    void keep(void* p, std::size_t bytes)
    {
        // One call replaces the block's pages with a reservation, atomically:
        // no other mapping can take the addresses in between.
        if (mmap(p, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED) {
            munmap(p, bytes);
            return;
        }
        ranges_.emplace_back(p, bytes);
        bytes_ += bytes;
        while (ranges_.size() > kRanges || bytes_ > kBytes) {
            munmap(ranges_.front().first, ranges_.front().second);
            bytes_ -= ranges_.front().second;
            ranges_.pop_front();
        }
    }

private:
    static constexpr std::size_t kRanges = 4096;
    static constexpr std::size_t kBytes = std::size_t{16} << 30;
    std::deque<std::pair<void*, std::size_t>> ranges_;
    std::size_t bytes_ = 0;
};

freed_range_list& freed_ranges()
{
    static freed_range_list list;
    return list;
}

void* take_memory(memory_kind kind, std::size_t size)
{
    if (kind == memory_kind::pinned) return std::malloc(size);
    if (size > SIZE_MAX - 2 * page_bytes()) return nullptr;
    // A mapping starts on a page (4 KiB at least), so on a 256-byte boundary.
    static_assert(4096 % allocation_alignment == 0, "a page is aligned to the allocation alignment");
    void* p = mmap(nullptr, mapped_size(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(REZIRAVE2_ASAN)
    __asan_poison_memory_region(static_cast<char*>(p) + size, mapped_size(size) - size);
#endif
    return p;
}

// Takes the block `a` of `kind` at `base` off its device's count and gives
// its memory back to the host, addressable again; the caller erases its entry.
void free_block(machine_state& m, memory_kind kind, std::uintptr_t base, const allocation& a)
{
    void* p = reinterpret_cast<void*>(base);
    if (kind == memory_kind::pinned) {
        std::free(p);
        return;
    }
    m.used[static_cast<std::size_t>(a.device)] -= a.size;
#if defined(REZIRAVE2_ASAN)
    __asan_unpoison_memory_region(p, mapped_size(a.size));
#endif
    freed_ranges().keep(p, mapped_size(a.size));
}

// Erases the entries of `table` that belong to `device`, handing each to
// release(key, entry) first.
template <typename Table, typename Release>
void drop_entries_of(Table& table, int device, Release release)
{
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        it = table.erase(it);
    }
}

// The one release path. Freeing waits for the device, so it reports a kernel
// fault, even for null; anything but the base of a live block of `kind` is
// cudaErrorInvalidValue.
cudaError_t release(memory_kind kind, void* ptr)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    if (ptr == nullptr) return cudaSuccess;
    allocation_table& blocks = m.blocks(kind);
    auto it = blocks.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == blocks.end()) return record(cudaErrorInvalidValue);
    free_block(m, kind, it->first, it->second);
    blocks.erase(it);
    return cudaSuccess;
}

}  // namespace

namespace zozerar {
namespace hostrt_detail {

cudaError_t allocate(memory_kind kind, void** out, std::size_t size, unsigned int flags, bool managed)
{
    if (out == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    *out = nullptr;
    if (const cudaError_t e = context_error(m, false)) return record(e);
    const bool device_memory = kind == memory_kind::device;
    const int device = current_device;
    if (device_memory) {
        ++m.calls.mallocs;
        if (m.malloc_fault.strikes()) return record(m.malloc_fault.code);
        if (device < 0 || device >= m.device_count) return record(cudaErrorInvalidDevice);
    }
    if (size == 0) return cudaSuccess;
    if (device_memory) {
        ensure_device_slots(m, device);
        const std::size_t d = static_cast<std::size_t>(device);
        if (size > m.limits[d] || m.used[d] > m.limits[d] - size) return record(cudaErrorMemoryAllocation);
    }
    void* p = take_memory(kind, size);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    m.blocks(kind)[reinterpret_cast<std::uintptr_t>(p)] = allocation{size, device, flags, managed};
    if (device_memory) m.used[static_cast<std::size_t>(device)] += size;
    *out = p;
    return cudaSuccess;
}

}  // namespace hostrt_detail
}  // namespace zozerar

cudaError_t cudaMalloc(void** devPtr, std::size_t size) { return allocate(memory_kind::device, devPtr, size); }

cudaError_t cudaFree(void* devPtr) { return release(memory_kind::device, devPtr); }

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    ++m.calls.memcpys;
    if (m.memcpy_fault.strikes()) return record(m.memcpy_fault.code);
    if (count == 0) return cudaSuccess;
    if (const cudaError_t e = check_copy(m, dst, src, count, kind)) return record(e);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

// Pinned memory is host memory, recorded so that leaks and bad frees show; it
// belongs to the current device's context, whose reset frees it. To the copy
// checks it is host memory that devices also reach (mapped, at the same
// address, as under unified addressing).
cudaError_t cudaMallocHost(void** ptr, std::size_t size) { return allocate(memory_kind::pinned, ptr, size); }

cudaError_t cudaFreeHost(void* ptr) { return release(memory_kind::pinned, ptr); }

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (count == 0) return cudaSuccess;
    if (!reachable_from_device(m, devPtr, count)) return record(cudaErrorInvalidValue);
    // Queued behind a faulted kernel: never done, reported at the next synchronising call.
    if (queue_stalled(m)) return cudaSuccess;
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return; only a kernel fault is left to report.
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return record(context_error(m, true));
}

cudaError_t cudaDeviceReset()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    device_context* c = current_context(m);
    if (c == nullptr) return record(cudaErrorInvalidDevice);
    const int device = current_device;
    // The device's allocations, pinned blocks, streams and events go with it.
    for (const memory_kind kind : {memory_kind::device, memory_kind::pinned}) {
        drop_entries_of(m.blocks(kind), device,
                        [&m, kind](std::uintptr_t base, const allocation& a) { free_block(m, kind, base, a); });
    }
    drop_entries_of(m.registered, device, [](std::uintptr_t, const allocation&) {});
    drop_entries_of(m.streams, device, [](std::uintptr_t, const stream_record&) {});
    drop_entries_of(m.events, device, [](std::uintptr_t, const event_record&) {});
    *c = device_context{};
    last_error = cudaSuccess;
    return cudaSuccess;
}

// A sticky error is the answer of every later read, and reading does not clear it.
cudaError_t cudaGetLastError()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return last_error = e;
    const cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return last_error = e;
    return last_error;
}

cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr) return record(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (device < 0 || device >= m.device_count) return record(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count)
{
    if (count == nullptr) return record(cudaErrorInvalidValue);
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.device_count == 0) {
        *count = 0;
        return record(cudaErrorNoDevice);
    }
    *count = m.device_count;
    return cudaSuccess;
}
