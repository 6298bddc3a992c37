// The test-support controls of <rezirave2/hostrt/test_controls.hpp>.
#include "block_scheduler.hpp"
#include "watchdog.hpp"
#include "machine.hpp"

#include <iterator>

namespace zozerar {
namespace hostrt {

using namespace hostrt_detail;

void set_host_twins_enabled(bool enabled) { twin_registry().enabled.store(enabled); }
bool host_twins_enabled() { return twin_registry().enabled.load(); }

namespace {
void arm(injected_fault& f, int k, cudaError_t code)
{
    std::lock_guard<std::mutex> guard(machine().lock);
    f.countdown = k > 0 ? k : 0;
    f.code = code;
}

// What `read` finds in the machine's state, read under its lock.
template <typename Read>
auto read_machine(Read read)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return read(static_cast<const machine_state&>(m));
}
}  // namespace

void fail_malloc(int k, cudaError_t code) { arm(machine().malloc_fault, k, code); }
void fail_memcpy(int k, cudaError_t code) { arm(machine().memcpy_fault, k, code); }
void fail_launch(int k, cudaError_t code) { arm(machine().launch_fault, k, code); }

void clear_faults()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.malloc_fault = injected_fault{};
    m.memcpy_fault = injected_fault{};
    m.launch_fault = injected_fault{};
}

void set_device_count(int count)
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.device_count = count > 0 ? count : 0;
    if (count > 0) ensure_device_slots(m, count - 1);
}

void set_device_memory_limit(int device, std::size_t bytes)
{
    if (device < 0) return;
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    ensure_device_slots(m, device);
    m.limits[static_cast<std::size_t>(device)] = bytes;
}

void clear_device_memory_limits()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& l : m.limits) l = unlimited_memory;
}

call_counts calls()
{
    return read_machine([](const machine_state& m) { return m.calls; });
}

std::size_t live_allocations()
{
    return read_machine([](const machine_state& m) { return m.blocks(memory_kind::device).size(); });
}

std::size_t live_bytes()
{
    return read_machine([](const machine_state& m) {
        std::size_t total = 0;
        for (std::size_t u : m.used) total += u;
        return total;
    });
}

std::size_t live_allocations_on(int device)
{
    return read_machine([device](const machine_state& m) {
        std::size_t n = 0;
        for (const auto& b : m.blocks(memory_kind::device)) n += b.second.device == device ? 1 : 0;
        return n;
    });
}

std::size_t live_pinned_allocations()
{
    return read_machine([](const machine_state& m) { return m.blocks(memory_kind::pinned).size(); });
}

std::size_t live_streams()
{
    return read_machine([](const machine_state& m) { return m.streams.size(); });
}

std::size_t live_events()
{
    return read_machine([](const machine_state& m) { return m.events.size(); });
}

std::size_t live_host_registrations()
{
    return read_machine([](const machine_state& m) { return m.registered.size(); });
}

int device_of(const void* ptr)
{
    return read_machine([ptr](const machine_state& m) {
        if (!inside_allocation(m, ptr, 0)) return -1;
        const allocation_table& blocks = m.blocks(memory_kind::device);
        return std::prev(blocks.upper_bound(reinterpret_cast<std::uintptr_t>(ptr)))->second.device;
    });
}

void set_thread_order(thread_order order, unsigned long long seed) { store_thread_order(order, seed); }

thread_order current_thread_order() { return stored_thread_order(); }

void set_spin_timeout(std::chrono::milliseconds timeout) { store_spin_timeout(timeout); }

std::chrono::milliseconds spin_timeout() { return stored_spin_timeout(); }

void set_watchdog_timeout(std::chrono::milliseconds timeout) { store_watchdog_timeout(timeout); }

std::chrono::milliseconds watchdog_timeout() { return stored_watchdog_timeout(); }

void set_stack_budget(std::size_t stacks) { hostrt_detail::set_stack_budget(stacks); }
std::size_t stack_budget() { return hostrt_detail::stack_budget(); }
std::size_t stacks_held() { return hostrt_detail::stacks_held(); }

void reset()
{
    set_host_twins_enabled(true);
    set_thread_order(thread_order::forward);
    set_spin_timeout(default_spin_timeout);
    set_watchdog_timeout(default_watchdog_timeout);
    set_stack_budget(0);
    clear_faults();
    clear_device_memory_limits();
    set_device_count(1);
    {
        machine_state& m = machine();
        std::lock_guard<std::mutex> guard(m.lock);
        for (device_context& c : m.contexts) c = device_context{};
    }
    current_device = 0;
    last_error = cudaSuccess;
}

}  // namespace hostrt
}  // namespace zozerar
