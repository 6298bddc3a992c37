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

// The lane whose value a shuffle returns to `lane`, by the PTX ISA's
// shfl.sync: `b` is the source lane, the shift or the xor mask, of which only
// the low 5 bits count, and `c` packs the segment mask (bits 12:8) and the
// clamp (bits 4:0), which CUDA's __shfl_*_sync derive from the width as
// below. A width that is not a power of two gives segments the hardware
// computes the same way (their lanes are not contiguous). A source out of
// range is the lane itself. What depends on the shuffle alone is worked out
// once, for all the lanes of a group that make the same shuffle.
class shuffle_rule {
public:
    explicit shuffle_rule(const warp_call& c)
        : op_(c.op), param_(c.param), width_(c.width), b_(static_cast<int>(static_cast<unsigned>(c.param) & 0x1f))
    {
        const unsigned segment_bits = static_cast<unsigned>(static_cast<int>(lanes_per_warp) - c.width) << 8;
        const unsigned cbits = c.op == warp_op::up ? segment_bits : segment_bits | 0x1f;
        segmask_ = static_cast<int>((cbits >> 8) & 0x1f);
        clamp_ = static_cast<int>(cbits & 0x1f) & ~segmask_ & 0x1f;
    }

    // Whether the warp is one segment (a width of 32), where a source in
    // range is any lane.
    bool one_segment() const { return segmask_ == 0; }
    // The low 5 bits of the source lane, the shift or the xor mask.
    unsigned operand() const { return static_cast<unsigned>(b_); }

    // Whether `c` is the same shuffle, with the same operands.
    bool made_by(const warp_call& c) const { return c.op == op_ && c.param == param_ && c.width == width_; }

    // The source lane for a shuffle of kind `Op`, the rule's own.
    template <warp_op Op>
    unsigned source_lane(unsigned lane) const
    {
        const int l = static_cast<int>(lane);
        const int max_lane = (l & segmask_) | clamp_;
        int j = l;
        bool in_range = false;
        if constexpr (Op == warp_op::up) {
            j = l - b_;
            in_range = j >= max_lane;
        } else if constexpr (Op == warp_op::down) {
            j = l + b_;
            in_range = j <= max_lane;
        } else if constexpr (Op == warp_op::butterfly) {
            j = l ^ b_;
            in_range = j <= max_lane;
        } else {
            static_assert(Op == warp_op::index, "a shuffle");
            j = (l & segmask_) | (b_ & ~segmask_ & 0x1f);
            in_range = j <= max_lane;
        }
        return static_cast<unsigned>(in_range ? j : l);
    }

    unsigned source_lane(unsigned lane) const
    {
        switch (op_) {
        case warp_op::up: return source_lane<warp_op::up>(lane);
        case warp_op::down: return source_lane<warp_op::down>(lane);
        case warp_op::butterfly: return source_lane<warp_op::butterfly>(lane);
        case warp_op::index: return source_lane<warp_op::index>(lane);
        default: return lane;
        }
    }

private:
    warp_op op_;
    int param_, width_;
    int b_;        // the low 5 bits of the source lane, the shift or the xor mask
    int segmask_;  // lanes that agree in these bits are in one segment
    int clamp_;    // the last lane of a segment, less the segment's bits
};

// Every lane of a warp that is one segment makes a shuffle of kind `Op`
// with the operand `b`: `out[l]` gets `in` of its source lane. A shift is
// two plain copies, the lanes that a shift takes out of range reading their
// own value.
template <warp_op Op>
void shuffle_whole_warp(unsigned b, const unsigned long long* in, unsigned long long* out)
{
    if constexpr (Op == warp_op::up) {
        for (unsigned l = 0; l < b; ++l) out[l] = in[l];
        for (unsigned l = b; l < lanes_per_warp; ++l) out[l] = in[l - b];
    } else if constexpr (Op == warp_op::down) {
        for (unsigned l = 0; l + b < lanes_per_warp; ++l) out[l] = in[l + b];
        for (unsigned l = lanes_per_warp - b; l < lanes_per_warp; ++l) out[l] = in[l];
    } else if constexpr (Op == warp_op::butterfly) {
        for (unsigned l = 0; l < lanes_per_warp; ++l) out[l] = in[l ^ b];
    } else {
        static_assert(Op == warp_op::index, "a shuffle");
        const unsigned long long v = in[b];
        for (unsigned l = 0; l < lanes_per_warp; ++l) out[l] = v;
    }
}

