// The worker pool of detail/parallel.hpp.
//
// A run lives in one of the pool's slots. Its state is one 64-bit word: the
// number of parts, the next unclaimed part, and how many threads are in the
// run. A thread joins by claiming a part in the same compare-and-swap that
// counts it in, so a worker that wakes late, or that the operating system
// left waiting for a CPU, finds no part and never enters: the run waits only
// for threads that hold a part. The caller takes parts like any worker, then
// waits for the threads still in the run.
//
// An idle worker spins for up to a millisecond on the pool's epoch, which
// every new run advances, and then sleeps on a condition variable. A new run
// wakes one sleeper, and each worker that joins wakes another while parts are
// left, so the waking is spread over the workers. Nothing of the pool is busy
// a millisecond after the last run.
#include "block_scheduler.hpp"

#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace zozerar {
namespace hostrt_detail {

namespace {

// The state word: parts in bits 0-19, the next part in 20-39, the threads in
// the run from bit 40 on.
constexpr int part_bits = 20;
constexpr std::uint64_t part_mask = (std::uint64_t{1} << part_bits) - 1;
constexpr std::uint64_t one_next = std::uint64_t{1} << part_bits;
constexpr std::uint64_t one_member = std::uint64_t{1} << (2 * part_bits);
static_assert(max_parallel_parts == static_cast<long long>(part_mask), "parts fit their field");

std::uint64_t parts_of(std::uint64_t s) { return s & part_mask; }
std::uint64_t next_of(std::uint64_t s) { return (s >> part_bits) & part_mask; }
std::uint64_t members_of(std::uint64_t s) { return s >> (2 * part_bits); }

// How long an idle worker watches for a new run before it sleeps: long enough
// to catch the next launch of a loop of launches whose workers finish at
// different times (with 50 us, workers that finished early slept through the
// next launch and a 256 x 512 empty launch took 120-200 us instead of 22 us
// at 15 threads), short enough that a pool left alone soon costs nothing.
constexpr std::chrono::microseconds idle_spin{1000};
// The same when the pool has more threads than the process has processors.
constexpr std::chrono::microseconds crowded_idle_spin{20};
// How long a worker sleeps with nothing to run before it unmaps the stacks it
// keeps for blocks that wait: long enough that a test suite's launches with
// host work between them keep their stacks, short enough that a process that
// has stopped launching soon has its memory back.
constexpr std::chrono::seconds stacks_idle{1};
// How long a caller whose parts are done watches the others before it sleeps.
constexpr std::chrono::microseconds finish_spin{20};

// Runs that can be open at once; a caller that finds every slot taken runs
// its parts alone.
constexpr int slot_count = 32;

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True while the calling thread takes part in a run: a run it starts then
// runs on it alone.
thread_local bool in_run = false;

}  // namespace

struct part_source {
    std::atomic<std::uint64_t> state{0};
    // Written by the owner before the state opens the run; read by members.
    participant_fn participant = nullptr;
    const void* self = nullptr;
    std::atomic<bool> owned{false};
    // The owner sleeps on `done` when the last members take long.
    std::atomic<bool> owner_waiting{false};
    std::mutex lock;
    std::condition_variable done;

