// cooperative_groups::inclusive_scan and exclusive_scan on the host runtime,
// with cg::plus by default or any associative callable. Included as
// <cooperative_groups/scan.h> on the host backend.
#pragma once

#include "../cooperative_groups.hpp"

#define REZIRAVE2_HOSTRT_INSIDE 1
#include "../detail/cg_scan.hpp"
#undef REZIRAVE2_HOSTRT_INSIDE
