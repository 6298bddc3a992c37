// The block scheduler's released threads, in the order they resume: a ring
// of one entry per thread of the block, since a thread is in it at most
// once (it waits again only after it has resumed).
#pragma once

#include <numeric>
#include <vector>

namespace zozerar {
namespace hostrt_detail {

class ready_queue {
public:
    // Empties the queue and sizes it for a block of `threads`.
    void resize(unsigned threads)
    {
        ring_.resize(threads);
        capacity_ = threads;
        clear();
    }
    void clear() { head_ = count_ = 0; }

    bool empty() const { return count_ == 0; }
    unsigned size() const { return count_; }

    void push(unsigned t)
    {
        unsigned at = head_ + count_++;
        if (at >= capacity_) at -= capacity_;
        ring_[at] = t;
    }

    // Threads `first + i` for each set bit i of `lanes`, lowest first: a
    // whole warp is one run of the ring, written without a branch per lane.
    void push_lanes(unsigned first, unsigned lanes)
    {
        unsigned at = head_ + count_;
        if (at >= capacity_) at -= capacity_;
        if (lanes == ~0u && at + 32 <= capacity_) {
            unsigned* const run = ring_.data() + at;
            for (unsigned i = 0; i < 32; ++i) run[i] = first + i;
            count_ += 32;
            return;
        }
        for (unsigned rest = lanes; rest != 0; rest &= rest - 1)
            push(first + static_cast<unsigned>(__builtin_ctz(rest)));
    }

    unsigned pop()
    {
        const unsigned t = ring_[head_];
        if (++head_ == capacity_) head_ = 0;
        --count_;
        return t;
    }

    // Every thread of the block, in launch order; the queue must be empty.
    void fill_in_launch_order()
    {
        std::iota(ring_.begin(), ring_.end(), 0u);
        head_ = 0;
        count_ = capacity_;
    }

private:
    std::vector<unsigned> ring_;
    unsigned capacity_ = 0, head_ = 0, count_ = 0;
};

}  // namespace hostrt_detail
}  // namespace zozerar
