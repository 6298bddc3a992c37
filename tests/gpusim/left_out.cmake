# Tests that the run on the simulated GPU leaves out, each by its exact
# GoogleTest name and for a reason that the run prints. Everywhere else they
# run as usual.
#
#   gpu-large     the test's input cannot be made smaller without changing
#                 what it checks, and it takes hours on the simulator
#   gpusim-fault  the simulator computes a wrong result for correct code; the
#                 fault is described, with a reproducer, in tests/gpusim/README.md
#   gpusim-toolkit  the simulator kit's toolkit lacks a header the program
#                 includes, so it is not built there (tests/gpusim/README.md)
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

# Programs of tests/cuda_programs/corpus/: the executable is the program, the
# test name is the executable's.
rezirave2_gpusim_leave_out(corpus_cooperative_groups gpusim-toolkit
  "the simulator kit's CUDA 11.8 toolkit has no libcu++, which its <cooperative_groups.h> includes: the program does not compile there"
  corpus_cooperative_groups)
rezirave2_gpusim_leave_out(corpus_stream_pipeline gpusim-fault
  "the simulator's runtime has no cudaStreamGetFlags (the program stops at start-up: undefined symbol) and no cudaLaunchHostFunc"
  corpus_stream_pipeline)
rezirave2_gpusim_leave_out(corpus_half_axpy gpusim-fault
  "the simulator's fma.rn.f16x2 (__hfma2) gives 0 in the high half and does not round the low half to nearest even"
  corpus_half_axpy)
rezirave2_gpusim_leave_out(corpus_occupancy_launch gpusim-fault
  "the simulator runs a launch of more threads than the kernel's __launch_bounds__, which a GPU refuses"
  corpus_occupancy_launch)
rezirave2_gpusim_leave_out(corpus_managed_memory gpusim-fault
  "the simulator's PTX parser refuses .attribute(.managed), which a __managed__ variable compiles to, and then loads no kernel"
  corpus_managed_memory)
rezirave2_gpusim_leave_out(corpus_arch_guard gpusim-fault
  "the simulator's PTX parser does not know nanosleep, which the program's 7.0 branch calls, and then loads no kernel"
  corpus_arch_guard)
rezirave2_gpusim_leave_out(corpus_pitched_transpose gpusim-fault
  "the simulator's runtime has no cudaMemset2D: it stops the program"
  corpus_pitched_transpose)
rezirave2_gpusim_leave_out(corpus_kernel_errors gpusim-fault
  "a failed device-side assert crashes the simulator (SIGSEGV in __assertfail) where a GPU reports cudaErrorAssert"
  corpus_kernel_errors)
rezirave2_gpusim_leave_out(corpus_device_symbols gpusim-fault
  "the simulator's runtime has no cudaMemcpyToSymbolAsync (the program stops at start-up: undefined symbol)"
  corpus_device_symbols)
