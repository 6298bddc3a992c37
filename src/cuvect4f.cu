// Single-precision 4-vectors and 4x4 matrices. Everything is inline in the
// header so kernels inline it; this unit checks that the header compiles on
// its own.
#include "cuvect4f.hpp"
