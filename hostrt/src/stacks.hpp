// The stacks of the emulator's contexts, process-wide: the size a launch
// gives each emulated thread (cudaLimitStackSize), and a budget of guarded
// stacks that every worker's contexts share, so that no number of workers,
// host threads or 1,024-thread blocks maps more than the process may.
//
// A worker keeps its own context for its life, outside the budget (as a host
// thread keeps its own stack). Every other context holds a stack of the
// budget: a block that waits needs one per waiting thread, and its worker
// reserves them all at the block's first wait, when no other context of the
// worker is in use; it maps them as its threads come to need them. A worker
// that cannot reserve waits, holding nothing of the budget, until other
// workers hand stacks back, which they do when they leave a launch: their
// idle contexts go to the process's cache, where the next block that waits,
// on any worker, takes them without a system call. The cache keeps what the
// budget allows; stacks of another size give way to a request it cannot
// meet otherwise.
#pragma once

#include "contexts.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace zozerar {
namespace hostrt_detail {

// ---- the stack size of an emulated thread (cudaLimitStackSize)

// Bytes of stack an emulated thread gets unless cudaDeviceSetLimit asks for
// another size: four times what the project's tests need in every build,
// AddressSanitizer's included (16 KiB; docs/performance.md).
constexpr std::size_t default_stack_bytes = 64 * 1024;
// The most a GPU gives a thread (its local memory); more is refused.
constexpr std::size_t max_stack_bytes = 512 * 1024;
// The least a thread gets: the runtime's own frames below the kernel's
// (starting the thread, catching its exceptions, the barrier it waits at)
// and a libc call or two. A smaller request is raised to it, as a GPU
// raises a request to what its hardware needs.
constexpr std::size_t min_stack_bytes = 16 * 1024;

// The stack size a request of `bytes` sets: rounded up to whole pages, at
// least min_stack_bytes; 0 when a GPU would refuse it (more than
// max_stack_bytes).
std::size_t granted_stack_bytes(std::size_t bytes);

// The stack size of the calling host thread's last accepted launch: its
// device's limit, which the launch's grid_run takes.
extern __thread std::size_t accepted_stack_bytes;

// ---- the budget

using context_list = std::vector<std::unique_ptr<execution_context>>;

// What one worker holds of the budget: contexts of the budget it owns (all
// but its own) and stacks it has reserved but not mapped yet.
struct stack_share {
    std::size_t contexts = 0;
    std::size_t reserved = 0;
    std::size_t held() const { return contexts + reserved; }
};

// Makes `share` hold `need` stacks of `bytes` bytes, all or nothing: idle
// contexts of that size from the cache are appended to `taken` (counted in
// share.contexts), the rest reserved. When the budget cannot spare them now,
// first hands the worker's idle contexts of the budget (`idle`, removed from
// it) to the cache, then waits until it can. False, with nothing changed,
// when the budget can never spare them.
bool hold_stacks(std::size_t need, std::size_t bytes, stack_share& share, context_list& idle, context_list& taken);

// Hands back what a worker leaving a launch holds: its idle contexts of the
// budget (`idle`, emptied; their frames are abandoned) to the cache, its
// reservations to the budget.
void hand_back_stacks(stack_share& share, context_list& idle);

// Whether a worker leaving a launch may keep the contexts it holds for its
// next launch: no worker waits for stacks, and what every worker holds
// leaves room in the budget for a block of 1,024 waiting threads. Kept
// stacks go on in their worker's core's caches with their frames as they
// were, where handing them back to the cache after every launch made a
// launch of blocks that wait up to 1.7x as long. A worker that waits for
// stacks then always gets them once the workers in launches leave them,
// since kept stacks never hold more than the budget less one block.
bool may_keep_stacks();

// Returns what an idle worker holds to the system: unmaps its idle contexts
// of the budget (`idle`, emptied) and every stack in the cache, and gives
// back its reservations. For a worker that has had nothing to run for a
// while, so that stacks do not stay mapped in a process that has stopped
// launching.
void return_stacks(stack_share& share, context_list& idle);

// The budget: guarded stacks the process may map at once beyond one per
// worker. By default a quarter of the system's limit of memory mappings
// (vm.max_map_count), so that the stacks take at most half of it even where
// each costs two mappings; `stacks` 0 restores the default.
void set_stack_budget(std::size_t stacks);
std::size_t stack_budget();
// Stacks of the budget now mapped or reserved, the cache's included.
std::size_t stacks_held();

}  // namespace hostrt_detail
}  // namespace zozerar
