// <cooperative_groups.h> on the host backend: the host runtime's cooperative
// groups under the name a CUDA program includes.
#pragma once

#include <rezirave2/hostrt/cooperative_groups.hpp>
