// Stack switching for the emulator's cooperative contexts. On x86-64 a switch
// (context_switch_x86_64.S) saves the callee-saved registers and the
// floating-point control words on the old stack and pops them from the new
// one: a few nanoseconds, where swapcontext also makes a system call to save
// the signal mask. Elsewhere, or when the build asks for it, ucontext does the
// switching.
#include "contexts.hpp"

#include "context_frame.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "sanitizers.hpp"
#if defined(REZIRAVE2_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(REZIRAVE2_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(REZIRAVE2_HOSTRT_STACK_SWITCH)
#define REZIRAVE2_UCONTEXT 1
#include <new>
#include <ucontext.h>
#else
#include <cstddef>
#include <cstdint>
#include <new>
#endif

#if !defined(REZIRAVE2_UCONTEXT)
// The switch itself, in context_switch_x86_64.S.
extern "C" {
// Saves the calling context's registers on its stack, stores its stack
// pointer in *save, and continues the context whose stack pointer is `load`.
__attribute__((visibility("hidden"))) void rezirave2_swap_stack(void** save, void* load);
// Where a new context's first switch lands, inside the trampoline: calls
// rezirave2_context_started().
__attribute__((visibility("hidden"))) void rezirave2_context_start();
__attribute__((visibility("hidden"))) void rezirave2_context_started() { zozerar::hostrt_detail::context_started(); }
}

namespace {

// The frame rezirave2_swap_stack pops from the stack it resumes, lowest
// address first, as context_frame.h lays it out: the frame an earlier switch
// pushed, or the first frame of a new context, which also has the padding.
struct switch_frame {
    std::uint32_t mxcsr;
    std::uint16_t x87_control;
    std::uint16_t unused;
    std::uint64_t r15, r14, r13, r12, rbx, rbp;
    std::uint64_t return_address;
    std::uint64_t padding[2];  // only in a new context's first frame
};
static_assert(sizeof(switch_frame) == REZIRAVE2_FRAME_FIRST_BYTES, "context_frame.h: the first frame's size");
static_assert(offsetof(switch_frame, mxcsr) == REZIRAVE2_FRAME_MXCSR, "context_frame.h: MXCSR");
static_assert(offsetof(switch_frame, x87_control) == REZIRAVE2_FRAME_X87_CW, "context_frame.h: x87 control word");
static_assert(offsetof(switch_frame, r15) == REZIRAVE2_FRAME_R15, "context_frame.h: r15");
static_assert(offsetof(switch_frame, r14) == REZIRAVE2_FRAME_R14, "context_frame.h: r14");
static_assert(offsetof(switch_frame, r13) == REZIRAVE2_FRAME_R13, "context_frame.h: r13");
static_assert(offsetof(switch_frame, r12) == REZIRAVE2_FRAME_R12, "context_frame.h: r12");
static_assert(offsetof(switch_frame, rbx) == REZIRAVE2_FRAME_RBX, "context_frame.h: rbx");
static_assert(offsetof(switch_frame, rbp) == REZIRAVE2_FRAME_RBP, "context_frame.h: rbp");
static_assert(offsetof(switch_frame, return_address) == REZIRAVE2_FRAME_RETURN, "context_frame.h: return address");
static_assert(offsetof(switch_frame, padding) == REZIRAVE2_FRAME_SWITCH_BYTES, "context_frame.h: a switch's frame");
// A stack's top is 16-byte aligned (see prepare_stack); the first frame ends
// there, so a frame whose length is a multiple of 16 leaves the trampoline
// an aligned stack pointer.
static_assert(sizeof(switch_frame) % 16 == 0, "the first frame keeps the stack 16-byte aligned");

}  // namespace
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

namespace {

#if !defined(MADV_GUARD_INSTALL)
#define MADV_GUARD_INSTALL 102  // Linux 6.13
#endif

// How guard pages are made: 1 while the kernel takes guard regions, 0 once it
// has refused one. A guard region (madvise) faults like a PROT_NONE page but
// leaves the mapping whole, and next to another stack's the two merge: a
// stack costs one entry in the process's memory map, or none, where a
// PROT_NONE page splits it in two. Older kernels get the page.
std::atomic<int> guard_regions{1};

// Makes the `bytes` at `p`, whole pages, fault on every access; false when
// the kernel refuses.
bool install_guard(char* p, std::size_t bytes)
{
    if (guard_regions.load(std::memory_order_relaxed) != 0) {
        if (madvise(p, bytes, MADV_GUARD_INSTALL) == 0) return true;
        if (errno != EINVAL) return false;
        guard_regions.store(0, std::memory_order_relaxed);
    }
    return mprotect(p, bytes, PROT_NONE) == 0;
}

}  // namespace

