// The scheduler that runs the threads of one block on one host thread, each
// that waits at a barrier or warp operation on a cooperative context of its
// own. Every OpenMP worker has one; nothing in it is shared between workers
// but the launch's grid_run.
//
// A context that runs no emulated thread is a carrier: it takes the next
// piece of work (resume a released thread, start an unstarted one) and runs
// it on its own stack. The worker's first carrier is "home": it runs the
// launch-order loop of detail/emulator.hpp, and the block ends there.
// The worker's own stack only waits for the blocks to end, so a kernel fault
// can abandon every other stack at once.
//
// The contexts are the worker's pool, grown to what the largest block that
// waited needed (one per waiting thread and a carrier): the first is the
// worker's own, the others hold stacks of the process's budget (stacks.hpp),
// reserved at a block's first wait and handed back when the worker leaves
// the launch. A block whose stacks cannot be had ends the launch with
// cudaErrorLaunchOutOfResources.
#pragma once

#include "contexts.hpp"
#include "ready_queue.hpp"
#include "stacks.hpp"
#include <rezirave2/hostrt/test_controls.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace zozerar {
namespace hostrt_detail {

// What a thread of the block is doing. A thread at __activemask waits until
// no other thread can run; a spinning thread (an atomic that changed nothing,
// __nanosleep) has stepped aside until then too. A released thread keeps the
// state it waited in until it resumes: nothing reads the state of a thread
// in the ready queue (a barrier cannot complete, nor the block be stuck,
// while one is there).
enum class thread_state : unsigned char { unstarted, running, at_barrier, at_warp_op, at_activemask, spinning, exited };

// A lane's warp operation, less its value and predicate. The lanes of a
// converged warp nearly always make the same one (a reduction's
// `__shfl_down_sync(0xffffffff, v, d)`), and a group whose lanes all do is
// completed in one pass over the warp.
struct warp_call {
    warp_op op = warp_op::sync;
    unsigned mask = 0;
    int param = 0, width = 32;
};

inline bool operator==(const warp_call& a, const warp_call& b)
{
    return a.op == b.op && a.mask == b.mask && a.param == b.param && a.width == b.width;
}

// The lanes of one warp, as its warp operations and __activemask see them.
struct warp_lanes {
    unsigned existing = 0;       // lanes the block has: fewer in a partial last warp, which are not waited for
    unsigned exited = 0;         // lanes that have exited
    unsigned waiting = 0;        // lanes waiting at a warp operation
    unsigned at_activemask = 0;  // lanes waiting at __activemask
    warp_call call;              // the operation its first waiting lane made
    bool same_call = true;       // whether every waiting lane made that operation
    bool mixed = false;          // whether its waiting lanes named other masks too
};

// A thread's warp operation; its value and its result are kept apart.
struct warp_arrival {
    warp_call call;
    int predicate = 0;
};

// What a resume reads of a thread; its warp_arrival is kept apart, so that
// a barrier's threads take 32 bytes each. The stack pointer its context
// stopped at is here, not in the context, so that a resume goes from the
// slot straight to the thread's stack.
struct thread_slot {
    execution_context* context = nullptr;  // where it waits
    void* stack_pointer = nullptr;         // where its context stopped, while it waits
    uint3 index{0, 0, 0};                  // its threadIdx
    thread_state state = thread_state::unstarted;
};

class block_scheduler : public block_flags {
public:
    // ---- a launch
    void enter(grid_run& run, void (*thread)(const void*), const void* kernel_call);
    void run_blocks(void (*blocks)(const void*, long long, long long), const void* self, long long lo, long long hi);
    // After run_blocks: the contexts of the budget go back to the process.
    void leave_launch();
    // Unmaps every stack of the budget the worker holds: it has been idle.
    void return_idle_stacks();

    // ---- a block
    bool begin(long long b);
    void finish();         // after the launch-order loop diverted
    void run_scheduled();  // the whole block out of launch order
    void* dynamic_shared() { return shared_.get(); }
    bool in_block() const { return block_in_progress == this; }
    // The calling host thread's scheduler while it runs a block, else null:
    // a plain thread-local pointer, cheaper to reach than of_this_thread().
    static block_scheduler* running_block() { return block_in_progress; }

