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
// range is the lane itself. What depends on the shuffle alone is worked out
// once, for all the lanes of a group that make the same shuffle.
class shuffle_rule {
public:
    explicit shuffle_rule(const warp_arrival& a)
        : op_(a.op), param_(a.param), width_(a.width), b_(static_cast<int>(static_cast<unsigned>(a.param) & 0x1f))
    {
        const unsigned segment_bits = static_cast<unsigned>(static_cast<int>(lanes_per_warp) - a.width) << 8;
        const unsigned c = a.op == warp_op::up ? segment_bits : segment_bits | 0x1f;
        segmask_ = static_cast<int>((c >> 8) & 0x1f);
        clamp_ = static_cast<int>(c & 0x1f) & ~segmask_ & 0x1f;
    }

    // Whether `a` is the same shuffle, with the same operands.
    bool made_by(const warp_arrival& a) const { return a.op == op_ && a.param == param_ && a.width == width_; }

    unsigned source_lane(unsigned lane) const
    {
        const int l = static_cast<int>(lane);
        const int max_lane = (l & segmask_) | clamp_;
        int j = l;
        bool in_range = false;
        switch (op_) {
        case warp_op::up:
            j = l - b_;
            in_range = j >= max_lane;
            break;
        case warp_op::down:
            j = l + b_;
            in_range = j <= max_lane;
            break;
        case warp_op::butterfly:
            j = l ^ b_;
            in_range = j <= max_lane;
            break;
        case warp_op::index:
            j = (l & segmask_) | (b_ & ~segmask_ & 0x1f);
            in_range = j <= max_lane;
            break;
        default: break;
        }
        return static_cast<unsigned>(in_range ? j : l);
    }

private:
    warp_op op_;
    int param_, width_;
    int b_;        // the low 5 bits of the source lane, the shift or the xor mask
    int segmask_;  // lanes that agree in these bits are in one segment
    int clamp_;    // the last lane of a segment, less the segment's bits
};

}  // namespace

void* dynamic_shared() { return block_scheduler::of_this_thread().dynamic_shared(); }

int block_barrier(barrier_op op, int predicate)
{
    block_scheduler* const s = block_scheduler::running_block();
    if (s == nullptr) {  // outside a kernel: a block of one
        return op == barrier_op::count ? (predicate != 0 ? 1 : 0) : (predicate != 0);
    }
    return s->arrive_at_barrier(op, predicate);
}

unsigned long long warp_collective(warp_op op, unsigned mask, unsigned long long value, int param, int width,
                                   int predicate)
{
    block_scheduler* const s = block_scheduler::running_block();
    if (s == nullptr) {
        // Outside a kernel: a warp of one lane, lane 0.
        switch (op) {
        case warp_op::ballot: return predicate != 0 ? 1u : 0u;
        case warp_op::all:
        case warp_op::any: return predicate != 0;
        case warp_op::sync: return 0;
        default: return value;
        }
    }
    return s->arrive_at_warp_op({op, mask, value, param, width, predicate});
}

unsigned active_lanes()
{
    block_scheduler* const s = block_scheduler::running_block();
    return s != nullptr ? s->arrive_at_activemask() : 1u;
}

int block_scheduler::arrive_at_barrier(barrier_op op, int predicate)
{
    const unsigned t = arriving_thread();
    slots_[t].state = thread_state::at_barrier;
    const unsigned arrived = ++at_barrier_;
    if (predicate != 0) ++barrier_count_;
    if (arrived + exited_ == threads_) complete_barrier();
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
    // The ready queue is empty: every thread that has not exited was waiting.
    if (in_order) {  // straight into the ready queue, in launch order
        ++events_;
        if (exited_ == 0) {  // every thread was at the barrier
            ready_.fill_in_launch_order();
            return;
        }
        for (unsigned i = 0; i < threads_; ++i)
            if (slots_[i].state == thread_state::at_barrier) ready_.push(i);
        return;
    }
    release_order_.clear();
    for (unsigned i = 0; i < threads_; ++i)
        if (slots_[i].state == thread_state::at_barrier) release_order_.push_back(i);
    release_listed();
}

