// The block scheduler: carriers, starting and resuming emulated threads, and
// what happens when a block can make no progress.
#include "block_scheduler.hpp"

#include "watchdog.hpp"

#include "kernel_faults.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>
#include <thread>

namespace zozerar {
namespace hostrt_detail {

__thread bool block_diverted = false;
__thread uint3 block_loop_bounds{0, 0, 0};
__thread unsigned long long atomic_changes = 0;
__thread block_scheduler* block_scheduler::block_in_progress = nullptr;

namespace {

std::atomic<int> order_kind{static_cast<int>(hostrt::thread_order::forward)};
std::atomic<unsigned long long> order_seed{0};
std::atomic<long long> spin_timeout_ms{hostrt::default_spin_timeout.count()};

thread_local block_scheduler worker_scheduler;

unsigned long long mix(unsigned long long z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

void store_thread_order(hostrt::thread_order order, unsigned long long seed)
{
    order_seed.store(seed);
    order_kind.store(static_cast<int>(order));
}

hostrt::thread_order stored_thread_order() { return static_cast<hostrt::thread_order>(order_kind.load()); }

void store_spin_timeout(std::chrono::milliseconds timeout) { spin_timeout_ms.store(timeout.count()); }

std::chrono::milliseconds stored_spin_timeout() { return std::chrono::milliseconds(spin_timeout_ms.load()); }

grid_run::grid_run(dim3 grid_blocks, dim3 block_threads, std::size_t dynamic_shared_bytes)
    : blocks(grid_blocks), threads(block_threads), shared_bytes(dynamic_shared_bytes),
      stack_bytes(accepted_stack_bytes), order(order_kind.load()), seed(order_seed.load())
{
}

block_flags* enter_worker(grid_run& run, void (*thread)(const void*), const void* kernel_call)
{
    try {
        prepare_kernel_faults(worker_scheduler);
        worker_scheduler.enter(run, thread, kernel_call);
    } catch (const std::bad_alloc&) {
        // The worker's bookkeeping for the block's threads: without it the
        // launch cannot run here, as a GPU fails a launch it has no room for.
        int expected = 0;
        if (run.fault.compare_exchange_strong(expected, static_cast<int>(cudaErrorLaunchOutOfResources)))
            std::fputs("hostrt: launch out of resources: no memory for a worker's record of the block's threads "
                       "(cudaErrorLaunchOutOfResources); no block begins after\n",
                       stderr);
        return nullptr;
    }
    return &worker_scheduler;
}

block_flags& current_worker() { return worker_scheduler; }

void run_on_worker_stack(block_flags& w, void (*blocks)(const void*, long long, long long), const void* self,
                         long long lo, long long hi)
{
    static_cast<block_scheduler&>(w).run_blocks(blocks, self, lo, hi);
}

void leave_launch(block_flags& w) { static_cast<block_scheduler&>(w).leave_launch(); }

bool begin_block(block_flags& w, long long b) { return static_cast<block_scheduler&>(w).begin(b); }
void finish_block(block_flags& w) { static_cast<block_scheduler&>(w).finish(); }
void run_block_scheduled(block_flags& w) { static_cast<block_scheduler&>(w).run_scheduled(); }

block_scheduler& block_scheduler::of_this_thread() { return worker_scheduler; }

void block_scheduler::prepare_this_thread() { prepare_kernel_faults(worker_scheduler); }

block_scheduler::~block_scheduler() { stop_watching(*this); }

void block_scheduler::shared_deleter::operator()(unsigned char* p) const
{
    ::operator delete (p, std::align_val_t{dynamic_shared_alignment});
}

void block_scheduler::enter(grid_run& run, void (*thread)(const void*), const void* kernel_call)
{
    if (!root_.ready_to_switch()) throw std::bad_alloc();
    run_ = &run;
    thread_ = thread;
    kernel_call_ = kernel_call;
    in_order = run.order == static_cast<int>(hostrt::thread_order::forward);
    threads_ = run.threads.x * run.threads.y * run.threads.z;
    slots_.resize(threads_);
    arrivals_.resize(threads_);
    values_.resize(threads_);
    results_.resize(threads_);
    ready_.resize(threads_);
    warps_.assign((threads_ + 31) / 32, warp_lanes{});
    for (std::size_t warp = 0; warp < warps_.size(); ++warp) {
        const unsigned lanes = std::min(32u, threads_ - static_cast<unsigned>(warp) * 32);
        warps_[warp].existing = lanes == 32 ? ~0u : (1u << lanes) - 1;
    }
    // Exactly the launch's bytes, so that a sanitizer sees an access past them.
    if (!shared_ || shared_bytes_ != run.shared_bytes) {
        shared_.reset(
            static_cast<unsigned char*>(::operator new (run.shared_bytes, std::align_val_t{dynamic_shared_alignment})));
        shared_bytes_ = run.shared_bytes;
    }
    blockDim = run.threads;
    gridDim = run.blocks;
    // Contexts of another stack size, from before the limit changed, go.
    if (!contexts_.empty() && contexts_.front()->stack_bytes() != run.stack_bytes) {
        context_list budgeted = idle_contexts_but(contexts_.front().get());
        hand_back_stacks(stacks_, budgeted);
        contexts_.clear();
        idle_.clear();
    }
    stack_bytes_ = run.stack_bytes;
}

void block_scheduler::leave_launch()
{
    if (contexts_.size() <= 1 && stacks_.reserved == 0) return;
    if (stacks_.reserved == 0 && may_keep_stacks()) return;
    context_list budgeted;
    try {
        budgeted = idle_contexts_but(contexts_.front().get());
    } catch (const std::bad_alloc&) {
        // No room to list them: the worker keeps its stacks for now.
        budgeted.clear();
    }
    hand_back_stacks(stacks_, budgeted);
}

void block_scheduler::return_idle_stacks()
{
    // The process's cache goes too, even when this worker holds nothing.
    context_list budgeted;
    try {
        if (!contexts_.empty()) budgeted = idle_contexts_but(contexts_.front().get());
    } catch (const std::bad_alloc&) {
        budgeted.clear();  // the worker's own stay; the cache still goes
    }
    return_stacks(stacks_, budgeted);
}

void block_scheduler::run_blocks(void (*blocks)(const void*, long long, long long), const void* self, long long lo,
                                 long long hi)
{
    blocks_ = blocks;
    blocks_self_ = self;
    lo_ = lo;
    hi_ = hi;
    task_pending_ = true;
    if (idle_.empty() && !add_context()) {
        // Not even the worker's own context: no block of its range runs.
        int expected = 0;
        if (run_->fault.compare_exchange_strong(expected, static_cast<int>(cudaErrorLaunchOutOfResources)))
            report_out_of_stacks("the system refused the memory for the stack of the worker's own context");
        task_pending_ = false;
        return;
    }
    execution_context& carrier = idle_carrier();
    running_ = &carrier;
    watched_busy.store(threads_ > 1, std::memory_order_relaxed);
    root_.switch_to(carrier);
    watched_busy.store(false, std::memory_order_relaxed);
    running_ = &root_;
    block_in_progress = nullptr;
    if (aborted_) {
        // The frames on every stack belong to the abandoned block.
        idle_.clear();
        for (auto& c : contexts_) {
            c->restart();
            idle_.push_back(c.get());
        }
        aborted_ = false;
    }
}

void block_scheduler::carrier_main()
{
    for (;;) {
        block_scheduler& s = worker_scheduler;
        execution_context& self = *s.running_;
        if (s.task_pending_) {
            s.task_pending_ = false;
            s.home_ = &self;
            call_kernel_blocks(s.blocks_, s.blocks_self_, s.lo_, s.hi_);
            s.idle_.push_back(&self);
            s.running_ = &s.root_;
            self.switch_to(s.root_);
            continue;
        }
        s.carrier_step(self);
    }
}

execution_context& block_scheduler::idle_carrier()
{
    if (idle_.empty() && !add_context())
        out_of_stacks("the system refused the memory for a stack, or its guard page (the address-space limit, "
                      "vm.max_map_count)");
    execution_context* c = idle_.back();
    idle_.pop_back();
    return *c;
}

// A new idle context: the worker's first is its own, any other maps a stack
// the worker has reserved. False when there is none to map, or the system
// refuses the mapping or its guard.
bool block_scheduler::add_context()
{
    const bool own = contexts_.empty();
    if (!own && stacks_.reserved == 0) return false;
    std::unique_ptr<execution_context> c;
    try {
        c = std::make_unique<execution_context>(&carrier_main, stack_bytes_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!c->owns_stack()) return false;
    if (!own) {
        --stacks_.reserved;
        ++stacks_.contexts;
    }
    idle_.push_back(c.get());
    contexts_.push_back(std::move(c));
    return true;
}

// At a block's first wait, when only the running context is in use: the
// block may need a context per thread beyond it (every thread waiting, and
// a carrier), and the worker holds them all before going on, waiting for
// other workers' stacks if it must. Otherwise two workers that each held
// half of what they need could wait for each other for ever.
bool block_scheduler::hold_block_stacks()
{
    const std::size_t need = threads_;
    if (stacks_.held() >= need) return true;
    // Room for every context, so that growing the pool mid-block allocates nothing.
    try {
        contexts_.reserve(need + 1);
        idle_.reserve(need + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    context_list idle;
    try {
        idle = idle_contexts_but(running_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    context_list taken;
    // A wait here is the runtime's, not the kernel's: the watchdog leaves it
    // alone, and a strike it decided before is dropped by the beat.
    const bool busy = watched_busy.load(std::memory_order_relaxed);
    beat();
    watched_busy.store(false, std::memory_order_relaxed);
    const bool held = hold_stacks(need, stack_bytes_, stacks_, idle, taken);
    watched_busy.store(busy, std::memory_order_relaxed);
    beat();
    adopt_contexts(idle);
    adopt_contexts(taken);
    return held;
}

// Takes every context but `kept` out of the pool; all of them are idle.
context_list block_scheduler::idle_contexts_but(const execution_context* kept)
{
    context_list out;
    out.reserve(contexts_.size());  // may throw, before anything has moved
    for (auto& c : contexts_)
        if (c.get() != kept) out.push_back(std::move(c));
    contexts_.erase(std::remove(contexts_.begin(), contexts_.end(), nullptr), contexts_.end());
    idle_.erase(std::remove_if(idle_.begin(), idle_.end(), [kept](execution_context* c) { return c != kept; }),
                idle_.end());
    return out;
}

void block_scheduler::adopt_contexts(context_list& list)
{
    for (auto& c : list) {
        idle_.push_back(c.get());
        contexts_.push_back(std::move(c));
    }
    list.clear();
}

void block_scheduler::report_out_of_stacks(const char* why) const
{
    std::fprintf(stderr,
                 "hostrt: launch out of resources in block (%u,%u,%u): its %u threads need stacks of %zu bytes "
                 "each and %s (cudaErrorLaunchOutOfResources); the blocks begun before ran, no block begins "
                 "after\n",
                 blockIdx.x, blockIdx.y, blockIdx.z, threads_, stack_bytes_, why);
}

// Ends the block and the launch, as a fault does, with the error a GPU gives
// a launch that needs more than it has; not sticky (see kernel_faulted).
void block_scheduler::out_of_stacks(const char* why)
{
    if (run_->fault.load() == 0) report_out_of_stacks(why);
    abandon_block(cudaErrorLaunchOutOfResources);
}

bool block_scheduler::begin(long long b)
{
    if (run_->fault.load(std::memory_order_relaxed) != 0) return false;
    const dim3 g = run_->blocks;
    const unsigned long long ub = static_cast<unsigned long long>(b);
    blockIdx = uint3{static_cast<unsigned>(ub % g.x), static_cast<unsigned>((ub / g.x) % g.y),
                     static_cast<unsigned>(ub / (static_cast<unsigned long long>(g.x) * g.y))};
    threadIdx = uint3{0, 0, 0};
    block_ = ub;
    phase_ = 0;
    block_diverted = false;
    block_loop_bounds = run_->threads;
    block_in_progress = this;
    beat();
    return true;
}

unsigned block_scheduler::current_thread() const
{
    if (block_diverted) return running_thread_;
    const dim3 d = run_->threads;
    return threadIdx.x + d.x * (threadIdx.y + d.y * threadIdx.z);
}

// From the first wait of a block run in launch order: the threads before the
// waiting one have exited, the rest have not started.
void block_scheduler::take_over_block(unsigned running_thread)
{
    if (!hold_block_stacks())
        out_of_stacks("the process's budget of stacks is smaller than that (zozerar::hostrt::set_stack_budget)");
    block_diverted = true;
    block_loop_bounds = uint3{0, 0, 0};
    const dim3 d = run_->threads;
    uint3 index{0, 0, 0};
    for (unsigned i = 0; i < threads_; ++i) {
        slots_[i].context = nullptr;
        slots_[i].index = index;
        if (++index.x == d.x) {
            index.x = 0;
            if (++index.y == d.y) {
                index.y = 0;
                ++index.z;
            }
        }
        slots_[i].state = i < running_thread    ? thread_state::exited
                          : i == running_thread ? thread_state::running
                                                : thread_state::unstarted;
    }
    exited_ = running_thread;
    running_thread_ = running_thread;
    next_start_ = running_thread + 1;
    ready_.clear();
    at_barrier_ = barrier_count_ = 0;
    for (warp_lanes& w : warps_) {
        const unsigned existing = w.existing;
        w = warp_lanes{};
        w.existing = existing;
    }
    for (unsigned i = 0; i < running_thread; ++i) warps_[i / 32].exited |= 1u << (i % 32);
    at_activemask_ = 0;
    spinning_.clear();
    stalled_ = false;
    progress_at_round_ = events_ + atomic_changes;
}

void block_scheduler::finish()
{
    thread_exited(current_thread());
    while (exited_ < threads_) carrier_step(*home_);
}

void block_scheduler::run_scheduled()
{
    take_over_block(0);
    slots_[0].state = thread_state::unstarted;
    exited_ = 0;
    warps_[0].exited = 0;
    next_start_ = 0;
    set_order(start_order_, threads_);
    while (exited_ < threads_) carrier_step(*home_);
}

void block_scheduler::set_order(std::vector<unsigned>& order, unsigned count)
{
    order.resize(count);
    std::iota(order.begin(), order.end(), 0u);
    if (run_->order == static_cast<int>(hostrt::thread_order::reverse)) {
        std::reverse(order.begin(), order.end());
    } else if (run_->order == static_cast<int>(hostrt::thread_order::shuffled)) {
        unsigned long long state = mix(run_->seed ^ mix(block_ * 0x100000001ull + phase_));
        for (unsigned i = count; i > 1; --i) {
            state = mix(state);
            std::swap(order[i - 1], order[state % i]);
        }
    }
    ++phase_;
}

// Makes the waiting threads `first + i` for each set bit i of `lanes` ready
// to resume, in the launch's thread order.
void block_scheduler::release(unsigned first, unsigned lanes)
{
    if (in_order) {
        ++events_;
        ready_.push_lanes(first, lanes);
        return;
    }
    release_order_.clear();
    for (unsigned rest = lanes; rest != 0; rest &= rest - 1)
        release_order_.push_back(first + static_cast<unsigned>(__builtin_ctz(rest)));
    release_listed();
}

// Makes the threads of release_order_ ready to resume, in the launch's
// thread order.
void block_scheduler::release_listed()
{
    ++events_;
    if (in_order) {
        for (unsigned t : release_order_) ready_.push(t);
        return;
    }
    set_order(release_perm_, static_cast<unsigned>(release_order_.size()));
    for (unsigned k : release_perm_) ready_.push(release_order_[k]);
}

void block_scheduler::start_thread(unsigned t)
{
    slots_[t].state = thread_state::running;
    slots_[t].context = nullptr;
    running_thread_ = t;
    set_thread_indices(t);
    spins_in_a_row = 0;
    ++events_;
    beat();
    call_kernel_thread(thread_, kernel_call_);
    thread_exited(t);
}

// An exited thread no longer holds back a barrier or a warp operation: the
// ones that waited only for it complete now.
void block_scheduler::thread_exited(unsigned t)
{
    slots_[t].state = thread_state::exited;
    ++exited_;
    ++events_;
    beat();
    const unsigned warp = t / 32;
    warps_[warp].exited |= 1u << (t % 32);
    if (at_barrier_ != 0 && at_barrier_ + exited_ == threads_) complete_barrier();
    if (warps_[warp].waiting != 0) complete_warp_ops(warp);
}

// One piece of work on a context that runs no emulated thread.
void block_scheduler::carrier_step(execution_context& self)
{
    if (!ready_.empty()) {
        const unsigned t = resume_next_ready();
        idle_.push_back(&self);
        running_ = slots_[t].context;
        self.switch_to(*running_, self.stack_pointer_field(), slots_[t].stack_pointer);
        return;
    }
    if (next_start_ < threads_) {
        const unsigned t = in_order ? next_start_ : start_order_[next_start_];
        ++next_start_;
        start_thread(t);
        return;
    }
    // Nothing else can run: the lanes at __activemask learn who is with
    // them, then the spinners try again.
    if (at_activemask_ != 0) {
        release_activemasks();
        return;
    }
    if (!spinning_.empty()) {
        resume_spinners();
        return;
    }
    if (exited_ == threads_) {
        if (&self == home_) return;
        idle_.erase(std::find(idle_.begin(), idle_.end(), home_));
        idle_.push_back(&self);
        running_ = home_;
        self.switch_to(*home_);
        return;
    }
    stuck();
}

// ---- spin-waits ---------------------------------------------------------------

namespace {
// Atomics in a row that change nothing before a thread steps aside: a failed
// compare-and-swap or two is ordinary contention, more is a wait.
constexpr unsigned spins_before_stepping_aside = 4;
}  // namespace

void spin_hint()
{
    block_scheduler& s = block_scheduler::of_this_thread();
    if (!s.in_kernel_thread()) return;
    if (atomic_changes != s.changes_at_last_spin) {  // an atomic in between changed its word: a new run
        s.changes_at_last_spin = atomic_changes;
        s.spins_in_a_row = 0;
    }
    if (++s.spins_in_a_row < spins_before_stepping_aside) return;
    s.spin(s.current_thread());
}

void spin_pause()
{
    block_scheduler& s = block_scheduler::of_this_thread();
    if (s.in_kernel_thread()) s.spin(s.current_thread());
}

// The running thread steps aside until no other thread of the block can run.
void block_scheduler::spin(unsigned t)
{
    if (!block_diverted) take_over_block(t);
    slots_[t].state = thread_state::spinning;
    spinning_.push_back(t);
    suspend(t);
}

// Every thread that can run is spinning: they all try again. A round in
// which nothing happened (no thread started, exited or was released, and no
// atomic changed a word) starts the watchdog; rounds that stay so for the
// spin timeout fault the launch, since what they wait for can only come from
// another block, which a CPU thread running blocks one after another may
// never reach. Between such rounds the host thread lets others run.
void block_scheduler::resume_spinners()
{
    const unsigned long long progress = events_ + atomic_changes;
    if (progress == progress_at_round_) {
        const auto now = std::chrono::steady_clock::now();
        if (!stalled_) {
            stalled_ = true;
            stalled_since_ = now;
        } else if (now - stalled_since_ >= stored_spin_timeout()) {
            spin_timeout();
        }
        std::this_thread::yield();
    } else {
        stalled_ = false;
    }
    release_order_.swap(spinning_);
    spinning_.clear();
    release_listed();
    progress_at_round_ = events_ + atomic_changes;
}

void block_scheduler::spin_timeout()
{
    if (run_->fault.load() == 0) {
        const uint3 first = slots_[spinning_.front()].index;
        std::fprintf(stderr,
                     "hostrt: kernel fault in block (%u,%u,%u): %zu thread(s), the first thread (%u,%u,%u), have "
                     "spun for %lld ms with no thread of the block making progress (cudaErrorLaunchTimeout); a "
                     "spin-wait on a flag that only a later block sets never ends, since a CPU thread runs its "
                     "blocks one after another\n",
                     blockIdx.x, blockIdx.y, blockIdx.z, spinning_.size(), first.x, first.y, first.z,
                     static_cast<long long>(stored_spin_timeout().count()));
    }
    abandon_block(cudaErrorLaunchTimeout);
}

// No thread can run and some have not exited: a barrier or warp operation
// waits for a thread that waits elsewhere. On a GPU the block would hang;
// here the launch faults, and its stacks are abandoned. The message names the
// block, the threads at the barrier and, for each warp with lanes waiting at
// a warp operation, those lanes and the ones they wait for.
void block_scheduler::stuck()
{
    if (run_->fault.load() == 0) {
        unsigned first_at_barrier = threads_;
        for (unsigned i = 0; i < threads_ && first_at_barrier == threads_; ++i)
            if (slots_[i].state == thread_state::at_barrier) first_at_barrier = i;
        std::fprintf(stderr,
                     "hostrt: kernel fault in block (%u,%u,%u): no thread can go on; %u thread(s) wait at "
                     "__syncthreads",
                     blockIdx.x, blockIdx.y, blockIdx.z, at_barrier_);
        if (first_at_barrier < threads_) {
            const uint3 i = slots_[first_at_barrier].index;
            std::fprintf(stderr, " (the first thread (%u,%u,%u))", i.x, i.y, i.z);
        }
        std::fprintf(stderr, ", %u have exited", exited_);
        for (std::size_t warp = 0; warp < warps_.size(); ++warp) {
            const unsigned waiting = warps_[warp].waiting;
            if (waiting == 0) continue;
            const unsigned first = static_cast<unsigned>(warp) * 32;
            const unsigned l = static_cast<unsigned>(__builtin_ctz(waiting));
            const unsigned group = group_of(warps_[warp], l, arrivals_[first + l].call.mask);
            std::fprintf(stderr, "; warp %zu: lanes 0x%08x wait at a warp operation for lanes 0x%08x", warp, waiting,
                         group & ~waiting);
        }
        std::fputs("; a barrier completes when every thread of the block that has not exited reaches it, a warp "
                   "operation when every lane of its mask that has not exited does\n",
                   stderr);
    }
    abandon_block(cudaErrorLaunchFailure);
}

void block_scheduler::abandon_block(cudaError_t code)
{
    int expected = 0;
    run_->fault.compare_exchange_strong(expected, static_cast<int>(code));
    aborted_ = true;
    block_in_progress = nullptr;
    execution_context& self = *running_;
    running_ = &root_;
    self.switch_to(root_);
    std::abort();  // an abandoned context is restarted, never resumed
}

}  // namespace hostrt_detail
}  // namespace zozerar