    // ---- the running thread: its flat index in the block, and waiting. The
    // arrivals take over a block still running in launch order. A warp
    // operation's arrival is inline in warp_collective, its one caller.
    unsigned current_thread() const;
    inline int arrive_at_barrier(barrier_op op, int predicate);
    int arrive_at_barrier_slowly(barrier_op op, int predicate);
    inline unsigned long long arrive_at_warp_op(const warp_call& c, unsigned long long value, int predicate);
    unsigned arrive_at_activemask();
    void spin(unsigned t);  // steps aside for the block's other threads
    // Atomics in a row that changed nothing (spin_hint counts them, a thread
    // that resumes starts afresh), and atomic_changes when the last was seen.
    unsigned spins_in_a_row = 0;
    unsigned long long changes_at_last_spin = 0;

    static block_scheduler& of_this_thread();
    // Makes the calling thread's scheduler and its fault handling (the
    // alternate signal stack, the watchdog's record), once: a worker does it
    // when it starts, so that none of it is first allocated in the middle of
    // a launch, where an exhausted address space would end the process in
    // the C library (a thread-local's destructor that cannot be registered)
    // instead of failing the launch.
    static void prepare_this_thread();

    // True while the calling host thread runs a kernel's thread (its code, or
    // the runtime's on its behalf); a fault it takes then belongs to the kernel.
    bool in_kernel_thread() const { return in_block() && running_ != &root_; }
    // Ends the running thread's block as a kernel fault: records `code` for the
    // launch (the first fault wins), stops the grid and abandons every stack
    // of the block. Called on the faulting thread's own context.
    [[noreturn]] void abandon_block(cudaError_t code);

    // ---- what the watchdog reads from its own thread
    ~block_scheduler();
    std::atomic<bool> watched_busy{false};         // running a launch's blocks with more than one thread each
    std::atomic<unsigned long long> strike_at{0};  // heartbeat + 1 when the watchdog struck
    // The context the running thread is on.
    const execution_context& running_context() const { return *running_; }

private:
    // The lanes a warp operation of `lane` with `mask` waits for: those of
    // the mask, and the lane itself, that exist and have not exited.
    static unsigned group_of(const warp_lanes& w, unsigned lane, unsigned mask)
    {
        return (mask | 1u << lane) & w.existing & ~w.exited;
    }

    static void carrier_main();
    void carrier_step(execution_context& self);
    void start_thread(unsigned t);
    void thread_exited(unsigned t);
    void complete_barrier();
    void complete_warp_ops(unsigned warp);
    void complete_warp_group(unsigned warp, unsigned group);
    void complete_same_calls(unsigned warp, unsigned group);
    void complete_mixed_calls(unsigned warp, unsigned group);
    void release_activemasks();
    void resume_spinners();
    [[noreturn]] void spin_timeout();
    // The wait and resume path, inline below: a wait costs these and one switch.
    inline unsigned arriving_thread();
    inline void suspend(unsigned t);
    inline unsigned resume_next_ready();
    void release(unsigned first, unsigned lanes);
    void release_listed();
    void take_over_block(unsigned running_thread);
    execution_context& idle_carrier();
    bool add_context();
    bool hold_block_stacks();
    context_list idle_contexts_but(const execution_context* kept);
    void adopt_contexts(context_list& list);
    void report_out_of_stacks(const char* why) const;
    [[noreturn]] void out_of_stacks(const char* why);
    [[noreturn]] void stuck();
    void set_thread_indices(unsigned t) const { threadIdx = slots_[t].index; }
    void set_order(std::vector<unsigned>& order, unsigned count);

    execution_context root_;
    context_list contexts_;
    std::vector<execution_context*> idle_;
    stack_share stacks_;           // what contexts_ (all but one) and reservations hold of the budget
    std::size_t stack_bytes_ = 0;  // the launch's stack size
    execution_context* running_ = &root_;
    execution_context* home_ = nullptr;

