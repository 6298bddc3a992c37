// The block scheduler: carriers, starting and resuming emulated threads, and
// what happens when a block can make no progress.
#include "block_scheduler.hpp"

#include "kernel_faults.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>

namespace zozerar {
namespace hostrt_detail {

__thread bool block_diverted = false;
__thread uint3 block_loop_bounds{0, 0, 0};

namespace {

std::atomic<int> order_kind{static_cast<int>(hostrt::thread_order::forward)};
std::atomic<unsigned long long> order_seed{0};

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

grid_run::grid_run(dim3 grid_blocks, dim3 block_threads, std::size_t dynamic_shared_bytes)
    : blocks(grid_blocks), threads(block_threads), shared_bytes(dynamic_shared_bytes), order(order_kind.load()),
      seed(order_seed.load())
{
}

block_flags& enter_worker(grid_run& run, void (*thread)(const void*), const void* kernel_call)
{
    prepare_kernel_faults(worker_scheduler);
    worker_scheduler.enter(run, thread, kernel_call);
    return worker_scheduler;
}

block_flags& current_worker() { return worker_scheduler; }

void run_on_worker_stack(block_flags& w, void (*blocks)(const void*, long long, long long), const void* self,
                         long long lo, long long hi)
{
    static_cast<block_scheduler&>(w).run_blocks(blocks, self, lo, hi);
}

bool begin_block(block_flags& w, long long b) { return static_cast<block_scheduler&>(w).begin(b); }
void finish_block(block_flags& w) { static_cast<block_scheduler&>(w).finish(); }
void run_block_scheduled(block_flags& w) { static_cast<block_scheduler&>(w).run_scheduled(); }

block_scheduler& block_scheduler::of_this_thread() { return worker_scheduler; }

void block_scheduler::shared_deleter::operator()(unsigned char* p) const
{
    ::operator delete (p, std::align_val_t{16});
}

void block_scheduler::enter(grid_run& run, void (*thread)(const void*), const void* kernel_call)
{
    run_ = &run;
    thread_ = thread;
    kernel_call_ = kernel_call;
    in_order = run.order == static_cast<int>(hostrt::thread_order::forward);
    threads_ = run.threads.x * run.threads.y * run.threads.z;
    slots_.resize(threads_);
    warp_waiting_.assign((threads_ + 31) / 32, 0u);
    // Exactly the launch's bytes, so that a sanitizer sees an access past them.
    if (!shared_ || shared_bytes_ != run.shared_bytes) {
        shared_.reset(static_cast<unsigned char*>(::operator new (run.shared_bytes, std::align_val_t{16})));
        shared_bytes_ = run.shared_bytes;
    }
    blockDim = run.threads;
    gridDim = run.blocks;
}

void block_scheduler::run_blocks(void (*blocks)(const void*, long long, long long), const void* self, long long lo,
                                 long long hi)
{
    blocks_ = blocks;
    blocks_self_ = self;
    lo_ = lo;
    hi_ = hi;
    task_pending_ = true;
    execution_context& carrier = idle_carrier();
    running_ = &carrier;
    root_.switch_to(carrier);
    running_ = &root_;
    in_block_ = false;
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
    if (!idle_.empty()) {
        execution_context* c = idle_.back();
        idle_.pop_back();
        return *c;
    }
    contexts_.push_back(std::make_unique<execution_context>(&carrier_main));
    return *contexts_.back();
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
    in_block_ = true;
    return true;
}

void block_scheduler::set_thread_indices(unsigned t) const { threadIdx = slots_[t].index; }

unsigned block_scheduler::current_thread() const
{
    const dim3 d = run_->threads;
    return threadIdx.x + d.x * (threadIdx.y + d.y * threadIdx.z);
}

// From the first wait of a block run in launch order: the threads before the
// waiting one have exited, the rest have not started.
void block_scheduler::take_over_block(unsigned running_thread)
{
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
    next_start_ = running_thread + 1;
    ready_.clear();
    ready_head_ = 0;
    at_barrier_ = barrier_count_ = 0;
    std::fill(warp_waiting_.begin(), warp_waiting_.end(), 0u);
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

// Makes the waiting threads `first + i` for each set bit i of `lanes` (or,
// for a block barrier, all `count` of them from `first`) ready to resume, in
// the launch's thread order.
void block_scheduler::release(unsigned first, unsigned count, unsigned lanes)
{
    if (in_order) {
        for (unsigned i = 0; i < count; ++i) {
            if (count <= 32 && ((lanes >> i) & 1u) == 0) continue;
            slots_[first + i].state = thread_state::ready;
            ready_.push_back(first + i);
        }
        return;
    }
    release_order_.clear();
    for (unsigned i = 0; i < count; ++i)
        if (count > 32 || ((lanes >> i) & 1u) != 0) release_order_.push_back(first + i);
    set_order(release_perm_, static_cast<unsigned>(release_order_.size()));
    for (unsigned k : release_perm_) {
        const unsigned t = release_order_[k];
        slots_[t].state = thread_state::ready;
        ready_.push_back(t);
    }
}

void block_scheduler::start_thread(unsigned t)
{
    slots_[t].state = thread_state::running;
    slots_[t].context = nullptr;
    set_thread_indices(t);
    call_kernel_thread(thread_, kernel_call_);
    thread_exited(t);
}

void block_scheduler::thread_exited(unsigned t)
{
    slots_[t].state = thread_state::exited;
    ++exited_;
}

// Takes the first released thread and makes it the running one; the caller
// switches to its context.
unsigned block_scheduler::resume_next_ready()
{
    const unsigned t = ready_[ready_head_++];
    if (ready_head_ == ready_.size()) {
        ready_.clear();
        ready_head_ = 0;
    }
    slots_[t].state = thread_state::running;
    set_thread_indices(t);
    return t;
}

// One piece of work on a context that runs no emulated thread.
void block_scheduler::carrier_step(execution_context& self)
{
    if (ready_head_ < ready_.size()) {
        const unsigned t = resume_next_ready();
        idle_.push_back(&self);
        running_ = slots_[t].context;
        self.switch_to(*running_);
        return;
    }
    if (next_start_ < threads_) {
        const unsigned t = in_order ? next_start_ : start_order_[next_start_];
        ++next_start_;
        start_thread(t);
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
    stuck(self);
}

// The running thread `t` waits: the next ready thread, or a carrier, runs.
// Returns when `t` has been released and resumed.
void block_scheduler::suspend(unsigned t)
{
    execution_context& mine = *running_;
    slots_[t].context = &mine;
    if (ready_head_ < ready_.size()) {
        const unsigned next = resume_next_ready();
        if (next == t) return;
        running_ = slots_[next].context;
        mine.switch_to(*running_);
        return;
    }
    execution_context& carrier = idle_carrier();
    running_ = &carrier;
    mine.switch_to(carrier);
}

// No thread can run and some have not exited: a barrier or warp operation
// waits for a thread that has exited or waits elsewhere. On a GPU the block
// would hang; here the launch faults, and its stacks are abandoned.
void block_scheduler::stuck(execution_context& self)
{
    static_cast<void>(self);
    if (run_->fault.load() == 0) {
        unsigned at_warp = 0;
        for (unsigned i = 0; i < threads_; ++i)
            if (slots_[i].state == thread_state::at_warp_op) ++at_warp;
        std::fprintf(stderr,
                     "hostrt: kernel fault in block (%u,%u,%u): %u thread(s) wait at __syncthreads, %u at a warp "
                     "operation, and %u have exited; a barrier completes only when every thread of the block "
                     "reaches it, a warp operation when every lane of its mask does\n",
                     blockIdx.x, blockIdx.y, blockIdx.z, at_barrier_, at_warp, exited_);
    }
    abandon_block(cudaErrorLaunchFailure);
}

void block_scheduler::abandon_block(cudaError_t code)
{
    int expected = 0;
    run_->fault.compare_exchange_strong(expected, static_cast<int>(code));
    aborted_ = true;
    in_block_ = false;
    execution_context& self = *running_;
    running_ = &root_;
    self.switch_to(root_);
    std::abort();  // an abandoned context is restarted, never resumed
}

}  // namespace hostrt_detail
}  // namespace zozerar
