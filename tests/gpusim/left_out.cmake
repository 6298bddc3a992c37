# Tests that the run on the simulated GPU leaves out, each by its exact
# GoogleTest name and for a reason that the run prints. Everywhere else they
# run as usual.
#
#   gpu-large     the test's input cannot be made smaller without changing
#                 what it checks, and it takes hours on the simulator
#   gpusim-fault  the simulator computes a wrong result for correct code; the
#                 fault is described, with a reproducer, in tests/gpusim/README.md
#
# rezirave2_gpusim_leave_out(<test executable> <label> <reason> <test names>...)

rezirave2_gpusim_leave_out(tovcuarray_dops_test gpu-large
  "the self-test fills two buffers of 25,000,000 values (its fixed size); the same fills run on 300,000 values in RandomFills.*"
  TestDbuffRandDpr32.WritesTheUniformThenTheNormalRecord)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator never lets one warp run while another spins on it (functional mode): a lock or flag that one warp waits for in a loop and another warp sets hangs it"
  ThreadOrders/CudaIdioms.ASpinLockSerialisesTheWarpsThatTakeIt/Forward
  ThreadOrders/CudaIdioms.AProducerAndAConsumerInTwoWarpsHandValuesOver/Forward)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator's runtime has no host-to-host or default copies: cudaMemcpyAsync of either kind aborts it, cudaMemcpy with cudaMemcpyDefault copies nothing and returns success"
  Streams.AsyncCopiesOfEveryKindMoveTheirBytes)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator's runtime is not CUDA's for device and kernel queries: attributes above 89 abort it and concurrentKernels disagrees with its properties, cudaGetErrorName names many codes cudaErrorUnknown, cudaFuncSetAttribute is ignored and launches of more than 48 KiB of dynamic shared memory are not refused, occupancy ignores dynamic shared memory"
  DeviceQueries.AttributesGiveThePropertiesFigures
  DeviceQueries.EveryCodeIsNamedAsItsEnumerator
  DeviceQueries.AKernelsAttributeOpensTheOptInSharedMemoryToItsLaunches
  DeviceQueries.OccupancyStaysWithinTheMultiprocessorsLimits)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator's PTX add takes only the .rn and .rz rounding modes and aborts the program on .rm and .rp, which __fadd_ru, __fadd_rd and the other directed roundings compile to"
  DeviceIntrinsics.GiveTheirExactResultsInAKernel)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator aborts the program on a 16-bit atom.cas (the unsigned short atomicCAS of compute capability 7.0)"
  DeviceIntrinsics.ScopedAtomicsCountEveryThreadInAKernel)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator aborts the program in a kernel that reads clock64() in a loop"
  DeviceIntrinsics.Clock64OnlyGrowsInAKernel)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator's rsqrt.approx.f32 of -0 gives +inf where the PTX ISA gives -inf (rsqrtf(-0.0f))"
  DeviceMath.SpecialValuesAreCudasInAKernel)

rezirave2_gpusim_leave_out(runtime_features_test gpusim-fault
  "the simulator aborts the program on abs.f16, which __habs compiles to"
  HalfKernels.HostAndKernelAgreeBitForBitOnEveryOperation)
