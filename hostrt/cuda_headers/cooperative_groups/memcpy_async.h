// <cooperative_groups/memcpy_async.h> on the host backend: memcpy_async and
// wait are declared by <cooperative_groups.h>, and stop the build with a
// message where a program uses them.
#pragma once

#include <rezirave2/hostrt/cooperative_groups.hpp>
