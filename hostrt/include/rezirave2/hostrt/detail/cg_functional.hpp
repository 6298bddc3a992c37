// The operators of cooperative_groups' reductions and scans.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/cg_functional.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cooperative_groups/reduce.hpp> instead"
// clang-format on
#endif

#include "cg_coalesced.hpp"
#include "cg_tiles.hpp"

namespace cooperative_groups {

template <typename T>
struct plus {
    T operator()(const T& a, const T& b) const { return a + b; }
};
// The smaller of the two (the first when they compare equal).
template <typename T>
struct less {
    T operator()(const T& a, const T& b) const { return b < a ? b : a; }
};
// The larger of the two (the first when they compare equal).
template <typename T>
struct greater {
    T operator()(const T& a, const T& b) const { return a < b ? b : a; }
};
template <typename T>
struct bit_and {
    T operator()(const T& a, const T& b) const { return a & b; }
};
template <typename T>
struct bit_or {
    T operator()(const T& a, const T& b) const { return a | b; }
};
template <typename T>
struct bit_xor {
    T operator()(const T& a, const T& b) const { return a ^ b; }
};

namespace detail {
// The groups a reduction or a scan runs over: tiles and coalesced groups.
template <typename GroupT>
struct is_warp_group : is_tile<GroupT> {
};
template <>
struct is_warp_group<coalesced_group> : std::true_type {
};

template <typename GroupT>
constexpr void check_warp_group()
{
    static_assert(is_warp_group<GroupT>::value,
                  "cooperative_groups: reductions and scans run over a thread_block_tile or a coalesced_group");
}
}  // namespace detail

}  // namespace cooperative_groups
