// <cuComplex.h> on the host backend: not emulated (see the message).
// clang-format off
#error "<cuComplex.h>: cuComplex is not emulated by the host runtime (rezirave2's CPU stand-in for the CUDA runtime); build this file with nvcc (the cuda backend), or keep it out of host-backend builds"
#include "(compilation stops here)"
// clang-format on
