// Kernel faults on the host runtime (see kernel_faults.hpp): the signal
// handler, the alternate signal stacks it runs on, assert and exceptions.
#include "kernel_faults.hpp"

#include "watchdog.hpp"

#include <assert.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <typeinfo>
#include <unistd.h>

#include "sanitizers.hpp"
#if defined(REZIRAVE2_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace zozerar {
namespace hostrt_detail {

namespace {

// The processor's faults, and the watchdog's strike (SIGXCPU, sent to one
// thread by the watchdog's).
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU};
constexpr int fault_signal_count = sizeof fault_signals / sizeof fault_signals[0];

// What each signal's disposition was before ours, for the signals that are not
// a kernel's. Written once, before our handler is installed, then only read.
struct sigaction previous_actions[fault_signal_count];

// The handler reads only these plain thread-locals: they need no lazy
// initialisation, so reading them in a signal handler is safe. The scheduler
// of the host thread's blocks; its in_kernel_thread() says whether a fault
// belongs to a kernel.
__thread block_scheduler* fault_scheduler = nullptr;
// Set while the handler reports a kernel's fault: a fault inside it is the
// runtime's own, and goes to the previous handler.
__thread bool reporting_fault = false;
// The alternate signal stack of this thread, ours or one that was there.
__thread char* alt_stack_low = nullptr;
__thread std::size_t alt_stack_bytes = 0;

constexpr std::size_t alt_stack_size = 64 * 1024;

// The alternate signal stack this runtime gave a host thread, with a guard
// page below it; given back when the thread ends, unless someone else's has
// replaced it.
struct owned_alt_stack {
    char* mapping = nullptr;
    std::size_t mapped = 0;
    ~owned_alt_stack()
    {
        if (mapping == nullptr) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == alt_stack_low) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(mapping, mapped);
        alt_stack_low = nullptr;
        alt_stack_bytes = 0;
    }
};

thread_local owned_alt_stack own_alt_stack;

// Gives the calling thread an alternate signal stack unless it has one (a
// user's, or a sanitizer's), which is kept.
[[maybe_unused]] void ensure_alt_stack()  // unused under ThreadSanitizer, as install_handlers
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        alt_stack_low = static_cast<char*>(current.ss_sp);
        alt_stack_bytes = current.ss_size;
        return;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = alt_stack_size + page;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;  // no handler stack: a kernel's stack overflow then kills the process
    mprotect(p, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(p) + page;
    ours.ss_size = alt_stack_size;
    if (sigaltstack(&ours, nullptr) != 0) {
        munmap(p, mapped);
        return;
    }
    own_alt_stack.mapping = static_cast<char*>(p);
    own_alt_stack.mapped = mapped;
    alt_stack_low = static_cast<char*>(ours.ss_sp);
    alt_stack_bytes = alt_stack_size;
}

// ---- one line on stderr, built without allocating: async-signal-safe

