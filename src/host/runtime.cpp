// Host stand-in for the CUDA runtime: device memory is host memory recorded
// in a registry, kernels run on the CPU cores (see tovcu_runtime.hpp).
#include "tovcu_hostruntime.hpp"
#include "tovcu_runtime.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define REZIRAVE2_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REZIRAVE2_ASAN 1
#endif
#endif
#if defined(REZIRAVE2_ASAN)
#include <sanitizer/asan_interface.h>
#endif

__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread uint3 blockDim{1, 1, 1};
__thread uint3 gridDim{1, 1, 1};

namespace {

constexpr std::size_t kAlignment = 256;
constexpr std::size_t kUnlimited = SIZE_MAX;

struct Allocation {
    std::size_t size;
    int device;
};

struct Fault {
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
struct Context {
    cudaError_t pending = cudaSuccess;
    cudaError_t sticky = cudaSuccess;
};

struct Machine {
    std::mutex lock;
    std::map<std::uintptr_t, Allocation> blocks;  // by base address
    std::vector<std::size_t> limits = {kUnlimited};
    std::vector<std::size_t> used = {0};
    std::vector<Context> contexts = {Context{}};
    int device_count = 1;
    Fault malloc_fault, memcpy_fault, launch_fault;
    zozerar::hostrt::call_counts calls;  // every call a fault of its kind counts
};

Machine& machine()
{
    static Machine m;
    return m;
}

// Host twins by kernel, written during static initialisation, read by every launch.
struct TwinRegistry {
    std::mutex lock;
    std::vector<std::pair<zozerar::hostrt_detail::erased_function, zozerar::hostrt_detail::erased_function>> twins;
    std::atomic<bool> enabled{true};
};

TwinRegistry& twin_registry()
{
    static TwinRegistry r;
    return r;
}

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;

cudaError_t record(cudaError_t e)
{
    if (e != cudaSuccess) last_error = e;
    return e;
}

void ensure_device_slots(Machine& m, int device)
{
    if (device >= static_cast<int>(m.limits.size())) {
        m.limits.resize(static_cast<std::size_t>(device) + 1, kUnlimited);
        m.used.resize(static_cast<std::size_t>(device) + 1, 0);
        m.contexts.resize(static_cast<std::size_t>(device) + 1);
    }
}

// Faults inside a kernel that poison the device, as on a GPU. Any other code
// injected into a launch is a refusal at launch time.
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
    case cudaErrorLaunchFailure:
        return true;
    default:
        return false;
    }
}

// The context of the calling thread's current device, or null when that
// device does not exist. Caller holds the lock.
Context* current_context(Machine& m)
{
    const int device = current_device;
    if (device < 0 || device >= m.device_count) return nullptr;
    return &m.contexts[static_cast<std::size_t>(device)];
}

// The sticky error of the current device, or success. A synchronising call
// first waits for a faulted kernel, which makes its fault sticky. Caller holds the lock.
cudaError_t context_error(Machine& m, bool synchronising)
{
    Context* c = current_context(m);
    if (c == nullptr) return cudaSuccess;
    if (synchronising && c->pending != cudaSuccess) {
        c->sticky = c->pending;
        c->pending = cudaSuccess;
    }
    return c->sticky;
}

// True while a faulted kernel holds up the current device's queue. Caller holds the lock.
bool queue_stalled(Machine& m)
{
    const Context* c = current_context(m);
    return c != nullptr && c->pending != cudaSuccess;
}

std::size_t rounded_size(std::size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

// Under AddressSanitizer the bytes between the requested size and the
// rounded-up size are marked unaddressable, so an overrun by one element is
// reported as on any heap block; they are made addressable again before the
// memory goes back to the host allocator.
void poison_tail(void* base, std::size_t size)
{
#if defined(REZIRAVE2_ASAN)
    __asan_poison_memory_region(static_cast<char*>(base) + size, rounded_size(size) - size);
#else
    (void)base;
    (void)size;
#endif
}

// Returns the memory of an allocation of `size` bytes at `base` to the host.
void release_block(std::uintptr_t base, std::size_t size)
{
    void* p = reinterpret_cast<void*>(base);
#if defined(REZIRAVE2_ASAN)
    __asan_unpoison_memory_region(p, rounded_size(size));
#else
    (void)size;
#endif
    std::free(p);
}

// True when [p, p + count) lies inside one live allocation. Caller holds the lock.
bool inside_allocation(const Machine& m, const void* p, std::size_t count)
{
    if (p == nullptr) return false;
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    auto it = m.blocks.upper_bound(addr);
    if (it == m.blocks.begin()) return false;
    --it;
    const std::uintptr_t offset = addr - it->first;
    return offset <= it->second.size && count <= it->second.size - offset && (count > 0 || offset < it->second.size);
}

}  // namespace