    grid_run* run_ = nullptr;
    void (*thread_)(const void*) = nullptr;
    const void* kernel_call_ = nullptr;
    void (*blocks_)(const void*, long long, long long) = nullptr;
    const void* blocks_self_ = nullptr;
    long long lo_ = 0, hi_ = 0;
    bool task_pending_ = false;
    bool aborted_ = false;

    // The block's dynamic shared memory starts on a 128-byte line, more than
    // any type a kernel declares an extern __shared__ array of needs.
    static constexpr std::size_t dynamic_shared_alignment = 128;
    struct shared_deleter {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char, shared_deleter> shared_;
    std::size_t shared_bytes_ = 0;

    static __thread block_scheduler* block_in_progress;
    unsigned threads_ = 0;
    unsigned long long block_ = 0;
    unsigned phase_ = 0;
    std::vector<thread_slot> slots_;
    std::vector<warp_arrival> arrivals_;       // per thread: its warp operation
    std::vector<unsigned long long> values_;   // per thread: the value it brings to a shuffle
    std::vector<unsigned long long> results_;  // per thread: what its warp operation or __activemask returns
    unsigned running_thread_ = 0;              // once the block has diverted
    std::vector<unsigned> start_order_, release_order_, release_perm_;
    unsigned next_start_ = 0;
    ready_queue ready_;
    unsigned exited_ = 0, at_barrier_ = 0, barrier_count_ = 0;
    int barrier_result_[3] = {0, 0, 0};  // the last barrier's count, and, or: by barrier_op
    std::vector<warp_lanes> warps_;
    unsigned at_activemask_ = 0;
    std::vector<unsigned> spinning_;  // threads that stepped aside, in the order they did
    // Progress: the scheduler's events (a thread started, exited or was
    // released) plus the atomics that changed a word. Spinners are resumed
    // in rounds; a round that makes none starts the spin watchdog.
    unsigned long long events_ = 0;
    unsigned long long progress_at_round_ = 0;
    bool stalled_ = false;
    std::chrono::steady_clock::time_point stalled_since_{};
};

// The thread that arrives at a barrier, a warp operation or __activemask;
// its block is the scheduler's from then on.
inline unsigned block_scheduler::arriving_thread()
{
    if (block_diverted) return running_thread_;
    const unsigned t = current_thread();
    take_over_block(t);
    return t;
}

// Takes the first released thread and makes it the running one; the caller
// switches to its context.
inline unsigned block_scheduler::resume_next_ready()
{
    const unsigned t = ready_.pop();
    slots_[t].state = thread_state::running;
    running_thread_ = t;
    set_thread_indices(t);
    spins_in_a_row = 0;
    beat();
    return t;
}

// The running thread `t` waits: the next ready thread, or a carrier, runs.
// Returns when `t` has been released and resumed.
inline void block_scheduler::suspend(unsigned t)
{
    execution_context& mine = *running_;
    thread_slot& slot = slots_[t];
    slot.context = &mine;
    if (!ready_.empty()) {
        const unsigned next = resume_next_ready();
        if (next == t) return;
        const thread_slot& resumed = slots_[next];
        running_ = resumed.context;
        mine.switch_to(*running_, &slot.stack_pointer, resumed.stack_pointer);
        return;
    }
    execution_context& carrier = idle_carrier();
    running_ = &carrier;
    mine.switch_to(carrier, &slot.stack_pointer, carrier.saved_stack_pointer());
}

// The thread order that launches take from now on (hostrt::set_thread_order).
void store_thread_order(hostrt::thread_order order, unsigned long long seed);
hostrt::thread_order stored_thread_order();

// How long a block's threads may spin with none of them making progress
// before the launch faults with cudaErrorLaunchTimeout (hostrt::set_spin_timeout).
void store_spin_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds stored_spin_timeout();

}  // namespace hostrt_detail
}  // namespace zozerar
