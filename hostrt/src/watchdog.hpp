// The watchdog: a kernel's thread that runs on and on without coming back to
// the runtime (no barrier, warp operation, spin the runtime sees, or end)
// while its block has other threads is taken for a spin-wait on a plain or
// volatile load, which never ends when what it waits for must come from a
// thread of the same block: the threads of a block share one host thread.
// After the watchdog timeout (hostrt::set_watchdog_timeout) the watchdog's
// own thread sends the worker SIGXCPU, and the worker's signal handler (in
// kernel_faults.cpp) ends the launch with cudaErrorLaunchTimeout.
#pragma once

#include "block_scheduler.hpp"

#include <chrono>

namespace zozerar {
namespace hostrt_detail {

// Watches the calling host thread, which runs blocks on `s`, from now until
// stop_watching (its scheduler's end); starts the watchdog's thread at the
// first call.
void watch_this_worker(block_scheduler& s);
void stop_watching(block_scheduler& s);

// In the worker's handler of SIGXCPU: true when the signal is the watchdog's
// strike on `s` and `s` has not come back to the runtime since, so that the
// block must end. A SIGXCPU the watchdog sent too late (the thread has moved
// on) is neither a strike nor the user's.
bool watchdog_struck(const block_scheduler& s);

void store_watchdog_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds stored_watchdog_timeout();

}  // namespace hostrt_detail
}  // namespace zozerar