unsigned long long block_scheduler::arrive_at_warp_op(const warp_arrival& a)
{
    const unsigned t = arriving_thread();
    const unsigned warp = t / lanes_per_warp;
    const unsigned lane = t % lanes_per_warp;
    arrivals_[t] = a;
    slots_[t].state = thread_state::at_warp_op;
    warp_lanes& w = warps_[warp];
    if (w.waiting == 0)
        w.mask = a.mask;
    else if (w.mask != a.mask)
        w.mixed = true;
    w.waiting |= lane_bit(lane);
    if (w.mixed) {
        complete_warp_ops(warp);
    } else {
        // Every waiting lane named the same mask: only the group of that
        // mask can have become complete.
        const unsigned group = group_of(w, lane, a.mask);
        if ((group & ~w.waiting) == 0) complete_warp_group(warp, group);
    }
    suspend(t);
    return arrivals_[t].value;
}

// Completes every warp operation of `warp` whose group is all there: the
// lanes of its mask (and the caller) that exist and have not exited.
void block_scheduler::complete_warp_ops(unsigned warp)
{
    const warp_lanes& w = warps_[warp];
    const unsigned first = warp * lanes_per_warp;
    for (bool completed = true; completed;) {
        completed = false;
        const unsigned waiting = w.waiting;
        for (unsigned rest = waiting; rest != 0; rest &= rest - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
            const unsigned group = group_of(w, l, arrivals_[first + l].mask);
            if ((group & ~waiting) == 0) {
                complete_warp_group(warp, group);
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
void block_scheduler::complete_warp_group(unsigned warp, unsigned group)
{
    const unsigned first = warp * lanes_per_warp;
    warp_arrival* const lanes = &arrivals_[first];
    unsigned long long values[lanes_per_warp];  // read only for the lanes of the group
    unsigned ballot = 0;
    for (unsigned rest = group; rest != 0; rest &= rest - 1) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
        values[l] = lanes[l].value;
        if (lanes[l].predicate != 0) ballot |= lane_bit(l);
    }
    // The lanes of a group nearly always make one shuffle: its rule is
    // worked out again only when a lane's differs from the one before.
    const unsigned first_lane = static_cast<unsigned>(__builtin_ctz(group));
    shuffle_rule rule(lanes[first_lane]);
    for (unsigned rest = group; rest != 0; rest &= rest - 1) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
        warp_arrival& s = lanes[l];
        switch (s.op) {
        case warp_op::sync: s.value = 0; break;
        case warp_op::ballot: s.value = ballot; break;
        case warp_op::all: s.value = ballot == group; break;
        case warp_op::any: s.value = ballot != 0; break;
        default: {
            if (!rule.made_by(s)) rule = shuffle_rule(s);
            const unsigned src = rule.source_lane(l);
            s.value = (group & lane_bit(src)) != 0 ? values[src] : 0;
        }
        }
    }
    warp_lanes& w = warps_[warp];
    w.waiting &= ~group;
    if (w.waiting == 0) w.mixed = false;
    release(first, group);
}

unsigned block_scheduler::arrive_at_activemask()
{
    const unsigned t = arriving_thread();
    slots_[t].state = thread_state::at_activemask;
    warps_[t / lanes_per_warp].at_activemask |= lane_bit(t % lanes_per_warp);
    ++at_activemask_;
    suspend(t);
    return static_cast<unsigned>(arrivals_[t].value);
}

// No thread of the block can run on: each lane at __activemask gets the
// lanes of its warp that are there with it.
void block_scheduler::release_activemasks()
{
    for (std::size_t warp = 0; warp < warps_.size(); ++warp) {
        const unsigned lanes = warps_[warp].at_activemask;
        if (lanes == 0) continue;
        const unsigned first = static_cast<unsigned>(warp) * lanes_per_warp;
        for (unsigned rest = lanes; rest != 0; rest &= rest - 1)
            arrivals_[first + static_cast<unsigned>(__builtin_ctz(rest))].value = lanes;
        warps_[warp].at_activemask = 0;
        release(first, lanes);
    }
    at_activemask_ = 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
