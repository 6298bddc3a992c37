// cooperative_groups::inclusive_scan and exclusive_scan over a tile or a
// coalesced group.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_scan.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups/scan.hpp> instead"
// clang-format on
#endif

#include "cg_functional.hpp"

namespace cooperative_groups {

// The thread of rank r gets op folded over the values of ranks 0 to r, in
// rank order; op must be associative, as in CUDA (a float sum may differ from
// a sequential one in its last bits). Every thread of the group must call it.
template <typename GroupT, typename T, typename Op>
auto inclusive_scan(const GroupT& group, T&& value, Op&& op) -> std::decay_t<decltype(op(value, value))>
{
    detail::check_warp_group<GroupT>();
    using R = std::decay_t<decltype(op(value, value))>;
    R v = value;
    const unsigned n = group.size(), rank = group.thread_rank();
    for (unsigned step = 1; step < n; step *= 2) {
        const R lower = group.shfl_up(v, step);
        if (rank >= step) v = op(lower, v);
    }
    return v;
}
template <typename GroupT, typename T>
std::decay_t<T> inclusive_scan(const GroupT& group, T&& value)
{
    return inclusive_scan(group, static_cast<T&&>(value), plus<std::decay_t<T>>());
}

// The thread of rank r gets op folded over the values of ranks 0 to r - 1.
// Rank 0 has none, and CUDA does not promise an identity for an arbitrary
// op: count on its result for no op. Here it is a value-initialized T (0,
// the identity of cg::plus, cg::bit_or and cg::bit_xor).
template <typename GroupT, typename T, typename Op>
auto exclusive_scan(const GroupT& group, T&& value, Op&& op) -> std::decay_t<decltype(op(value, value))>
{
    using R = std::decay_t<decltype(op(value, value))>;
    const R inclusive = inclusive_scan(group, static_cast<T&&>(value), op);
    const R below = group.shfl_up(inclusive, 1);
    return group.thread_rank() == 0 ? R() : below;
}
template <typename GroupT, typename T>
std::decay_t<T> exclusive_scan(const GroupT& group, T&& value)
{
    return exclusive_scan(group, static_cast<T&&>(value), plus<std::decay_t<T>>());
}

}  // namespace cooperative_groups
