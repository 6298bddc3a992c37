// Cooperative execution contexts of the host backend: each has a stack of its
// own, and a host thread moves between its contexts by switching stacks, with
// no system call. The emulator runs an emulated GPU thread that waits at a
// barrier on one of them, so that the block's other threads can run on others.
//
// Stacks are bounded, with a guard page below each, so a kernel that
// overflows faults at once instead of writing over another thread's stack. A
// stack is never handed out without its guard: when the system refuses the
// mapping or the guard, the context has no stack (owns_stack() is false).
// AddressSanitizer and ThreadSanitizer are told of every switch.
#pragma once

#include <cstddef>

namespace zozerar {
namespace hostrt_detail {

// Bytes of stack a context gets unless its maker asks for another size (the
// emulator asks for the launch's cudaLimitStackSize, stacks.hpp). Pages are
// committed only as they are touched.
constexpr std::size_t context_stack_bytes = 512 * 1024;
// How many cache-line offsets the stacks' tops are spread over. The span
// lies above the stack's bytes, so every context has all of them.
constexpr std::size_t stack_colors = 1024;

// The first code a new context runs; defined with the switching.
void context_started();

class execution_context {
public:
    // The context of the calling host thread's own stack.
    execution_context() = default;
    // A context with a stack of its own, `stack_bytes` (a multiple of 16)
    // above a guard page, that calls entry() when first switched to. entry
    // must never return: it switches away instead. When the system refuses
    // the memory or the guard, the context has no stack: check owns_stack().
    explicit execution_context(void (*entry)(), std::size_t stack_bytes = context_stack_bytes);
    ~execution_context();
    execution_context(const execution_context&) = delete;
    execution_context& operator=(const execution_context&) = delete;

    // Suspends the calling context, which must be *this, and resumes `to`.
    // Returns when another context switches back to this one.
    void switch_to(execution_context& to);
    // The same with the stack pointers kept by the caller: the calling
    // context's is saved at `*save`, and `to` resumes from `load`, which a
    // switch saved that way or which is to's own (saved_stack_pointer()).
    // The block scheduler keeps a waiting thread's with the thread, so that
    // resuming it reads no context. The ucontext build keeps both in the
    // contexts and ignores the two.
    void switch_to(execution_context& to, void** save, void* load);
    void* saved_stack_pointer() const { return sp_; }
    void** stack_pointer_field() { return &sp_; }

    // Forgets where this context stopped: the next switch to it calls entry()
    // afresh. For contexts whose frames are abandoned, as after a kernel fault.
    void restart();

    bool owns_stack() const { return stack_ != nullptr; }
    // Makes the host thread's own context ready to be switched away from;
    // false when there is no memory for that (ucontext keeps the registers
    // on the heap).
    bool ready_to_switch();
    // The bytes of stack it was made with (0 for the host thread's own).
    std::size_t stack_bytes() const { return stack_bytes_; }
    // True when `address` lies on the guard below this context's stack,
    // where a stack overflow faults.
    bool guard_page_holds(const void* address) const
    {
        const auto a = reinterpret_cast<const char*>(address);
        return stack_ != nullptr && a >= stack_ && a < static_cast<const char*>(bottom_);
    }

private:
    friend void context_started();

    void prepare_stack();
    void discard_frames();
    static void switch_completed(void* fake_stack);

    void (*entry_)() = nullptr;
    void* sp_ = nullptr;           // saved stack pointer while switched out
    char* stack_ = nullptr;        // the mapping, its guard first (up to bottom_)
    std::size_t mapped_ = 0;       // bytes mapped, the guard included
    std::size_t stack_bytes_ = 0;  // what the maker asked for
    void* asan_fake_ = nullptr;    // AddressSanitizer's fake stack while switched out
    void* tsan_fiber_ = nullptr;
    const void* bottom_ = nullptr;  // lowest usable byte, for AddressSanitizer
    std::size_t usable_ = 0;
    std::size_t color_ = 0;  // bytes between the mapping's end and the stack's top
};

}  // namespace hostrt_detail
}  // namespace zozerar