    // Claims a part and joins the run; false when no part is left. `left`:
    // the parts still unclaimed after this one.
    bool join(long long& part, long long& left)
    {
        std::uint64_t s = state.load(std::memory_order_acquire);
        while (next_of(s) < parts_of(s)) {
            if (state.compare_exchange_weak(s, s + one_next + one_member, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                part = static_cast<long long>(next_of(s));
                left = static_cast<long long>(parts_of(s) - next_of(s)) - 1;
                return true;
            }
        }
        return false;
    }

    void run_member(long long first)
    {
        in_run = true;
        participant(self, first, *this);
        in_run = false;
    }

    // Waits until no member is left in the run.
    void wait_for_members()
    {
        const auto until = std::chrono::steady_clock::now() + finish_spin;
        for (unsigned i = 1; members_of(state.load(std::memory_order_acquire)) != 0; ++i) {
            relax();
            if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
                owner_waiting.store(true, std::memory_order_seq_cst);
                std::unique_lock<std::mutex> guard(lock);
                done.wait(guard, [this] { return members_of(state.load(std::memory_order_seq_cst)) == 0; });
                owner_waiting.store(false, std::memory_order_relaxed);
                return;
            }
        }
    }
};

bool next_part(part_source& parts, long long& part)
{
    std::uint64_t s = parts.state.load(std::memory_order_relaxed);
    while (next_of(s) < parts_of(s)) {
        if (parts.state.compare_exchange_weak(s, s + one_next, std::memory_order_relaxed)) {
            part = static_cast<long long>(next_of(s));
            return true;
        }
    }
    // None left, and none will be: leave. What this thread wrote is released
    // to the owner, which acquires the count that reaches zero.
    const std::uint64_t after = parts.state.fetch_sub(one_member, std::memory_order_seq_cst) - one_member;
    if (members_of(after) == 0 && parts.owner_waiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> guard(parts.lock);
        parts.done.notify_all();
    }
    return false;
}

namespace {

// The processors the process may run on.
int usable_cpus()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int threads_from_environment()
{
    if (const char* v = std::getenv("OMP_NUM_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && n >= 1) return static_cast<int>(std::min(n, 4095L));
    }
    return usable_cpus();
}

class worker_pool {
public:
    // With more threads than processors a spinning worker takes the CPU
    // from one with work to do: it watches only briefly.
    explicit worker_pool(int threads)
        : threads_(threads), idle_spin_(threads > usable_cpus() ? crowded_idle_spin : idle_spin)
    {
        // The pool is ready once every worker has made its per-thread state:
        // the first launch then finds them all prepared, and none allocates
        // it later, in the middle of a launch that the address space may no
        // longer have room for.
        for (int i = 1; i < threads; ++i)
            std::thread([this] {
                block_scheduler::prepare_this_thread();
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    ++prepared_;
                }
                wakeup_.notify_all();
                work();
            }).detach();
        std::unique_lock<std::mutex> guard(lock_);
        wakeup_.wait(guard, [&] { return prepared_ == threads - 1; });
    }

    int threads() const { return threads_; }

    part_source* open(long long parts, participant_fn participant, const void* self)
    {
        for (part_source& slot : slots_) {
            bool expected = false;
            if (slot.owned.load(std::memory_order_relaxed) ||
                !slot.owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
                continue;
            slot.participant = participant;
            slot.self = self;
            // The owner is the first member, with part 0.
            slot.state.store(static_cast<std::uint64_t>(parts) | one_next | one_member, std::memory_order_release);
            epoch_.fetch_add(1, std::memory_order_seq_cst);
            wake_one();
            return &slot;
        }
        return nullptr;
    }

    static void close(part_source& slot)
    {
        slot.wait_for_members();
        slot.state.store(0, std::memory_order_relaxed);
        slot.owned.store(false, std::memory_order_release);
    }

private:
    // Wakes a sleeping worker, if any, for the run the epoch announced. A
    // new run wakes one; each worker that joins it wakes the next while
    // parts are left for it. So the caller makes one system call however many
    // sleep, and is not preempted by a crowd of workers it woke itself.
    void wake_one()
    {
        if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
        }
        wakeup_.notify_one();
    }

    bool join_any()
    {
        for (part_source& slot : slots_) {
            long long part = 0, left = 0;
            if (slot.join(part, left)) {
                if (left > 0) wake_one();
                slot.run_member(part);
                return true;
            }
        }
        return false;
    }

    [[noreturn]] void work()
    {
        unsigned seen = epoch_.load(std::memory_order_acquire);
        for (;;) {
            if (join_any()) {
                seen = epoch_.load(std::memory_order_acquire);
                continue;
            }
            if (watch_epoch(seen)) continue;
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (epoch_.load(std::memory_order_seq_cst) == seen) {
                const auto woken = [&] { return epoch_.load(std::memory_order_seq_cst) != seen; };
                std::unique_lock<std::mutex> guard(lock_);
                if (!wakeup_.wait_for(guard, stacks_idle, woken)) {
                    // Nothing to run for a while: its stacks go back to the
                    // system, the next block that waits maps them again.
                    guard.unlock();
                    block_scheduler::of_this_thread().return_idle_stacks();
                    guard.lock();
                    wakeup_.wait(guard, woken);
                }
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            seen = epoch_.load(std::memory_order_acquire);
        }
    }

    // Spins until the epoch moves on from `seen` (true, with `seen` updated)
    // or the idle spin is over (false).
    bool watch_epoch(unsigned& seen)
    {
        const auto until = std::chrono::steady_clock::now() + idle_spin_;
        for (unsigned i = 1;; ++i) {
            const unsigned now = epoch_.load(std::memory_order_acquire);
            if (now != seen) {
                seen = now;
                return true;
            }
            relax();
            if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
        }
    }

    const int threads_;
    const std::chrono::microseconds idle_spin_;
    part_source slots_[slot_count];
    std::atomic<unsigned> epoch_{0};
    std::atomic<int> sleepers_{0};
    std::mutex lock_;
    std::condition_variable wakeup_;
    int prepared_ = 0;  // workers whose per-thread state is made (under lock_)
};

std::mutex pool_lock;
std::atomic<worker_pool*> the_pool{nullptr};
std::atomic<int> thread_count{0};

// A forked child has none of its parent's workers: it starts a pool of its
// own when it first needs one (the parent's is left as it was).
void forget_pool_in_child() { the_pool.store(nullptr, std::memory_order_relaxed); }

worker_pool& pool()
{
    worker_pool* p = the_pool.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    std::lock_guard<std::mutex> guard(pool_lock);
    p = the_pool.load(std::memory_order_acquire);
    if (p == nullptr) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
        (void)registered;
        p = new worker_pool(parallel_threads());  // lives as long as the process: its workers never end
        the_pool.store(p, std::memory_order_release);
    }
    return *p;
}

// Runs every part on the calling thread.
void run_alone(long long parts, participant_fn participant, const void* self)
{
    part_source local;
    local.participant = participant;
    local.self = self;
    local.state.store(static_cast<std::uint64_t>(parts) | one_next | one_member, std::memory_order_relaxed);
    const bool nested = in_run;
    in_run = true;
    participant(self, 0, local);
    in_run = nested;
}

}  // namespace

int parallel_threads()
{
    int n = thread_count.load(std::memory_order_relaxed);
    if (n == 0) {
        n = threads_from_environment();
        thread_count.store(n, std::memory_order_relaxed);
    }
    return n;
}

void run_parallel(long long parts, participant_fn participant, const void* self)
{
    if (parts <= 0) return;
    parts = std::min(parts, max_parallel_parts);
    if (parts == 1 || in_run || parallel_threads() == 1) return run_alone(parts, participant, self);
    worker_pool& p = pool();
    part_source* slot = p.open(parts, participant, self);
    if (slot == nullptr) return run_alone(parts, participant, self);

    slot->run_member(0);
    worker_pool::close(*slot);
}

}  // namespace hostrt_detail
}  // namespace zozerar
