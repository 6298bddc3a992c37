// Test-support controls of the host backend's runtime stand-in.
//
// Only available on the host backend. Lets a test make a chosen runtime call
// fail, change the emulated machine, and check that nothing leaked.
#pragma once

#include "cuda_runtime.hpp"

#include <chrono>
#include <cstddef>

namespace zozerar {
namespace hostrt {

// The k-th next cudaMalloc (k = 1: the very next one) fails with `code`,
// leaving *devPtr null. Counting is process-wide; k <= 0 cancels.
void fail_malloc(int k, cudaError_t code = cudaErrorMemoryAllocation);

// The k-th next cudaMemcpy or cudaMemcpyAsync fails with `code` and copies nothing.
void fail_memcpy(int k, cudaError_t code = cudaErrorInvalidValue);

// The k-th next launch does not run. A code of a fault inside a kernel
// (cudaErrorLaunchFailure, cudaErrorIllegalAddress, cudaErrorAssert,
// cudaErrorLaunchTimeout, cudaErrorHardwareStackError, cudaErrorIllegalInstruction,
// cudaErrorMisalignedAddress, cudaErrorInvalidAddressSpace, cudaErrorInvalidPc)
// is sticky, as on a GPU: the launch succeeds, later work queued on the device
// does not run, and the next synchronising call (cudaDeviceSynchronize,
// cudaMemcpy, cudaFree) returns the code; from then on every call on that
// device returns it (cudaGetLastError does not clear it) until cudaDeviceReset,
// which frees the device's allocations. Any other code is a refusal at launch
// time: it becomes the last error, and the next cudaGetLastError clears it.
void fail_launch(int k, cudaError_t code = cudaErrorLaunchFailure);

// Cancels every pending injected fault.
void clear_faults();

// Runtime calls made so far in the process, counted as the injected faults
// count them: after `c = calls()`, fail_malloc(k) fails the call that brings
// calls().mallocs to c.mallocs + k, and likewise for copies and launches.
// The counts only grow (reset() keeps them), so a test takes differences.
struct call_counts {
    std::size_t mallocs = 0;   // cudaMalloc calls with a non-null devPtr
    std::size_t memcpys = 0;   // cudaMemcpy and cudaMemcpyAsync calls
    std::size_t launches = 0;  // launches, refused ones included
};
call_counts calls();

// Number of emulated devices (at least 0; default 1). Current devices that
// no longer exist stay selected until the next cudaSetDevice.
void set_device_count(int count);

// Caps the bytes that may be live on `device` (default: no cap).
void set_device_memory_limit(int device, std::size_t bytes);
void clear_device_memory_limits();

// Live device allocations and their bytes: on every device, or on one.
std::size_t live_allocations();
std::size_t live_bytes();
std::size_t live_allocations_on(int device);

// Live pinned host blocks (cudaMallocHost), streams and events, on every device.
std::size_t live_pinned_allocations();
std::size_t live_streams();
std::size_t live_events();
// Host ranges registered with cudaHostRegister and not yet unregistered.
std::size_t live_host_registrations();

// Device on which the live allocation holding `ptr` was made, or -1.
int device_of(const void* ptr);

// Host twins (see REZIRAVE2_HOST_TWIN) on or off; on by default. With twins
// off every launch emulates the grid thread by thread, which is how tests
// prove that a twin computes exactly what its kernel does.
void set_host_twins_enabled(bool enabled);
bool host_twins_enabled();

// The order in which the emulator runs the threads of each block between two
// barriers (or warp operations): launch order, its reverse, or an order drawn
// afresh for every block and barrier phase from `seed`. A kernel whose
// device memory differs between two orders depends on thread order: a
// missing __syncthreads, say, or a racy write to shared memory.
enum class thread_order { forward, reverse, shuffled };
void set_thread_order(thread_order order, unsigned long long seed = 0);
thread_order current_thread_order();

// How long the threads of a block may spin-wait (atomics that change nothing,
// __nanosleep) with none of them making progress before the launch faults
// with cudaErrorLaunchTimeout, sticky: what they wait for would have to come
// from another block, and a CPU thread runs its blocks one after another.
inline constexpr std::chrono::milliseconds default_spin_timeout{5000};
void set_spin_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds spin_timeout();

// How long a kernel's thread may run without coming back to the runtime (a
// thread starting, resuming or ending: no barrier, warp operation or spin it
// sees) while its block has other threads, before the launch faults with
// cudaErrorLaunchTimeout, sticky: a spin on a plain or volatile load, which
// the runtime cannot see, then ends instead of hanging. The thread is
// stopped by a signal (SIGXCPU) wherever it is. 0 turns the watchdog off.
// Not in a ThreadSanitizer build.
inline constexpr std::chrono::milliseconds default_watchdog_timeout{60000};
void set_watchdog_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds watchdog_timeout();

// How many guarded stacks the emulated threads of every launch in the process
// may have mapped at once, beyond one per worker thread (default: a quarter
// of vm.max_map_count; 0 restores it). A block whose threads wait needs one
// per thread, all held from its first wait; its worker waits while other
// workers hold the rest, and a block that needs more than the whole budget
// ends its launch with cudaErrorLaunchOutOfResources.
void set_stack_budget(std::size_t stacks);
std::size_t stack_budget();
// Stacks of the budget mapped (in use, or kept for the next launch) or
// reserved now.
std::size_t stacks_held();

// Back to a fresh machine: one device, no caps, no faults and no sticky
// errors, twins on, threads in forward order, the default spin and watchdog timeouts and stack budget, device 0 current
// on the calling thread, its last error cleared. Live allocations, pinned blocks, streams and events are kept.
void reset();

}  // namespace hostrt
}  // namespace zozerar
