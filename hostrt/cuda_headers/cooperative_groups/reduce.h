// <cooperative_groups/reduce.h> on the host backend.
#pragma once

#include <rezirave2/hostrt/cooperative_groups/reduce.hpp>
