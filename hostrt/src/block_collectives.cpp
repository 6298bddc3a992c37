// Barriers, warp operations, __activemask and dynamic shared memory, as the
// running thread of a block meets them. A thread that has exited no longer
// holds any of them back, as on a GPU since Volta.
#include "block_scheduler.hpp"

#include <algorithm>

namespace zozerar {
namespace hostrt_detail {

namespace {

constexpr unsigned lanes_per_warp = 32;

unsigned lane_bit(unsigned lane) { return 1u << lane; }

// The lane whose value a shuffle of `op` returns to `lane`, by the PTX ISA's
// shfl.sync: `b` is the source lane, the shift or the xor mask, of which only
// the low 5 bits count, and `c` packs the segment mask (bits 12:8) and the
// clamp (bits 4:0), which CUDA's __shfl_*_sync derive from the width as
// below. A width that is not a power of two gives segments the hardware
// computes the same way (their lanes are not contiguous). A source out of
// range is the lane itself.
unsigned source_lane(warp_op op, unsigned lane, int b, int width)
{
    const unsigned segment_bits = static_cast<unsigned>(static_cast<int>(lanes_per_warp) - width) << 8;
    const unsigned c = op == warp_op::up ? segment_bits : segment_bits | 0x1f;
    const int bval = static_cast<int>(static_cast<unsigned>(b) & 0x1f);
    const int cval = static_cast<int>(c & 0x1f);
    const int segmask = static_cast<int>((c >> 8) & 0x1f);
    const int l = static_cast<int>(lane);
    const int max_lane = (l & segmask) | (cval & ~segmask & 0x1f);
    const int min_lane = l & segmask;
    int j = l;
    bool in_range = false;
    switch (op) {
    case warp_op::up:
        j = l - bval;
        in_range = j >= max_lane;
        break;
    case warp_op::down:
        j = l + bval;
        in_range = j <= max_lane;
        break;
    case warp_op::butterfly:
        j = l ^ bval;
        in_range = j <= max_lane;
        break;
    case warp_op::index:
        j = min_lane | (bval & ~segmask & 0x1f);
        in_range = j <= max_lane;
        break;
    default: break;
    }
    return static_cast<unsigned>(in_range ? j : l);
}

}  // namespace

void* dynamic_shared() { return block_scheduler::of_this_thread().dynamic_shared(); }

int block_barrier(barrier_op op, int predicate)
{
    block_scheduler& s = block_scheduler::of_this_thread();
    if (!s.in_block()) {  // outside a kernel: a block of one
        return op == barrier_op::count ? (predicate != 0 ? 1 : 0) : (predicate != 0);
    }
    return s.arrive_at_barrier(s.current_thread(), op, predicate);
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
    return s.in_block() ? s.arrive_at_activemask(s.current_thread()) : 1u;
}

int block_scheduler::arrive_at_barrier(unsigned t, barrier_op op, int predicate)
{
    if (!block_diverted) take_over_block(t);
    slots_[t].state = thread_state::at_barrier;
    ++at_barrier_;
    if (predicate != 0) ++barrier_count_;
    if (at_barrier_ + exited_ == threads_) complete_barrier();
    suspend(t);
    return barrier_result_[static_cast<int>(op)];
}

// Every thread that has not exited waits at the barrier: it opens, and the
// reductions are over the threads that arrived.
void block_scheduler::complete_barrier()
{
    barrier_result_[static_cast<int>(barrier_op::count)] = static_cast<int>(barrier_count_);
    barrier_result_[static_cast<int>(barrier_op::all)] = barrier_count_ == at_barrier_;
    barrier_result_[static_cast<int>(barrier_op::any)] = barrier_count_ != 0;
    at_barrier_ = barrier_count_ = 0;
    if (in_order) {  // straight into the ready queue, in launch order
        ++events_;
        const bool everyone = exited_ == 0;  // then every thread is at the barrier
        for (unsigned i = 0; i < threads_; ++i) {
            if (!everyone && slots_[i].state != thread_state::at_barrier) continue;
            slots_[i].state = thread_state::ready;
            ready_.push_back(i);
        }
        return;
    }
    release_order_.clear();
    for (unsigned i = 0; i < threads_; ++i)
        if (slots_[i].state == thread_state::at_barrier) release_order_.push_back(i);
    release_listed();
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

unsigned block_scheduler::group_of(const warp_span& w, unsigned lane, unsigned mask) const
{
    return (mask | lane_bit(lane)) & w.existing & ~warp_exited_[w.first / lanes_per_warp];
}

unsigned long long block_scheduler::arrive_at_warp_op(unsigned t, const warp_arrival& a)
{
    if (!block_diverted) take_over_block(t);
    const unsigned warp = t / lanes_per_warp;
    thread_slot& mine = slots_[t];
    mine.warp = a;
    mine.state = thread_state::at_warp_op;
    if (warp_waiting_[warp] == 0)
        warp_mask_[warp] = a.mask;
    else if (warp_mask_[warp] != a.mask)
        warp_mixed_[warp] = true;
    warp_waiting_[warp] |= lane_bit(t % lanes_per_warp);
    if (warp_mixed_[warp]) {
        complete_warp_ops(warp);
    } else {
        // Every waiting lane named the same mask: only the group of that
        // mask can have become complete.
        const warp_span w = warp_of(t);
        const unsigned group = group_of(w, t - w.first, a.mask);
        if ((group & ~warp_waiting_[warp]) == 0) complete_warp_group(w, group);
    }
    suspend(t);
    return slots_[t].warp.value;
}

// Completes every warp operation of `warp` whose group is all there: the
// lanes of its mask (and the caller) that exist and have not exited.
void block_scheduler::complete_warp_ops(unsigned warp)
{
    const warp_span w = warp_of(warp * lanes_per_warp);
    for (bool completed = true; completed;) {
        completed = false;
        const unsigned waiting = warp_waiting_[warp];
        for (unsigned rest = waiting; rest != 0; rest &= rest - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
            const unsigned group = group_of(w, l, slots_[w.first + l].warp.mask);
            if ((group & ~waiting) == 0) {
                complete_warp_group(w, group);
                completed = true;
                break;
            }
        }
    }
}

// Gives each lane of `group` its result and releases them. A shuffle whose
// source lane is not in the group (outside the mask, exited, or past the end
// of a partial warp) reads 0: CUDA leaves the value undefined, and 0 is what
// the hardware gives, which programs have come to rely on.
void block_scheduler::complete_warp_group(const warp_span& w, unsigned group)
{
    thread_slot* lanes = &slots_[w.first];
    unsigned long long values[lanes_per_warp];  // read only for the lanes of the group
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
            const unsigned src = source_lane(s.op, l, s.param, s.width);
            s.value = (group & lane_bit(src)) != 0 ? values[src] : 0;
        }
        }
    }
    const unsigned warp = w.first / lanes_per_warp;
    warp_waiting_[warp] &= ~group;
    if (warp_waiting_[warp] == 0) warp_mixed_[warp] = false;
    release(w.first, group);
}

unsigned block_scheduler::arrive_at_activemask(unsigned t)
{
    if (!block_diverted) take_over_block(t);
    slots_[t].state = thread_state::at_activemask;
    warp_at_mask_[t / lanes_per_warp] |= lane_bit(t % lanes_per_warp);
    ++at_activemask_;
    suspend(t);
    return static_cast<unsigned>(slots_[t].warp.value);
}

// No thread of the block can run on: each lane at __activemask gets the
// lanes of its warp that are there with it.
void block_scheduler::release_activemasks()
{
    for (std::size_t warp = 0; warp < warp_at_mask_.size(); ++warp) {
        const unsigned lanes = warp_at_mask_[warp];
        if (lanes == 0) continue;
        const unsigned first = static_cast<unsigned>(warp) * lanes_per_warp;
        for (unsigned rest = lanes; rest != 0; rest &= rest - 1)
            slots_[first + static_cast<unsigned>(__builtin_ctz(rest))].warp.value = lanes;
        warp_at_mask_[warp] = 0;
        release(first, lanes);
    }
    at_activemask_ = 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
