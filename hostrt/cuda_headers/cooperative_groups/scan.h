// <cooperative_groups/scan.h> on the host backend.
#pragma once

#include <rezirave2/hostrt/cooperative_groups/scan.hpp>
