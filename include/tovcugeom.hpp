// The vector and matrix modules in one include: 3-D vectors and matrices in
// both precisions and the flat-array 3x3 routines.
#pragma once

#include "rezirave2.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect3f_legacy.hpp"
