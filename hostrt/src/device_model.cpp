// The properties of the model GPU and its attributes.
#include "device_model.hpp"
#include "device_settings.hpp"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace zozerar {
namespace hostrt_detail {
namespace {

std::size_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

}  // namespace

cudaDeviceProp device_properties(int device, std::size_t memory_cap)
{
    cudaDeviceProp p{};
    const int threads = zozerar::hostrt::worker_count();
    std::snprintf(p.name, sizeof p.name, "rezirave2 host runtime (%d CPU thread%s)", threads, threads == 1 ? "" : "s");
    // A uuid of the host's own, told apart by the device's ordinal.
    static constexpr char uuid_stem[] = "rezirave2-host";
    for (std::size_t i = 0; i + 1 < sizeof uuid_stem; ++i) p.uuid.bytes[i] = uuid_stem[i];
    p.uuid.bytes[14] = static_cast<char>((device >> 8) & 0xff);
    p.uuid.bytes[15] = static_cast<char>(device & 0xff);
    p.totalGlobalMem = memory_cap != SIZE_MAX ? memory_cap : physical_memory();
    p.sharedMemPerBlock = default_dynamic_shared_bytes;
    p.regsPerBlock = 65536;
    p.warpSize = model_warp_size;
    p.memPitch = 2147483647;
    p.maxThreadsPerBlock = model_threads_per_block;
    p.maxThreadsDim[0] = 1024;
    p.maxThreadsDim[1] = 1024;
    p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 2147483647;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 65535;
    p.clockRate = 1000000;  // kHz: clock64() counts nanoseconds
    p.totalConstMem = 65536;
    p.major = model_major;
    p.minor = model_minor;
    p.multiProcessorCount = threads;
    // The spin and watchdog timeouts end a kernel that runs too long.
    p.kernelExecTimeoutEnabled = 1;
    p.canMapHostMemory = 1;
    p.computeMode = cudaComputeModeDefault;
    p.concurrentKernels = 1;
    p.streamPrioritiesSupported = 1;  // cudaStreamCreateWithPriority takes -5 (greatest) to 0
    p.pciBusID = device;
    p.unifiedAddressing = 1;
    p.maxThreadsPerMultiProcessor = model_threads_per_multiprocessor;
    p.sharedMemPerMultiprocessor = model_shared_per_multiprocessor;
    p.regsPerMultiprocessor = 65536;
    p.managedMemory = 1;
    p.concurrentManagedAccess = 1;
    p.singleToDoublePrecisionPerfRatio = 1;
    p.sharedMemPerBlockOptin = optin_shared_bytes;
    p.maxBlocksPerMultiProcessor = model_blocks_per_multiprocessor;
    return p;
}

bool device_attribute(const cudaDeviceProp& p, cudaDeviceAttr attr, int& value)
{
    const auto narrow = [](std::size_t v) { return v > 2147483647u ? 2147483647 : static_cast<int>(v); };
    switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: value = p.maxThreadsPerBlock; return true;
    case cudaDevAttrMaxBlockDimX: value = p.maxThreadsDim[0]; return true;
    case cudaDevAttrMaxBlockDimY: value = p.maxThreadsDim[1]; return true;
    case cudaDevAttrMaxBlockDimZ: value = p.maxThreadsDim[2]; return true;
    case cudaDevAttrMaxGridDimX: value = p.maxGridSize[0]; return true;
    case cudaDevAttrMaxGridDimY: value = p.maxGridSize[1]; return true;
    case cudaDevAttrMaxGridDimZ: value = p.maxGridSize[2]; return true;
    case cudaDevAttrMaxSharedMemoryPerBlock: value = narrow(p.sharedMemPerBlock); return true;
    case cudaDevAttrTotalConstantMemory: value = narrow(p.totalConstMem); return true;
    case cudaDevAttrWarpSize: value = p.warpSize; return true;
    case cudaDevAttrMaxPitch: value = narrow(p.memPitch); return true;
    case cudaDevAttrMaxRegistersPerBlock: value = p.regsPerBlock; return true;
    case cudaDevAttrClockRate: value = p.clockRate; return true;
    case cudaDevAttrTextureAlignment: value = narrow(p.textureAlignment); return true;
    case cudaDevAttrGpuOverlap: value = p.deviceOverlap; return true;
    case cudaDevAttrMultiProcessorCount: value = p.multiProcessorCount; return true;
    case cudaDevAttrKernelExecTimeout: value = p.kernelExecTimeoutEnabled; return true;
    case cudaDevAttrIntegrated: value = p.integrated; return true;
    case cudaDevAttrCanMapHostMemory: value = p.canMapHostMemory; return true;
    case cudaDevAttrComputeMode: value = p.computeMode; return true;
    case cudaDevAttrMaxTexture1DWidth: value = p.maxTexture1D; return true;
    case cudaDevAttrMaxTexture2DWidth: value = p.maxTexture2D[0]; return true;
    case cudaDevAttrMaxTexture2DHeight: value = p.maxTexture2D[1]; return true;
    case cudaDevAttrMaxTexture3DWidth: value = p.maxTexture3D[0]; return true;
    case cudaDevAttrMaxTexture3DHeight: value = p.maxTexture3D[1]; return true;
    case cudaDevAttrMaxTexture3DDepth: value = p.maxTexture3D[2]; return true;
    case cudaDevAttrMaxTexture2DLayeredWidth: value = p.maxTexture2DLayered[0]; return true;
    case cudaDevAttrMaxTexture2DLayeredHeight: value = p.maxTexture2DLayered[1]; return true;
    case cudaDevAttrMaxTexture2DLayeredLayers: value = p.maxTexture2DLayered[2]; return true;
    case cudaDevAttrSurfaceAlignment: value = narrow(p.surfaceAlignment); return true;
    case cudaDevAttrConcurrentKernels: value = p.concurrentKernels; return true;
    case cudaDevAttrEccEnabled: value = p.ECCEnabled; return true;
    case cudaDevAttrPciBusId: value = p.pciBusID; return true;
    case cudaDevAttrPciDeviceId: value = p.pciDeviceID; return true;
    case cudaDevAttrTccDriver: value = p.tccDriver; return true;
    case cudaDevAttrMemoryClockRate: value = p.memoryClockRate; return true;
    case cudaDevAttrGlobalMemoryBusWidth: value = p.memoryBusWidth; return true;
    case cudaDevAttrL2CacheSize: value = p.l2CacheSize; return true;
    case cudaDevAttrMaxThreadsPerMultiProcessor: value = p.maxThreadsPerMultiProcessor; return true;
    case cudaDevAttrAsyncEngineCount: value = p.asyncEngineCount; return true;
    case cudaDevAttrUnifiedAddressing: value = p.unifiedAddressing; return true;
    case cudaDevAttrMaxTexture1DLayeredWidth: value = p.maxTexture1DLayered[0]; return true;
    case cudaDevAttrMaxTexture1DLayeredLayers: value = p.maxTexture1DLayered[1]; return true;
    case cudaDevAttrMaxTexture2DGatherWidth: value = p.maxTexture2DGather[0]; return true;
    case cudaDevAttrMaxTexture2DGatherHeight: value = p.maxTexture2DGather[1]; return true;
    case cudaDevAttrMaxTexture3DWidthAlt: value = p.maxTexture3DAlt[0]; return true;
    case cudaDevAttrMaxTexture3DHeightAlt: value = p.maxTexture3DAlt[1]; return true;
    case cudaDevAttrMaxTexture3DDepthAlt: value = p.maxTexture3DAlt[2]; return true;
    case cudaDevAttrPciDomainId: value = p.pciDomainID; return true;
    case cudaDevAttrTexturePitchAlignment: value = narrow(p.texturePitchAlignment); return true;
    case cudaDevAttrMaxTextureCubemapWidth: value = p.maxTextureCubemap; return true;
    case cudaDevAttrMaxTextureCubemapLayeredWidth: value = p.maxTextureCubemapLayered[0]; return true;
    case cudaDevAttrMaxTextureCubemapLayeredLayers: value = p.maxTextureCubemapLayered[1]; return true;
    case cudaDevAttrMaxSurface1DWidth: value = p.maxSurface1D; return true;
    case cudaDevAttrMaxSurface2DWidth: value = p.maxSurface2D[0]; return true;
    case cudaDevAttrMaxSurface2DHeight: value = p.maxSurface2D[1]; return true;
    case cudaDevAttrMaxSurface3DWidth: value = p.maxSurface3D[0]; return true;
    case cudaDevAttrMaxSurface3DHeight: value = p.maxSurface3D[1]; return true;
    case cudaDevAttrMaxSurface3DDepth: value = p.maxSurface3D[2]; return true;
    case cudaDevAttrMaxSurface1DLayeredWidth: value = p.maxSurface1DLayered[0]; return true;
    case cudaDevAttrMaxSurface1DLayeredLayers: value = p.maxSurface1DLayered[1]; return true;
    case cudaDevAttrMaxSurface2DLayeredWidth: value = p.maxSurface2DLayered[0]; return true;
    case cudaDevAttrMaxSurface2DLayeredHeight: value = p.maxSurface2DLayered[1]; return true;
    case cudaDevAttrMaxSurface2DLayeredLayers: value = p.maxSurface2DLayered[2]; return true;
    case cudaDevAttrMaxSurfaceCubemapWidth: value = p.maxSurfaceCubemap; return true;
    case cudaDevAttrMaxSurfaceCubemapLayeredWidth: value = p.maxSurfaceCubemapLayered[0]; return true;
    case cudaDevAttrMaxSurfaceCubemapLayeredLayers: value = p.maxSurfaceCubemapLayered[1]; return true;
    case cudaDevAttrMaxTexture1DLinearWidth: value = p.maxTexture1DLinear; return true;
    case cudaDevAttrMaxTexture2DLinearWidth: value = p.maxTexture2DLinear[0]; return true;
    case cudaDevAttrMaxTexture2DLinearHeight: value = p.maxTexture2DLinear[1]; return true;
    case cudaDevAttrMaxTexture2DLinearPitch: value = p.maxTexture2DLinear[2]; return true;
    case cudaDevAttrMaxTexture2DMipmappedWidth: value = p.maxTexture2DMipmap[0]; return true;
    case cudaDevAttrMaxTexture2DMipmappedHeight: value = p.maxTexture2DMipmap[1]; return true;
    case cudaDevAttrComputeCapabilityMajor: value = p.major; return true;
    case cudaDevAttrComputeCapabilityMinor: value = p.minor; return true;
    case cudaDevAttrMaxTexture1DMipmappedWidth: value = p.maxTexture1DMipmap; return true;
    case cudaDevAttrStreamPrioritiesSupported: value = p.streamPrioritiesSupported; return true;
    case cudaDevAttrGlobalL1CacheSupported: value = p.globalL1CacheSupported; return true;
    case cudaDevAttrLocalL1CacheSupported: value = p.localL1CacheSupported; return true;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: value = narrow(p.sharedMemPerMultiprocessor); return true;
    case cudaDevAttrMaxRegistersPerMultiprocessor: value = p.regsPerMultiprocessor; return true;
    case cudaDevAttrManagedMemory: value = p.managedMemory; return true;
    case cudaDevAttrIsMultiGpuBoard: value = p.isMultiGpuBoard; return true;
    case cudaDevAttrMultiGpuBoardGroupID: value = p.multiGpuBoardGroupID; return true;
    case cudaDevAttrHostNativeAtomicSupported: value = p.hostNativeAtomicSupported; return true;
    case cudaDevAttrSingleToDoublePrecisionPerfRatio: value = p.singleToDoublePrecisionPerfRatio; return true;
    case cudaDevAttrPageableMemoryAccess: value = p.pageableMemoryAccess; return true;
    case cudaDevAttrConcurrentManagedAccess: value = p.concurrentManagedAccess; return true;
    case cudaDevAttrComputePreemptionSupported: value = p.computePreemptionSupported; return true;
    case cudaDevAttrCanUseHostPointerForRegisteredMem: value = p.canUseHostPointerForRegisteredMem; return true;
    case cudaDevAttrCooperativeLaunch: value = p.cooperativeLaunch; return true;
    case cudaDevAttrCooperativeMultiDeviceLaunch: value = p.cooperativeMultiDeviceLaunch; return true;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: value = narrow(p.sharedMemPerBlockOptin); return true;
    case cudaDevAttrCanFlushRemoteWrites: value = 0; return true;
    case cudaDevAttrHostRegisterSupported: value = p.hostRegisterSupported; return true;
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables:
        value = p.pageableMemoryAccessUsesHostPageTables;
        return true;
    case cudaDevAttrDirectManagedMemAccessFromHost: value = p.directManagedMemAccessFromHost; return true;
    case cudaDevAttrMaxBlocksPerMultiprocessor: value = p.maxBlocksPerMultiProcessor; return true;
    case cudaDevAttrMaxPersistingL2CacheSize: value = p.persistingL2CacheMaxSize; return true;
    case cudaDevAttrMaxAccessPolicyWindowSize: value = p.accessPolicyMaxWindowSize; return true;
    case cudaDevAttrReservedSharedMemoryPerBlock: value = narrow(p.reservedSharedMemPerBlock); return true;
    case cudaDevAttrSparseCudaArraySupported: value = p.sparseCudaArraySupported; return true;
    case cudaDevAttrHostRegisterReadOnlySupported: value = p.hostRegisterReadOnlySupported; return true;
    case cudaDevAttrTimelineSemaphoreInteropSupported: value = p.timelineSemaphoreInteropSupported; return true;
    case cudaDevAttrMemoryPoolsSupported: value = p.memoryPoolsSupported; return true;
    case cudaDevAttrGPUDirectRDMASupported: value = p.gpuDirectRDMASupported; return true;
    case cudaDevAttrGPUDirectRDMAFlushWritesOptions:
        value = static_cast<int>(p.gpuDirectRDMAFlushWritesOptions);
        return true;
    case cudaDevAttrGPUDirectRDMAWritesOrdering: value = p.gpuDirectRDMAWritesOrdering; return true;
    case cudaDevAttrMemoryPoolSupportedHandleTypes:
        value = static_cast<int>(p.memoryPoolSupportedHandleTypes);
        return true;
    case cudaDevAttrClusterLaunch: value = p.clusterLaunch; return true;
    case cudaDevAttrDeferredMappingCudaArraySupported: value = p.deferredMappingCudaArraySupported; return true;
    case cudaDevAttrIpcEventSupport: value = p.ipcEventSupported; return true;
    // One synchronisation domain, as on every device before compute capability 9.0.
    case cudaDevAttrMemSyncDomainCount: value = 1; return true;
    default: return false;
    }
}

}  // namespace hostrt_detail
}  // namespace zozerar