// Every lane of `group` makes the shuffle of `rule` (of kind `Op`): `out[l]`
// gets `in` of its source lane, or 0 where that lane is not in the group.
// When the group is the whole warp every source is in it.
template <warp_op Op>
void shuffle_group(const shuffle_rule& rule, unsigned group, const unsigned long long* in, unsigned long long* out)
{
    if (group == ~0u) {
        if (rule.one_segment()) {
            shuffle_whole_warp<Op>(rule.operand(), in, out);
            return;
        }
        for (unsigned l = 0; l < lanes_per_warp; ++l) out[l] = in[rule.source_lane<Op>(l)];
        return;
    }
    for (unsigned rest = group; rest != 0; rest &= rest - 1) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
        const unsigned src = rule.source_lane<Op>(l);
        out[l] = (group & lane_bit(src)) != 0 ? in[src] : 0;
    }
}

}  // namespace

void* dynamic_shared() { return block_scheduler::of_this_thread().dynamic_shared(); }

// The common arrival, inline in block_barrier: a thread of a diverted block
// that does not complete the barrier, with a released thread to resume. It
// keeps one value across the switch (where its result will be), so that
// its frame is two words where the general path's was eight: the frames a
// resume pops, one per waiting thread, take a cache line fewer.
inline int block_scheduler::arrive_at_barrier(barrier_op op, int predicate)
{
    if (!block_diverted || at_barrier_ + 1 + exited_ == threads_ || ready_.empty())
        return arrive_at_barrier_slowly(op, predicate);
    thread_slot& slot = slots_[running_thread_];
    slot.state = thread_state::at_barrier;
    ++at_barrier_;
    if (predicate != 0) ++barrier_count_;
    execution_context& mine = *running_;
    slot.context = &mine;
    const int* const result = &barrier_result_[static_cast<int>(op)];
    const thread_slot& resumed = slots_[resume_next_ready()];
    running_ = resumed.context;
    mine.switch_to(*running_, &slot.stack_pointer, resumed.stack_pointer);
    return *result;
}

int block_barrier(barrier_op op, int predicate)
{
    block_scheduler* const s = block_scheduler::running_block();
    if (s == nullptr) {  // outside a kernel: a block of one
        return op == barrier_op::count ? (predicate != 0 ? 1 : 0) : (predicate != 0);
    }
    return s->arrive_at_barrier(op, predicate);
}

// The running thread arrives at a warp operation; returns its result once
// the operation's group is all there. Inline in warp_collective, its caller.
inline unsigned long long block_scheduler::arrive_at_warp_op(const warp_call& c, unsigned long long value,
                                                             int predicate)
{
    const unsigned t = arriving_thread();
    const unsigned warp = t / lanes_per_warp;
    const unsigned lane = t % lanes_per_warp;
    arrivals_[t] = {c, predicate};
    values_[t] = value;
    slots_[t].state = thread_state::at_warp_op;
    warp_lanes& w = warps_[warp];
    if (w.waiting == 0) {
        w.call = c;
        w.same_call = true;
        w.mixed = false;
    } else if (!(w.call == c)) {
        w.same_call = false;
        if (w.call.mask != c.mask) w.mixed = true;
    }
    w.waiting |= lane_bit(lane);
    if (w.mixed) {
        complete_warp_ops(warp);
    } else {
        // Every waiting lane named the same mask: only the group of that
        // mask can have become complete.
        const unsigned group = group_of(w, lane, c.mask);
        if ((group & ~w.waiting) == 0) complete_warp_group(warp, group);
    }
    suspend(t);
    return results_[t];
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
    return s->arrive_at_warp_op({op, mask, param, width}, value, predicate);
}

unsigned active_lanes()
{
    block_scheduler* const s = block_scheduler::running_block();
    return s != nullptr ? s->arrive_at_activemask() : 1u;
}

