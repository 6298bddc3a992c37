// Double 4-vectors and 4x4 matrices. Everything is inline in the header so
// kernels inline it, and the module has no self-test, so this unit is empty:
// it is the module's source only because every module has one, where a reader
// looks for its bodies. (The tests' header check compiles the header alone.)
#include "cuvect4.hpp"
