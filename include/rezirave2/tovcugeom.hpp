// The vector and matrix modules in one include: 2-, 3- and 4-D vectors and
// square matrices in both precisions, and the flat-array 2x2 and 3x3 routines.
#pragma once

#include "rezirave2.hpp"
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect3f_legacy.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"