// The mapping holds the guard, the colours' span and the stack. The top is
// `color_` below the mapping's end; the guard reaches up to the last page
// boundary at or below `stack_bytes` under the top, so a thread has its
// stack_bytes and less than a page more whatever its colour, and an overflow
// meets the guard there. The guard takes the span's unused pages too: one
// mapping and one guard however the stack is coloured.
execution_context::execution_context(void (*entry)(), std::size_t stack_bytes) : entry_(entry)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Each stack starts a different number of cache lines below its top, so
    // that the frames of a block's waiting threads, switched between in turn,
    // do not all fall into the same cache sets.
    static thread_local unsigned contexts_made = 0;
    const std::size_t span = stack_colors * 64;
    const std::size_t mapped = page + span + stack_bytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    const std::size_t color = (contexts_made % stack_colors) * 64;
    const std::size_t guard = page + (span - color) / page * page;
    if (!install_guard(static_cast<char*>(p), guard)) {
        munmap(p, mapped);  // a stack without its guard is never handed out
        return;
    }
#if defined(REZIRAVE2_UCONTEXT)
    // Where the switch keeps the registers; without it there is no context.
    sp_ = new (std::nothrow) ucontext_t{};
    if (sp_ == nullptr) {
        munmap(p, mapped);
        return;
    }
#endif
    ++contexts_made;
    color_ = color;
    stack_ = static_cast<char*>(p);
    mapped_ = mapped;
    stack_bytes_ = stack_bytes;
    bottom_ = stack_ + guard;
    usable_ = mapped_ - guard;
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
    // Unmapping the middle of a merged mapping splits it, which fails when
    // the process is at its limit of mappings: the pages' memory then goes
    // back at least, and the addresses stay reserved, inaccessible.
    if (munmap(stack_, mapped_) != 0) madvise(stack_, mapped_, MADV_DONTNEED);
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
    // getcontext may return twice: `uc`, set once before it, cannot be
    // clobbered.
    auto* const uc = static_cast<ucontext_t*>(sp_);
    getcontext(uc);
    uc->uc_stack.ss_sp = const_cast<void*>(bottom_);
    uc->uc_stack.ss_size = usable_ - color_;
    uc->uc_link = nullptr;
    makecontext(uc, ucontext_entry, 0);
#else
    // The first frame ends at the stack's top, which is 16-byte aligned: the
    // mapping starts on a page, and the guard page, the stack's bytes, the
    // colours' span and the colour are multiples of 16. The first switch pops
    // the frame and returns into the trampoline with the stack pointer at the
    // padding, 16-byte aligned since the frame's length is a multiple of 16;
    // the trampoline's call then enters rezirave2_context_started with the
    // stack pointer 8 past a multiple of 16, as the ABI requires at every
    // function's entry. The registers start zero (a zero frame pointer ends a
    // walk of the frame-pointer chain); the control words are those in force
    // now, when the context is made or restarted.
    char* const top = stack_ + mapped_ - color_;
    auto* frame = new (top - sizeof(switch_frame)) switch_frame{};
    asm volatile("stmxcsr %0" : "=m"(frame->mxcsr));
    asm volatile("fnstcw %0" : "=m"(frame->x87_control));
    frame->return_address = reinterpret_cast<std::uintptr_t>(&rezirave2_context_start);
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

bool execution_context::ready_to_switch()
{
#if defined(REZIRAVE2_UCONTEXT)
    if (sp_ == nullptr) sp_ = new (std::nothrow) ucontext_t{};
    return sp_ != nullptr;
#else
    return true;
#endif
}

void execution_context::switch_to(execution_context& to) { switch_to(to, &sp_, to.sp_); }

void execution_context::switch_to(execution_context& to, void** save, void* load)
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
    static_cast<void>(save);
    static_cast<void>(load);
    if (sp_ == nullptr) sp_ = new ucontext_t{};
    swapcontext(static_cast<ucontext_t*>(sp_), static_cast<ucontext_t*>(to.sp_));
#else
    rezirave2_swap_stack(save, load);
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
