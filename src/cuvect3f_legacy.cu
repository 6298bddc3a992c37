// Float 3x3 routines on plain arrays. They are inline in the header so that
// kernels inline them; this unit only proves the header compiles on its own.
#include "cuvect3f_legacy.hpp"
