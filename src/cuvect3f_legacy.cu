// Float 3x3 routines on plain arrays. They are inline in the header so that
// kernels inline them, and the module has no self-test, so this unit is empty:
// it is the module's source only because every module has one, where a reader
// looks for its bodies. (The tests' header check compiles the header alone.)
#include "cuvect3f_legacy.hpp"
