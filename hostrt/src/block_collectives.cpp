// Barriers, warp operations and dynamic shared memory, as the running thread
// of a block meets them.
#include "block_scheduler.hpp"

#include <algorithm>

namespace zozerar {
namespace hostrt_detail {

namespace {

constexpr unsigned lanes_per_warp = 32;

unsigned lane_bit(unsigned lane) { return 1u << lane; }

// The lane whose value a shuffle of `op` returns to `lane`, or `lane` itself
// when the source lies outside the lane's segment of `width` lanes.
unsigned source_lane(warp_op op, unsigned lane, int param, int width)
{
    const unsigned w = (width >= 1 && width <= 32 && (width & (width - 1)) == 0) ? static_cast<unsigned>(width) : 32u;
    const unsigned segment = lane & ~(w - 1);
    const unsigned p = static_cast<unsigned>(param);
    switch (op) {
    case warp_op::index: return segment + (p & (w - 1));
    case warp_op::up: return p > lane - segment ? lane : lane - p;
    case warp_op::down: return p >= segment + w - lane ? lane : lane + p;
    case warp_op::butterfly: return (lane ^ p) >= segment + w ? lane : (lane ^ p);
    default: return lane;
    }
}

}  // namespace

void* dynamic_shared() { return block_scheduler::of_this_thread().dynamic_shared(); }

int block_barrier(int predicate)
{
    block_scheduler& s = block_scheduler::of_this_thread();
    if (!s.in_block()) return predicate != 0;  // outside a kernel: a block of one
    return s.arrive_at_barrier(s.current_thread(), predicate);
}

unsigned long long warp_collective(warp_op op, unsigned mask, unsigned long long value, int param, int width,
                                   int predicate)
{
    block_scheduler& s = block_scheduler::of_this_thread();
    if (!s.in_block()) {
        // Outside a kernel: a warp of one lane, lane 0.
        switch (op) {
        case warp_op::ballot: return predicate != 0 ? 1u : 0u;
        case warp_op::all:
        case warp_op::any: return predicate != 0;
        case warp_op::sync: return 0;
        default: return value;
        }
    }
    return s.arrive_at_warp_op(s.current_thread(), {op, mask, value, param, width, predicate});
}

unsigned active_lanes()
{
    block_scheduler& s = block_scheduler::of_this_thread();
    return s.in_block() ? s.lanes_alive(s.current_thread()) : 1u;
}

int block_scheduler::arrive_at_barrier(unsigned t, int predicate)
{
    if (!block_diverted) take_over_block(t);
    slots_[t].state = thread_state::at_barrier;
    ++at_barrier_;
    if (predicate != 0) ++barrier_count_;
    if (at_barrier_ == threads_) {
        barrier_result_ = barrier_count_;
        at_barrier_ = barrier_count_ = 0;
        release(0, threads_, ~0u);
    }
    suspend(t);
    return static_cast<int>(barrier_result_);
}

// The lanes of the warp that holds thread `t`: its first thread, how many
// lanes it has, and their bits. Lanes past the end of a partial last warp do
// not exist, and are not waited for.
block_scheduler::warp_span block_scheduler::warp_of(unsigned t) const
{
    const unsigned first = t / lanes_per_warp * lanes_per_warp;
    const unsigned count = std::min(lanes_per_warp, threads_ - first);
    return {first, count, count == lanes_per_warp ? ~0u : lane_bit(count) - 1};
}

unsigned long long block_scheduler::arrive_at_warp_op(unsigned t, const warp_arrival& a)
{
    if (!block_diverted) take_over_block(t);
    const warp_span w = warp_of(t);
    const unsigned warp = t / lanes_per_warp;
    const unsigned lane = t - w.first;
    const unsigned group = (a.mask | lane_bit(lane)) & w.existing;

    thread_slot& mine = slots_[t];
    mine.warp = a;
    mine.state = thread_state::at_warp_op;
    warp_waiting_[warp] |= lane_bit(lane);

    if ((warp_waiting_[warp] & group) == group) {
        thread_slot* lanes = &slots_[w.first];
        unsigned long long values[lanes_per_warp];
        unsigned ballot = 0;
        for (unsigned rest = group; rest != 0; rest &= rest - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
            values[l] = lanes[l].warp.value;
            if (lanes[l].warp.predicate != 0) ballot |= lane_bit(l);
        }
        for (unsigned rest = group; rest != 0; rest &= rest - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
            warp_arrival& s = lanes[l].warp;
            switch (s.op) {
            case warp_op::sync: s.value = 0; break;
            case warp_op::ballot: s.value = ballot; break;
            case warp_op::all: s.value = ballot == group; break;
            case warp_op::any: s.value = ballot != 0; break;
            default: {
                // A source outside the group has no value to give: the lane keeps its own.
                const unsigned src = source_lane(s.op, l, s.param, s.width);
                s.value = (src < w.count && (group & lane_bit(src)) != 0) ? values[src] : values[l];
            }
            }
        }
        warp_waiting_[warp] &= ~group;
        release(w.first, w.count, group);
    }
    suspend(t);
    return slots_[t].warp.value;
}

unsigned block_scheduler::lanes_alive(unsigned t) const
{
    const warp_span w = warp_of(t);
    if (!block_diverted)
        return w.existing & ~(lane_bit(t - w.first) - 1);  // in launch order, the earlier lanes have exited
    unsigned alive = 0;
    for (unsigned l = 0; l < w.count; ++l)
        if (slots_[w.first + l].state != thread_state::exited) alive |= lane_bit(l);
    return alive;
}

}  // namespace hostrt_detail
}  // namespace zozerar
