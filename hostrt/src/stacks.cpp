// The stack size of emulated threads and the process's budget of guarded
// stacks (see stacks.hpp).
#include "stacks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <new>
#include <unistd.h>

namespace zozerar {
namespace hostrt_detail {

namespace {

std::size_t page_size()
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// A quarter of vm.max_map_count: each stack costs two mappings where the
// kernel has no guard regions, and the process's other mappings (device
// blocks, freed blocks kept reserved, libraries, threads' stacks) keep the
// other half.
std::size_t default_budget()
{
    std::size_t max_map_count = 65530;  // the kernel's default
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        unsigned long long v = 0;
        if (std::fscanf(f, "%llu", &v) == 1 && v > 0) max_map_count = static_cast<std::size_t>(v);
        std::fclose(f);
    }
    return std::max<std::size_t>(max_map_count / 4, 1);
}

// Never destroyed: workers that end after main's statics hand back here.
struct stack_pool {
    std::mutex lock;
    std::condition_variable handed_back;
    // Written under the lock; atomic because the room a hand-back needs is
    // reserved before the lock is taken.
    std::atomic<std::size_t> budget{default_budget()};
    std::size_t held = 0;  // every worker's share, and the cache
    // Idle contexts, restarted, oldest first, each with the worker that
    // handed it back: that worker takes its own again first, whose stacks
    // are still in its core's caches.
    struct cached_context {
        std::unique_ptr<execution_context> context;
        const stack_share* owner;
    };
    std::vector<cached_context> cache;
    unsigned waiting = 0;

    // The cache keeps what the budget allows: a waiting worker takes from it
    // as from the budget, and unmapping stacks that the next launch maps
    // again cost a launch of 4 x 15 blocks of 1,024 waiting threads 50 ms
    // where it took 9 ms (BM_barrier_blocks_of_1024) with half the budget kept.
    std::size_t cache_keep() const { return budget.load(std::memory_order_relaxed); }

