// Kernel faults on the host runtime: a kernel's thread that faults ends its
// launch with a sticky error, as on a GPU, and the process lives on.
//
//   SIGSEGV, SIGBUS   a load or store at an address that is not mapped (null,
//                     freed device memory): cudaErrorIllegalAddress; on the
//                     guard page below the thread's stack, a stack overflow:
//                     cudaErrorHardwareStackError
//   SIGFPE            integer division by zero, or INT_MIN / -1:
//                     cudaErrorLaunchFailure (a GPU does not trap there, its
//                     quotient is unspecified, so no result can be given)
//   SIGILL            the trap instruction (__builtin_trap): cudaErrorLaunchFailure,
//                     as a GPU's trap; any other: cudaErrorIllegalInstruction
//   assert            cudaErrorAssert, with the message a GPU prints
//   a C++ exception   cudaErrorLaunchFailure, with its type and what()
//
// Each prints one line on stderr naming the fault, the block and the thread,
// then ends the block through block_scheduler::abandon_block. A signal that
// is not a kernel's goes to the handler that was there before.
#pragma once

#include "block_scheduler.hpp"

namespace zozerar {
namespace hostrt_detail {

// Makes the calling host thread, about to run blocks on `s`, ready to take
// its kernels' faults: the process's signal handlers, installed at the first
// call (the first emulated launch), and this thread's alternate signal stack.
void prepare_kernel_faults(block_scheduler& s);

// Run the kernel's code: a thread (thread(call)) or the launch-order loop
// over blocks [lo, hi). A C++ exception that leaves it ends the block as a
// kernel fault.
void call_kernel_thread(void (*thread)(const void*), const void* call);
void call_kernel_blocks(void (*blocks)(const void*, long long, long long), const void* self, long long lo,
                        long long hi);

}  // namespace hostrt_detail
}  // namespace zozerar