// Out of line, so that its frame is not the common arrival's.
__attribute__((noinline)) int block_scheduler::arrive_at_barrier_slowly(barrier_op op, int predicate)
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
            const unsigned group = group_of(w, l, arrivals_[first + l].call.mask);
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
    warp_lanes& w = warps_[warp];
    if (w.same_call)
        complete_same_calls(warp, group);
    else
        complete_mixed_calls(warp, group);
    w.waiting &= ~group;
    release(warp * lanes_per_warp, group);
}

// Every lane of `group` made the warp's call: the kind of operation is
// decided once for the group, not lane by lane.
void block_scheduler::complete_same_calls(unsigned warp, unsigned group)
{
    const unsigned first = warp * lanes_per_warp;
    const warp_call& c = warps_[warp].call;
    const unsigned long long* const in = &values_[first];
    unsigned long long* const out = &results_[first];
    switch (c.op) {
    case warp_op::index: shuffle_group<warp_op::index>(shuffle_rule(c), group, in, out); return;
    case warp_op::up: shuffle_group<warp_op::up>(shuffle_rule(c), group, in, out); return;
    case warp_op::down: shuffle_group<warp_op::down>(shuffle_rule(c), group, in, out); return;
    case warp_op::butterfly: shuffle_group<warp_op::butterfly>(shuffle_rule(c), group, in, out); return;
    default: break;
    }
    unsigned ballot = 0;
    if (c.op != warp_op::sync) {
        const warp_arrival* const lanes = &arrivals_[first];
        for (unsigned rest = group; rest != 0; rest &= rest - 1) {
            const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
            if (lanes[l].predicate != 0) ballot |= lane_bit(l);
        }
    }
    const unsigned long long result = c.op == warp_op::ballot ? ballot
                                      : c.op == warp_op::all  ? ballot == group
                                      : c.op == warp_op::any  ? ballot != 0
                                                              : 0;
    for (unsigned rest = group; rest != 0; rest &= rest - 1) out[__builtin_ctz(rest)] = result;
}

// The lanes of `group` did not all make the warp's call (they named other
// masks, or other operations, which CUDA leaves undefined): each gets the
// result of its own.
void block_scheduler::complete_mixed_calls(unsigned warp, unsigned group)
{
    const unsigned first = warp * lanes_per_warp;
    const warp_arrival* const lanes = &arrivals_[first];
    const unsigned long long* const in = &values_[first];
    unsigned long long* const out = &results_[first];
    unsigned ballot = 0;
    for (unsigned rest = group; rest != 0; rest &= rest - 1) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
        if (lanes[l].predicate != 0) ballot |= lane_bit(l);
    }
    // The rule is worked out again only when a lane's shuffle differs from
    // the one before.
    const unsigned first_lane = static_cast<unsigned>(__builtin_ctz(group));
    shuffle_rule rule(lanes[first_lane].call);
    for (unsigned rest = group; rest != 0; rest &= rest - 1) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(rest));
        const warp_call& c = lanes[l].call;
        switch (c.op) {
        case warp_op::sync: out[l] = 0; break;
        case warp_op::ballot: out[l] = ballot; break;
        case warp_op::all: out[l] = ballot == group; break;
        case warp_op::any: out[l] = ballot != 0; break;
        default: {
            if (!rule.made_by(c)) rule = shuffle_rule(c);
            const unsigned src = rule.source_lane(l);
            out[l] = (group & lane_bit(src)) != 0 ? in[src] : 0;
        }
        }
    }
}

unsigned block_scheduler::arrive_at_activemask()
{
    const unsigned t = arriving_thread();
    slots_[t].state = thread_state::at_activemask;
    warps_[t / lanes_per_warp].at_activemask |= lane_bit(t % lanes_per_warp);
    ++at_activemask_;
    suspend(t);
    return static_cast<unsigned>(results_[t]);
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
            results_[first + static_cast<unsigned>(__builtin_ctz(rest))] = lanes;
        warps_[warp].at_activemask = 0;
        release(first, lanes);
    }
    at_activemask_ = 0;
}

}  // namespace hostrt_detail
}  // namespace zozerar
