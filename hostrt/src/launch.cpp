// The host stand-in's side of zozerar::launch: whether a launch may run (the
// device's limits, the kernel's launch bounds), and the registry of host twins
// that run in place of emulated grids.
#include "block_scheduler.hpp"
#include "launch_bounds.hpp"
#include "machine.hpp"

#include <climits>
#include <cstddef>

namespace zozerar {
namespace hostrt_detail {

bool accept_launch(erased_function kernel, dim3 blocks, dim3 threads, std::size_t shared_bytes,
                   kernel_identity identity)
{
    // A null function pointer names no kernel; nothing of the launch is checked further.
    if (identity == kernel_identity::known && kernel == nullptr) {
        last_error = cudaErrorInvalidDeviceFunction;
        return false;
    }
    // A kernel that launches a kernel needs dynamic parallelism, which the
    // emulation does not have: the worker runs one block at a time.
    if (block_scheduler::of_this_thread().in_block()) {
        last_error = cudaErrorNotSupported;
        return false;
    }
    const unsigned bound = identity == kernel_identity::known ? declared_launch_bound(kernel) : 0;
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    if (const cudaError_t e = context_error(m, false)) {
        last_error = e;
        return false;
    }
    ++m.calls.launches;
    if (m.launch_fault.strikes()) {
        const cudaError_t code = m.launch_fault.code;
        device_context* c = current_context(m);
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
    // A kernel compiled for blocks of at most `bound` threads has no code for a larger one.
    if (bound != 0 && per_block > bound) {
        last_error = cudaErrorLaunchOutOfResources;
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
    // Without an opt-in (cudaFuncAttributeMaxDynamicSharedMemorySize on this
    // device) a block may have 48 KiB of dynamic shared memory. A kernel the
    // launch cannot identify may have opted in: only the device's maximum holds.
    const void* const known = identity == kernel_identity::known ? reinterpret_cast<const void*>(kernel) : nullptr;
    if (shared_bytes > dynamic_shared_limit(current_context(m)->settings, known)) {
        last_error = cudaErrorInvalidValue;
        return false;
    }
    accepted_stack_bytes = current_context(m)->stack_bytes;
    // Queued behind a faulted kernel: never runs, reported at the next synchronising call.
    return !queue_stalled(m);
}

cudaError_t record_launch_error(cudaError_t code) { return record(code); }

void kernel_faulted(cudaError_t code)
{
    // A launch that could not have the stacks it needed: as a GPU reports it,
    // the launch's own error, not the device's.
    if (code == cudaErrorLaunchOutOfResources) {
        last_error = code;
        return;
    }
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    device_context* c = current_context(m);
    if (c != nullptr && c->pending == cudaSuccess) c->pending = code;
}

void register_twin_erased(erased_function kernel, erased_function twin)
{
    twin_table& r = twin_registry();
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
    twin_table& r = twin_registry();
    if (!r.enabled.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& entry : r.twins)
        if (entry.first == kernel) return entry.second;
    return nullptr;
}

}  // namespace hostrt_detail
}  // namespace zozerar