cudaError_t cudaMalloc(void** devPtr, std::size_t size)
{
    if (devPtr == nullptr) return record(cudaErrorInvalidValue);
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    *devPtr = nullptr;
    if (const cudaError_t e = context_error(m, false)) return record(e);
    ++m.calls.mallocs;
    if (m.malloc_fault.strikes()) return record(m.malloc_fault.code);
    const int device = current_device;
    if (device < 0 || device >= m.device_count) return record(cudaErrorInvalidDevice);
    if (size == 0) return cudaSuccess;
    ensure_device_slots(m, device);
    const std::size_t d = static_cast<std::size_t>(device);
    if (size > m.limits[d] || m.used[d] > m.limits[d] - size) return record(cudaErrorMemoryAllocation);
    if (size > SIZE_MAX - kAlignment) return record(cudaErrorMemoryAllocation);
    void* p = std::aligned_alloc(kAlignment, rounded_size(size));
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    poison_tail(p, size);
    m.blocks[reinterpret_cast<std::uintptr_t>(p)] = Allocation{size, device};
    m.used[d] += size;
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    // Freeing waits for the device, so it reports a kernel fault, even for null.
    if (const cudaError_t e = context_error(m, true)) return record(e);
    if (devPtr == nullptr) return cudaSuccess;
    auto it = m.blocks.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == m.blocks.end()) return record(cudaErrorInvalidValue);
    m.used[static_cast<std::size_t>(it->second.device)] -= it->second.size;
    release_block(it->first, it->second.size);
    m.blocks.erase(it);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, true)) return record(e);
    ++m.calls.memcpys;
    if (m.memcpy_fault.strikes()) return record(m.memcpy_fault.code);
    if (count == 0) return cudaSuccess;
    bool ok = false;
    switch (kind) {
    case cudaMemcpyHostToDevice:
        ok = src != nullptr && inside_allocation(m, dst, count);
        break;
    case cudaMemcpyDeviceToHost:
        ok = dst != nullptr && inside_allocation(m, src, count);
        break;
    case cudaMemcpyDeviceToDevice:
        ok = inside_allocation(m, dst, count) && inside_allocation(m, src, count);
        break;
    default:
        return record(cudaErrorInvalidMemcpyDirection);
    }
    if (!ok) return record(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return record(e);
    if (count == 0) return cudaSuccess;
    if (!inside_allocation(m, devPtr, count)) return record(cudaErrorInvalidValue);
    // Queued behind a faulted kernel: never done, reported at the next synchronising call.
    if (queue_stalled(m)) return cudaSuccess;
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return; only a kernel fault is left to report.
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return record(context_error(m, true));
}

cudaError_t cudaDeviceReset()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    Context* c = current_context(m);
    if (c == nullptr) return record(cudaErrorInvalidDevice);
    const int device = current_device;
    for (auto it = m.blocks.begin(); it != m.blocks.end();) {
        if (it->second.device != device) {
            ++it;
            continue;
        }
        release_block(it->first, it->second.size);
        it = m.blocks.erase(it);
    }
    m.used[static_cast<std::size_t>(device)] = 0;
    *c = Context{};
    last_error = cudaSuccess;
    return cudaSuccess;
}

// A sticky error is the answer of every later read, and reading does not clear it.
cudaError_t cudaGetLastError()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return last_error = e;
    const cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) return last_error = e;
    return last_error;
}

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorLaunchTimeout: return "the launch timed out and was terminated";
    case cudaErrorAssert: return "device-side assert triggered";
    case cudaErrorHardwareStackError: return "hardware stack error";
    case cudaErrorIllegalInstruction: return "an illegal instruction was encountered";
    case cudaErrorMisalignedAddress: return "misaligned address";
    case cudaErrorInvalidAddressSpace: return "operation not supported on global/shared address space";
    case cudaErrorInvalidPc: return "invalid program counter";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    }
    return "unrecognized error code";
}

cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr) return record(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (device < 0 || device >= m.device_count) return record(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count)
{
    if (count == nullptr) return record(cudaErrorInvalidValue);
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.device_count == 0) {
        *count = 0;
        return record(cudaErrorNoDevice);
    }
    *count = m.device_count;
    return cudaSuccess;
}

