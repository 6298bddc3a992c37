// CUDA error trap.
#pragma once

#include "rezirave2.hpp"

namespace zozerar {

// Takes (and clears) the calling thread's last CUDA error. Returns 0 and prints
// nothing when there was none; otherwise prints "<msg> :<error text>" and
// returns 1. Host only.
int cuda_errortrap(const char* msg);

}  // namespace zozerar