class fault_line {
public:
    fault_line& text(const char* s)
    {
        while (s != nullptr && *s != '\0' && n_ < sizeof buf_ - 1) buf_[n_++] = *s++;
        return *this;
    }
    fault_line& number(unsigned long long v)
    {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (k > 0 && n_ < sizeof buf_ - 1) buf_[n_++] = digits[--k];
        return *this;
    }
    fault_line& hex(std::uintptr_t v)
    {
        text("0x");
        char digits[20];
        int k = 0;
        do {
            digits[k++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        while (k > 0 && n_ < sizeof buf_ - 1) buf_[n_++] = digits[--k];
        return *this;
    }
    fault_line& index(uint3 i) { return text("(").number(i.x).text(",").number(i.y).text(",").number(i.z).text(")"); }
    // The start every kernel fault's line shares.
    fault_line& where()
    {
        return text("hostrt: kernel fault in block ").index(blockIdx).text(", thread ").index(threadIdx).text(": ");
    }
    void write_out()
    {
        buf_[n_++] = '\n';
        std::size_t done = 0;
        while (done < n_) {
            const ssize_t w = ::write(STDERR_FILENO, buf_ + done, n_ - done);
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    }

private:
    char buf_[512];
    std::size_t n_ = 0;
};

const char* error_name(cudaError_t code)
{
    switch (code) {
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress (700)";
    case cudaErrorLaunchTimeout: return "cudaErrorLaunchTimeout (702)";
    case cudaErrorAssert: return "cudaErrorAssert (710)";
    case cudaErrorHardwareStackError: return "cudaErrorHardwareStackError (714)";
    case cudaErrorIllegalInstruction: return "cudaErrorIllegalInstruction (715)";
    default: return "cudaErrorLaunchFailure (719)";
    }
}

// ---- the signal handler

struct fault_kind {
    cudaError_t code;
    const char* what;
};

// What a kernel's signal means. Reads the faulting instruction's bytes for
// SIGILL: they were just fetched to be executed, so they are mapped.
fault_kind classify(int sig, const siginfo_t* info, const block_scheduler& s)
{
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        if (s.running_context().guard_page_holds(info->si_addr))
            return {cudaErrorHardwareStackError, "stack overflow (SIGSEGV on the guard page below its stack)"};
        return {cudaErrorIllegalAddress,
                sig == SIGSEGV ? "illegal memory access (SIGSEGV)" : "illegal memory access (SIGBUS)"};
    case SIGFPE:
        if (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF)
            return {cudaErrorLaunchFailure, "integer division by zero or overflow (SIGFPE); a GPU does not trap there, "
                                            "and its quotient is unspecified"};
        return {cudaErrorLaunchFailure, "floating-point exception (SIGFPE)"};
    default: {
#if defined(__x86_64__)
        const auto* pc = static_cast<const unsigned char*>(info->si_addr);
        if (pc != nullptr && pc[0] == 0x0f && pc[1] == 0x0b)  // ud2, the trap instruction
            return {cudaErrorLaunchFailure, "trap (SIGILL on ud2, as __builtin_trap)"};
#endif
        return {cudaErrorIllegalInstruction, "illegal instruction (SIGILL)"};
    }
    }
}

const struct sigaction& previous_action(int sig)
{
    int i = 0;
    while (fault_signals[i] != sig) ++i;
    return previous_actions[i];
}

// A signal that is not a kernel's: what the process would have done without
// this runtime. The previous handler runs with its own mask; the default
// action is restored, and the signal either re-raised (when it was sent) or
// left to recur when the faulting instruction runs again on return.
void forward(int sig, siginfo_t* info, void* ucontext)
{
    const struct sigaction& prev = previous_action(sig);
    const bool sent = info == nullptr || info->si_code <= 0;
    if (prev.sa_handler == SIG_IGN && sent) return;
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        sigset_t mask = prev.sa_mask;
        if ((prev.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, sig);
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &mask, &old);
        if ((prev.sa_flags & SA_SIGINFO) != 0)
            prev.sa_sigaction(sig, info, ucontext);
        else
            prev.sa_handler(sig);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    // The default action (an ignored fault is fatal too: the kernel would not
    // let the instruction run on).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent) raise(sig);
}

// SIGXCPU. The watchdog's strike (sent to this thread from this process) ends
// the block with cudaErrorLaunchTimeout if the thread has not come back to
// the runtime since the watchdog decided; else it came too late, and is
// dropped. Any other SIGXCPU (a CPU time limit, another process's kill) is
// forwarded.
void on_watchdog_signal(block_scheduler* s, siginfo_t* info, void* ucontext)
{
    if (info == nullptr || info->si_code != SI_TKILL || info->si_pid != getpid()) {
        forward(SIGXCPU, info, ucontext);
        return;
    }
    if (s == nullptr || !s->in_kernel_thread() || reporting_fault || !watchdog_struck(*s)) return;
    reporting_fault = true;
    fault_line line;
    line.where()
        .text("ran for ")
        .number(static_cast<unsigned long long>(stored_watchdog_timeout().count()))
        .text(" ms without coming back to the runtime while its block has other threads; a spin-wait on a plain or "
              "volatile load never sees another thread of the block, which shares its CPU thread (spin on an atomic "
              "or with __nanosleep instead): ")
        .text(error_name(cudaErrorLaunchTimeout))
        .write_out();
#if defined(REZIRAVE2_ASAN)
    if (alt_stack_low != nullptr) __asan_unpoison_memory_region(alt_stack_low, alt_stack_bytes);
#endif
    reporting_fault = false;
    s->abandon_block(cudaErrorLaunchTimeout);
}

// Runs on the thread's alternate signal stack with the signal unblocked
// (SA_NODEFER), so that the next fault of a kernel on this thread is taken
// too, since this handler never returns for a kernel's fault: it ends the
// block by switching to the worker's own stack, and the frames on the
// kernel's stack and on the signal stack are abandoned (the kernel's contexts
// are restarted). What it does is safe for that: it reads plain thread-locals
// and the scheduler's fields, formats its line without allocating, writes it
// with write(2), and abandon_block stores to an atomic and switches stacks,
// which calls nothing that takes a lock. What it cannot undo: a fault inside
// a libc call that holds a lock (malloc, stdio) leaves the lock held, and the
// kernel's own objects on its stack are not destroyed.
void on_fault_signal(int sig, siginfo_t* info, void* ucontext)
{
    block_scheduler* const s = fault_scheduler;
    if (sig == SIGXCPU) {
        on_watchdog_signal(s, info, ucontext);
        return;
    }
    const bool kernels = s != nullptr && s->in_kernel_thread() && !reporting_fault && info != nullptr &&
                         info->si_code > 0;  // raised by the processor, not sent
    if (!kernels) {
        forward(sig, info, ucontext);
        return;
    }
    reporting_fault = true;
    const fault_kind f = classify(sig, info, *s);
    fault_line line;
    line.where().text(f.what).text(" at address ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    line.text(": ").text(error_name(f.code)).write_out();
#if defined(REZIRAVE2_ASAN)
    // The signal stack's frames are abandoned: their red zones must not stay
    // poisoned for the next signal on it.
    if (alt_stack_low != nullptr) __asan_unpoison_memory_region(alt_stack_low, alt_stack_bytes);
#endif
    reporting_fault = false;
    s->abandon_block(f.code);
}

// Under AddressSanitizer ours replaces its handler (its default,
// handle_segv=1, lets a program's sigaction through) and hands it the faults
// that are not a kernel's, which it reports as before. Told to keep the
// signals to itself (handle_segv=2, or allow_user_segv_handler=0), it ignores
// this sigaction, and a kernel's fault ends the process with its report.
[[maybe_unused]] void install_handlers()
{
    struct sigaction ours {};
    ours.sa_sigaction = &on_fault_signal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    for (int i = 0; i < fault_signal_count; ++i) {
        sigaction(fault_signals[i], nullptr, &previous_actions[i]);
        sigaction(fault_signals[i], &ours, nullptr);
    }
}

std::once_flag handlers_installed;

// ---- exceptions

// Describes the exception being handled. The caller ends the block only once
// its handler has finished, so that the exception object is freed and the
// thread's record of caught exceptions is left as it was.
void describe_current_exception(fault_line& line)
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    char name[200] = "an unknown type";
    if (type != nullptr) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::snprintf(name, sizeof name, "%s", status == 0 && demangled != nullptr ? demangled : type->name());
        std::free(demangled);
    }
    line.where().text("the kernel threw a C++ exception of type ").text(name);
    try {
        throw;
    } catch (const std::exception& e) {
        line.text(": ").text(e.what());
    } catch (...) {
    }
    line.text(": ").text(error_name(cudaErrorLaunchFailure));
}

// The line of an exception that left a kernel, kept off the stack of the
// call that every thread of a block makes.
thread_local fault_line exception_line;

template <typename Call>
void call_catching(Call call)
{
    try {
        call();
        return;
    } catch (...) {
        exception_line = fault_line{};
        describe_current_exception(exception_line);
    }
    exception_line.write_out();
    block_scheduler::of_this_thread().abandon_block(cudaErrorLaunchFailure);
}

}  // namespace

