// The watchdog's thread: polls the heartbeat of every worker that runs a
// launch and strikes the one that has stood still for the timeout.
#include "watchdog.hpp"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace zozerar {
namespace hostrt_detail {

namespace {

std::atomic<long long> watchdog_timeout_ms{hostrt::default_watchdog_timeout.count()};

struct watched_worker {
    block_scheduler* scheduler;
    pthread_t thread;
    unsigned long long last_heartbeat;
    std::chrono::steady_clock::time_point still_since;
};

// Never destroyed: workers that end after main's statics unregister here.
struct watch_list {
    std::mutex lock;
    std::vector<watched_worker> workers;
};

watch_list& watched()
{
    static watch_list* list = new watch_list;
    return *list;
}

void watch_loop()
{
    for (;;) {
        const std::chrono::milliseconds timeout = stored_watchdog_timeout();
        const auto period = timeout.count() > 0
                                ? std::clamp(timeout / 8, std::chrono::milliseconds(2), std::chrono::milliseconds(250))
                                : std::chrono::milliseconds(250);
        std::this_thread::sleep_for(period);
        const auto now = std::chrono::steady_clock::now();
        watch_list& list = watched();
        std::lock_guard<std::mutex> guard(list.lock);
        for (watched_worker& w : list.workers) {
            const unsigned long long beat = __atomic_load_n(&w.scheduler->heartbeat, __ATOMIC_RELAXED);
            if (beat != w.last_heartbeat || !w.scheduler->watched_busy.load(std::memory_order_relaxed)) {
                w.last_heartbeat = beat;
                w.still_since = now;
                continue;
            }
            if (timeout.count() <= 0 || now - w.still_since < timeout) continue;
            if (w.scheduler->strike_at.load(std::memory_order_relaxed) == beat + 1) continue;  // struck already
            w.scheduler->strike_at.store(beat + 1, std::memory_order_relaxed);
            pthread_kill(w.thread, SIGXCPU);
        }
    }
}

}  // namespace

void watch_this_worker(block_scheduler& s)
{
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watch_loop).detach(); });
    watch_list& list = watched();
    std::lock_guard<std::mutex> guard(list.lock);
    list.workers.push_back({&s, pthread_self(), 0, std::chrono::steady_clock::now()});
}

void stop_watching(block_scheduler& s)
{
    watch_list& list = watched();
    std::lock_guard<std::mutex> guard(list.lock);
    list.workers.erase(std::remove_if(list.workers.begin(), list.workers.end(),
                                      [&s](const watched_worker& w) { return w.scheduler == &s; }),
                       list.workers.end());
}

bool watchdog_struck(const block_scheduler& s)
{
    return s.strike_at.load(std::memory_order_relaxed) == __atomic_load_n(&s.heartbeat, __ATOMIC_RELAXED) + 1;
}

void store_watchdog_timeout(std::chrono::milliseconds timeout) { watchdog_timeout_ms.store(timeout.count()); }

std::chrono::milliseconds stored_watchdog_timeout() { return std::chrono::milliseconds(watchdog_timeout_ms.load()); }

}  // namespace hostrt_detail
}  // namespace zozerar
