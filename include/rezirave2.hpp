// rezirave2: numerical support library for NVIDIA GPUs.
//
// Umbrella header included by every module: the library constants and the
// runtime boundary. Each constant has internal linkage, so every translation
// unit carries its own read-only copy; all are usable in host and device code.
#pragma once

#include "tovcu_runtime.hpp"

namespace zozerar {

// Default launch sizes offered to callers; no library operation reads them.
static constexpr int tovcu_defnblocks = 256;
static constexpr int tovcu_defnthreads = 512;
static constexpr int tovcu_defcputhreads = 8;

// Quiet NaNs (0x7FF8000000000000, 0x7FC00000) and positive infinities.
static constexpr double nan = __builtin_nan("");
static constexpr float fnan = __builtin_nanf("");
static constexpr double inf = __builtin_inf();
static constexpr float finf = __builtin_inff();

// The circle constant. `pi` is deliberately one unit in the last place above
// the double nearest to it (bits 0x400921FB54442D19); `pif` is the nearest float.
static constexpr double pi = 0x1.921fb54442d19p+1;
static constexpr float pif = 0x1.921fb6p+1f;

}  // namespace zozerar
