// Every public module of rezirave2 in one include, with the version macros.
// (rezirave2.hpp, which every module includes, holds only the constants and
// the runtime boundary.) The host runtime's test controls,
// <rezirave2/hostrt/test_controls.hpp>, belong to the host runtime and are
// not included.
#pragma once

#include "rezirave2_version.hpp"

#include "rezirave2.hpp"
#include "tovcu_runtime.hpp"
#include "tovcu_cudafunctions.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"
#include "tovcu_random.hpp"
#include "tovcumath.hpp"
#include "tovcu_comp64.hpp"
#include "tovcu_comp128.hpp"
#include "tovcugeom.hpp"
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect3f_legacy.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"
