// Calls that the simulated GPU's runtime (GPGPU-Sim) does not implement, or
// takes without doing what CUDA does: a test that needs one skips there with
// the reason, and runs everywhere else.
#pragma once

#include <gtest/gtest.h>

#if defined(REZIRAVE2_TEST_GPUSIM)
#define REZIRAVE2_SKIP_ON_GPUSIM(reason) GTEST_SKIP() << "the simulator's runtime " reason
inline constexpr bool on_gpusim = true;
#else
#define REZIRAVE2_SKIP_ON_GPUSIM(reason) static_cast<void>(0)
inline constexpr bool on_gpusim = false;
#endif
