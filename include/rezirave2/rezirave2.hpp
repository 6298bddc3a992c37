// rezirave2: numerical support library for NVIDIA GPUs.
//
// Umbrella header included by every module: the library constants and the
// runtime boundary. Each constant has internal linkage, so every translation
// unit carries its own read-only copy; all are usable in host and device code.
// On the device they live in constant memory, so device code may also take
// their address or bind them to a reference.
#pragma once

#include "tovcu_runtime.hpp"

namespace zozerar {

// Default launch sizes offered to callers; no library operation reads them.
static constexpr __constant__ int tovcu_defnblocks = 256;
static constexpr __constant__ int tovcu_defnthreads = 512;
static constexpr __constant__ int tovcu_defcputhreads = 8;

// Quiet NaNs (0x7FF8000000000000, 0x7FC00000) and positive infinities.
static constexpr __constant__ double nan = __builtin_nan("");
static constexpr __constant__ float fnan = __builtin_nanf("");
static constexpr __constant__ double inf = __builtin_inf();
static constexpr __constant__ float finf = __builtin_inff();

// The circle constant. `pi` is deliberately one unit in the last place above
// the double nearest to it (bits 0x400921FB54442D19); `pif` is the nearest float.
static constexpr __constant__ double pi = 0x1.921fb54442d19p+1;
static constexpr __constant__ float pif = 0x1.921fb6p+1f;

}  // namespace zozerar
