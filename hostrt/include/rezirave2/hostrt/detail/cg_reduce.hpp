// cooperative_groups::reduce over a tile or a coalesced group.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_reduce.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups/reduce.hpp> instead"
// clang-format on
#endif

#include "cg_functional.hpp"

namespace cooperative_groups {

// Every thread of `group` gets op folded over the group's values. op must
// be associative and commutative, as in CUDA: the order in which the values
// are combined is unspecified (a float sum may differ from a sequential
// one in its last bits), but every thread gets the same result. Every
// thread of the group must call it.
template <typename GroupT, typename T, typename Op>
auto reduce(const GroupT& group, T&& value, Op&& op) -> std::decay_t<decltype(op(value, value))>
{
    detail::check_warp_group<GroupT>();
    using R = std::decay_t<decltype(op(value, value))>;
    R v = value;
    if constexpr (detail::is_tile<GroupT>::value) {
        // A butterfly: at each step two partners get op(a, b) and op(b, a),
        // equal for a commutative op, so all threads end with one value.
        for (unsigned half = GroupT::size() / 2; half > 0; half /= 2) v = op(v, group.shfl_xor(v, half));
        return v;
    } else {
        // A tree over the ranks into rank 0, whatever the group's size and
        // lanes, then rank 0's result to every thread.
        const unsigned n = group.size(), rank = group.thread_rank();
        for (unsigned step = 1; step < n; step *= 2) {
            const R other = group.shfl_down(v, step);
            if (rank % (2 * step) == 0 && rank + step < n) v = op(v, other);
        }
        return group.shfl(v, 0);
    }
}

}  // namespace cooperative_groups
