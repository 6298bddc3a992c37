// cooperative_groups::reduce on the host runtime, with the operators
// cg::plus, cg::less (the minimum), cg::greater (the maximum), cg::bit_and,
// cg::bit_or and cg::bit_xor; any callable that is associative and
// commutative will do. Included as <cooperative_groups/reduce.h> on the host
// backend.
#pragma once

#include "../cooperative_groups.hpp"

#define REZIRAVE2_HOSTRT_INSIDE 1
#include "../detail/cg_reduce.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