    std::size_t cached_of(std::size_t bytes) const
    {
        return static_cast<std::size_t>(std::count_if(
            cache.begin(), cache.end(), [bytes](const auto& c) { return c.context->stack_bytes() == bytes; }));
    }
};

stack_pool& pool()
{
    static stack_pool* p = new stack_pool;
    return *p;
}

// Moves idle contexts into the cache; their frames are abandoned, so each
// starts afresh on whichever worker takes it. Where the cache cannot grow,
// they are unmapped instead.
void cache_contexts(stack_pool& p, context_list& idle, const stack_share& owner)
{
    try {
        p.cache.reserve(p.cache.size() + idle.size());
    } catch (const std::bad_alloc&) {
        p.held -= idle.size();
        idle.clear();
        return;
    }
    for (auto& c : idle) {
        c->restart();
        p.cache.push_back({std::move(c), &owner});
    }
    idle.clear();
}

// Unmaps (once `unmapped` is destroyed, after the lock) the oldest cached
// contexts beyond what the cache keeps.
void trim_cache(stack_pool& p, context_list& unmapped)
{
    if (p.cache.size() <= p.cache_keep()) return;
    const auto excess = static_cast<std::ptrdiff_t>(p.cache.size() - p.cache_keep());
    for (auto it = p.cache.begin(); it != p.cache.begin() + excess; ++it) unmapped.push_back(std::move(it->context));
    p.cache.erase(p.cache.begin(), p.cache.begin() + excess);
    p.held -= static_cast<std::size_t>(excess);
}

}  // namespace

__thread std::size_t accepted_stack_bytes = default_stack_bytes;

std::size_t granted_stack_bytes(std::size_t bytes)
{
    if (bytes > max_stack_bytes) return 0;
    const std::size_t page = page_size();
    return std::max((bytes + page - 1) / page * page, min_stack_bytes);
}

bool hold_stacks(std::size_t need, std::size_t bytes, stack_share& share, context_list& idle, context_list& taken)
{
    stack_pool& p = pool();
    context_list unmapped;  // destroyed once the lock is released
    try {
        taken.reserve(need);
        unmapped.reserve(p.cache_keep());
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_lock<std::mutex> guard(p.lock);
    for (;;) {
        if (share.held() >= need) return true;
        const std::size_t deficit = need - share.held();
        const std::size_t cached = p.cached_of(bytes);
        const std::size_t budget = p.budget.load(std::memory_order_relaxed);
        const std::size_t spare = budget > p.held ? budget - p.held : 0;
        if (cached + spare >= deficit) {
            // The worker's own first, then any.
            std::size_t take = std::min(cached, deficit);
            for (const bool own_only : {true, false}) {
                auto kept = p.cache.begin();
                for (auto it = p.cache.begin(); it != p.cache.end(); ++it) {
                    const bool wanted =
                        take > 0 && it->context->stack_bytes() == bytes && (!own_only || it->owner == &share);
                    if (wanted) {
                        taken.push_back(std::move(it->context));
                        ++share.contexts;
                        --take;
                    } else {
                        *kept++ = std::move(*it);
                    }
                }
                p.cache.erase(kept, p.cache.end());
            }
            const std::size_t reserve = need - share.held();
            share.reserved += reserve;
            p.held += reserve;
            return true;
        }
        // Stacks of another size, from before the limit changed, give way.
        if (cached < p.cache.size()) {
            const auto other = std::stable_partition(
                p.cache.begin(), p.cache.end(), [bytes](const auto& c) { return c.context->stack_bytes() == bytes; });
            p.held -= static_cast<std::size_t>(p.cache.end() - other);
            for (auto it = other; it != p.cache.end(); ++it) unmapped.push_back(std::move(it->context));
            p.cache.erase(other, p.cache.end());
            continue;
        }
        if (need > budget) return false;
        // Wait holding nothing of the budget, so that waiting workers never
        // hold one another up.
        if (!idle.empty() || share.reserved != 0) {
            share.contexts -= idle.size();
            cache_contexts(p, idle, share);
            p.held -= share.reserved;
            share.reserved = 0;
            p.handed_back.notify_all();
            continue;
        }
        ++p.waiting;
        p.handed_back.wait(guard);
        --p.waiting;
    }
}

void hand_back_stacks(stack_share& share, context_list& idle)
{
    if (share.held() == 0) return;
    stack_pool& p = pool();
    context_list unmapped;  // destroyed once the lock is released
    try {
        unmapped.reserve(p.cache_keep() + idle.size());
    } catch (const std::bad_alloc&) {
        share.contexts -= idle.size();
        std::lock_guard<std::mutex> guard(p.lock);
        p.held -= idle.size() + share.reserved;
        share.reserved = 0;
        idle.clear();  // unmapped under the lock: there is no room to move them
        if (p.waiting != 0) p.handed_back.notify_all();
        return;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    share.contexts -= idle.size();
    cache_contexts(p, idle, share);
    p.held -= share.reserved;
    share.reserved = 0;
    trim_cache(p, unmapped);
    if (p.waiting != 0) p.handed_back.notify_all();
}

bool may_keep_stacks()
{
    constexpr std::size_t largest_block = 1024;
    stack_pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.waiting == 0 && p.held + largest_block <= p.budget.load(std::memory_order_relaxed);
}

void return_stacks(stack_share& share, context_list& idle)
{
    stack_pool& p = pool();
    std::vector<stack_pool::cached_context> cached;  // unmapped once the lock is released
    {
        std::lock_guard<std::mutex> guard(p.lock);
        share.contexts -= idle.size();
        p.held -= idle.size() + share.reserved + p.cache.size();
        share.reserved = 0;
        cached.swap(p.cache);
        if (p.waiting != 0) p.handed_back.notify_all();
    }
    idle.clear();
}

void set_stack_budget(std::size_t stacks)
{
    stack_pool& p = pool();
    context_list unmapped;
    std::lock_guard<std::mutex> guard(p.lock);
    p.budget.store(stacks != 0 ? stacks : default_budget(), std::memory_order_relaxed);
    trim_cache(p, unmapped);
    p.handed_back.notify_all();
}

std::size_t stack_budget()
{
    stack_pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.budget.load(std::memory_order_relaxed);
}

std::size_t stacks_held()
{
    stack_pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.held;
}

}  // namespace hostrt_detail
}  // namespace zozerar