namespace zozerar {
namespace hostrt_detail {

bool accept_launch(dim3 blocks, dim3 threads)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) {
        last_error = e;
        return false;
    }
    ++m.calls.launches;
    if (m.launch_fault.strikes()) {
        const cudaError_t code = m.launch_fault.code;
        Context* c = current_context(m);
        if (is_sticky(code) && c != nullptr) {
            // The launch succeeds; the kernel faults before writing anything.
            if (c->pending == cudaSuccess) c->pending = code;
        } else {
            last_error = code;
        }
        return false;
    }
    const unsigned long long per_block = static_cast<unsigned long long>(threads.x) * threads.y * threads.z;
    const bool valid = blocks.x >= 1 && blocks.y >= 1 && blocks.z >= 1 && threads.x >= 1 && threads.y >= 1 &&
                       threads.z >= 1 && threads.x <= 1024 && threads.y <= 1024 && threads.z <= 64 &&
                       per_block <= 1024 && blocks.x <= 2147483647u && blocks.y <= 65535 && blocks.z <= 65535;
    if (!valid) {
        last_error = cudaErrorInvalidConfiguration;
        return false;
    }
    // Within these limits the block count fits in 63 bits; with the threads
    // of a block it may not, and the emulation counts threads in a long long.
    const unsigned long long grid_blocks = static_cast<unsigned long long>(blocks.x) * blocks.y * blocks.z;
    if (grid_blocks > static_cast<unsigned long long>(LLONG_MAX) / per_block) {
        last_error = cudaErrorInvalidConfiguration;
        return false;
    }
    if (current_context(m) == nullptr) {
        last_error = cudaErrorInvalidDevice;
        return false;
    }
    // Queued behind a faulted kernel: never runs, reported at the next synchronising call.
    return !queue_stalled(m);
}

void register_twin_erased(erased_function kernel, erased_function twin)
{
    TwinRegistry& r = twin_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& entry : r.twins) {
        if (entry.first == kernel) {
            entry.second = twin;
            return;
        }
    }
    r.twins.emplace_back(kernel, twin);
}

erased_function find_twin_erased(erased_function kernel)
{
    TwinRegistry& r = twin_registry();
    if (!r.enabled.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& entry : r.twins)
        if (entry.first == kernel) return entry.second;
    return nullptr;
}

}  // namespace hostrt_detail

namespace hostrt {

void set_host_twins_enabled(bool enabled) { twin_registry().enabled.store(enabled); }
bool host_twins_enabled() { return twin_registry().enabled.load(); }

namespace {
void arm(Fault& f, int k, cudaError_t code)
{
    std::lock_guard<std::mutex> guard(machine().lock);
    f.countdown = k > 0 ? k : 0;
    f.code = code;
}
}  // namespace

void fail_malloc(int k, cudaError_t code) { arm(machine().malloc_fault, k, code); }
void fail_memcpy(int k, cudaError_t code) { arm(machine().memcpy_fault, k, code); }
void fail_launch(int k, cudaError_t code) { arm(machine().launch_fault, k, code); }

void clear_faults()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.malloc_fault = Fault{};
    m.memcpy_fault = Fault{};
    m.launch_fault = Fault{};
}

call_counts calls()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.calls;
}

void set_device_count(int count)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.device_count = count > 0 ? count : 0;
    if (count > 0) ensure_device_slots(m, count - 1);
}

void set_device_memory_limit(int device, std::size_t bytes)
{
    if (device < 0) return;
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    ensure_device_slots(m, device);
    m.limits[static_cast<std::size_t>(device)] = bytes;
}

void clear_device_memory_limits()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& l : m.limits) l = kUnlimited;
}

std::size_t live_allocations()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.blocks.size();
}

std::size_t live_bytes()
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    std::size_t total = 0;
    for (std::size_t u : m.used) total += u;
    return total;
}

std::size_t live_allocations_on(int device)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    std::size_t n = 0;
    for (const auto& b : m.blocks) n += b.second.device == device ? 1 : 0;
    return n;
}

int device_of(const void* ptr)
{
    Machine& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!inside_allocation(m, ptr, 0)) return -1;
    auto it = std::prev(m.blocks.upper_bound(reinterpret_cast<std::uintptr_t>(ptr)));
    return it->second.device;
}

void reset()
{
    set_host_twins_enabled(true);
    clear_faults();
    clear_device_memory_limits();
    set_device_count(1);
    {
        Machine& m = machine();
        std::lock_guard<std::mutex> guard(m.lock);
        for (Context& c : m.contexts) c = Context{};
    }
    current_device = 0;
    last_error = cudaSuccess;
}

}  // namespace hostrt
}  // namespace zozerar