void prepare_kernel_faults(block_scheduler& s)
{
    if (fault_scheduler == &s) return;
#if !defined(REZIRAVE2_TSAN)
    // ThreadSanitizer runs a signal's handler inside its own and keeps count
    // of it until the handler returns, which ours does not for a kernel's
    // fault: the first would work, a later one crash inside ThreadSanitizer.
    // Under it a kernel's signal ends the process, as it would without this
    // runtime.
    std::call_once(handlers_installed, install_handlers);
    ensure_alt_stack();
    watch_this_worker(s);
#endif
    fault_scheduler = &s;
}

void call_kernel_thread(void (*thread)(const void*), const void* call)
{
    call_catching([&] { thread(call); });
}

void call_kernel_blocks(void (*blocks)(const void*, long long, long long), const void* self, long long lo, long long hi)
{
    call_catching([&] { blocks(self, lo, hi); });
}

}  // namespace hostrt_detail
}  // namespace zozerar

// ---- assert

// glibc's assert calls this. Inside a kernel's thread it prints the message a
// GPU prints for a device-side assert and ends the block with cudaErrorAssert;
// elsewhere it is glibc's own (its message, then abort()). The definition is
// in this unit, which every program that launches a kernel links (the block
// scheduler calls into it), so that the linker takes it before libc's.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept
{
    zozerar::hostrt_detail::block_scheduler* const s = zozerar::hostrt_detail::fault_scheduler;
    if (s != nullptr && s->in_kernel_thread()) {
        std::fprintf(stderr, "%s:%u: %s%sblock: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
                     function != nullptr ? function : "", function != nullptr ? ": " : "", blockIdx.x, blockIdx.y,
                     blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z, assertion);
        s->abandon_block(cudaErrorAssert);
    }
    using assert_fail_fn = void (*)(const char*, const char*, unsigned int, const char*);
    static const auto libc_assert_fail = reinterpret_cast<assert_fail_fn>(dlsym(RTLD_NEXT, "__assert_fail"));
    if (libc_assert_fail != nullptr) libc_assert_fail(assertion, file, line, function);
    // glibc's format, should its own be out of reach.
    std::fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name,
                 program_invocation_short_name[0] != '\0' ? ": " : "", file, line, function != nullptr ? function : "",
                 function != nullptr ? ": " : "", assertion);
    std::abort();
}
