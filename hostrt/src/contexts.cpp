// Stack switching for the emulator's cooperative contexts. On x86-64 a switch
// saves the callee-saved registers and the floating-point control words on the
// old stack and pops them from the new one: a few nanoseconds, where
// swapcontext also makes a system call to save the signal mask. Elsewhere
// ucontext does the switching.
#include "contexts.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define REZIRAVE2_ASAN 1
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define REZIRAVE2_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__) || defined(REZIRAVE2_HOSTRT_UCONTEXT)
#define REZIRAVE2_UCONTEXT 1
#include <ucontext.h>
#endif

#if !defined(REZIRAVE2_UCONTEXT)
extern "C" {
// Saves the calling context's registers on its stack, stores its stack
// pointer in *save, and continues the context whose stack pointer is `load`.
void rezirave2_swap_stack(void** save, void* load);
// Where a new context's first switch lands: calls context_started().
void rezirave2_context_trampoline();
void rezirave2_context_started() { zozerar::hostrt_detail::context_started(); }
}

asm(R"(
    .text
    .p2align 4
    .globl rezirave2_swap_stack
    .hidden rezirave2_swap_stack
    .type rezirave2_swap_stack, @function
rezirave2_swap_stack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size rezirave2_swap_stack, .-rezirave2_swap_stack

    .p2align 4
    .globl rezirave2_context_trampoline
    .hidden rezirave2_context_trampoline
    .type rezirave2_context_trampoline, @function
rezirave2_context_trampoline:
    .cfi_startproc
    .cfi_undefined rip
    call rezirave2_context_started@PLT
    ud2
    .cfi_endproc
    .size rezirave2_context_trampoline, .-rezirave2_context_trampoline
)");
#endif

namespace zozerar {
namespace hostrt_detail {

namespace {

// The contexts of the switch in progress on this host thread: the one that
// left, and the one that is arriving.
thread_local execution_context* switch_from = nullptr;
thread_local execution_context* switch_into = nullptr;

#if defined(REZIRAVE2_UCONTEXT)
void ucontext_entry() { context_started(); }
#endif

}  // namespace

// First code of a new context: completes the switch that started it, then
// runs the context's entry, which never returns.
void context_started()
{
    execution_context::switch_completed(nullptr);
    switch_into->entry_();
    std::fputs("hostrt: an emulator context returned from its entry\n", stderr);
    std::abort();
}

execution_context::execution_context(void (*entry)()) : entry_(entry)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Each stack starts a different number of cache lines below its top, so
    // that the frames of a block's waiting threads, switched between in turn,
    // do not all fall into the same cache sets.
    static thread_local unsigned contexts_made = 0;
    color_ = (contexts_made++ % stack_colors) * 64;
    mapped_ = context_stack_bytes + stack_colors * 64 + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::fputs("hostrt: no memory for an emulated thread's stack\n", stderr);
        std::abort();
    }
    stack_ = static_cast<char*>(p);
    mprotect(stack_, page, PROT_NONE);  // the guard page: an overflow faults here
    bottom_ = stack_ + page;
    usable_ = mapped_ - page;
#if defined(REZIRAVE2_TSAN)
    tsan_fiber_ = __tsan_create_fiber(0);
#endif
    prepare_stack();
}

execution_context::~execution_context()
{
#if defined(REZIRAVE2_UCONTEXT)
    delete static_cast<ucontext_t*>(sp_);
#endif
    if (stack_ == nullptr) return;
    discard_frames();
    munmap(stack_, mapped_);
}

// Tells the sanitizers that nothing on this stack lives on: the red zones of
// abandoned frames stay poisoned otherwise.
void execution_context::discard_frames()
{
#if defined(REZIRAVE2_ASAN)
    __asan_unpoison_memory_region(bottom_, usable_);
#endif
#if defined(REZIRAVE2_TSAN)
    __tsan_destroy_fiber(tsan_fiber_);
    tsan_fiber_ = nullptr;
#endif
}

void execution_context::prepare_stack()
{
#if defined(REZIRAVE2_UCONTEXT)
    auto* uc = static_cast<ucontext_t*>(sp_);
    if (uc == nullptr) sp_ = uc = new ucontext_t{};
    getcontext(uc);
    uc->uc_stack.ss_sp = const_cast<void*>(bottom_);
    uc->uc_stack.ss_size = usable_ - color_;
    uc->uc_link = nullptr;
    makecontext(uc, ucontext_entry, 0);
#else
    // The frame rezirave2_swap_stack pops: control words, six registers, and
    // the trampoline as return address, placed so that the trampoline's call
    // finds the stack 16-byte aligned.
    auto* top = reinterpret_cast<unsigned long long*>(stack_ + mapped_ - color_);
    auto* frame = top - 10;
    unsigned int mxcsr = 0;
    unsigned short fpcw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpcw));
    frame[0] = static_cast<unsigned long long>(mxcsr) | (static_cast<unsigned long long>(fpcw) << 32);
    for (int r = 1; r <= 6; ++r) frame[r] = 0;
    frame[7] = reinterpret_cast<unsigned long long>(&rezirave2_context_trampoline);
    frame[8] = frame[9] = 0;
    sp_ = frame;
#endif
}

void execution_context::restart()
{
    if (stack_ == nullptr) return;
    discard_frames();
#if defined(REZIRAVE2_TSAN)
    tsan_fiber_ = __tsan_create_fiber(0);
#endif
    prepare_stack();
}

void execution_context::switch_to(execution_context& to)
{
    switch_from = this;
    switch_into = &to;
#if defined(REZIRAVE2_ASAN)
    __sanitizer_start_switch_fiber(&asan_fake_, to.bottom_, to.usable_);
#endif
#if defined(REZIRAVE2_TSAN)
    if (tsan_fiber_ == nullptr) tsan_fiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(to.tsan_fiber_, 0);
#endif
#if defined(REZIRAVE2_UCONTEXT)
    if (sp_ == nullptr) sp_ = new ucontext_t{};
    swapcontext(static_cast<ucontext_t*>(sp_), static_cast<ucontext_t*>(to.sp_));
#else
    rezirave2_swap_stack(&sp_, to.sp_);
#endif
    switch_completed(asan_fake_);
}

// On the context that a switch arrived at: tells AddressSanitizer, which then
// gives the bounds of the stack left behind, all it knows of the host
// thread's own.
void execution_context::switch_completed(void* fake_stack)
{
#if defined(REZIRAVE2_ASAN)
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (!switch_from->owns_stack()) {
        switch_from->bottom_ = bottom;
        switch_from->usable_ = size;
    }
#else
    static_cast<void>(fake_stack);
#endif
}

}  // namespace hostrt_detail
}  // namespace zozerar
