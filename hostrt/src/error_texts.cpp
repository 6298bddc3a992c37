// cudaGetErrorName and cudaGetErrorString: one table gives every code its
// enumerator's name and the runtime's description.
#include <rezirave2/hostrt/cuda_runtime.hpp>

#include <cstddef>

namespace {

struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};

// The name is the enumerator as written, so it cannot drift from the enum.
#define REZIRAVE2_ERROR(code, text)                                                                                    \
    {                                                                                                                  \
        code, #code, text                                                                                              \
    }

constexpr error_text error_texts[] = {
    REZIRAVE2_ERROR(cudaSuccess, "no error"),
    REZIRAVE2_ERROR(cudaErrorInvalidValue, "invalid argument"),
    REZIRAVE2_ERROR(cudaErrorMemoryAllocation, "out of memory"),
    REZIRAVE2_ERROR(cudaErrorInitializationError, "initialization error"),
    REZIRAVE2_ERROR(cudaErrorCudartUnloading, "driver shutting down"),
    REZIRAVE2_ERROR(cudaErrorProfilerDisabled, "profiler disabled while using external profiling tool"),
    REZIRAVE2_ERROR(cudaErrorProfilerNotInitialized, "profiler not initialized: call cudaProfilerInitialize()"),
    REZIRAVE2_ERROR(cudaErrorProfilerAlreadyStarted, "profiler already started"),
    REZIRAVE2_ERROR(cudaErrorProfilerAlreadyStopped, "profiler already stopped"),
    REZIRAVE2_ERROR(cudaErrorInvalidConfiguration, "invalid configuration argument"),
    REZIRAVE2_ERROR(cudaErrorInvalidPitchValue, "invalid pitch argument"),
    REZIRAVE2_ERROR(cudaErrorInvalidSymbol, "invalid device symbol"),
    REZIRAVE2_ERROR(cudaErrorInvalidHostPointer, "invalid host pointer"),
    REZIRAVE2_ERROR(cudaErrorInvalidDevicePointer, "invalid device pointer"),
    REZIRAVE2_ERROR(cudaErrorInvalidTexture, "invalid texture reference"),
    REZIRAVE2_ERROR(cudaErrorInvalidTextureBinding, "texture is not bound to a pointer"),
    REZIRAVE2_ERROR(cudaErrorInvalidChannelDescriptor, "invalid channel descriptor"),
    REZIRAVE2_ERROR(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"),
    REZIRAVE2_ERROR(cudaErrorAddressOfConstant, "invalid address of constant"),
    REZIRAVE2_ERROR(cudaErrorTextureFetchFailed, "fetch from texture failed"),
    REZIRAVE2_ERROR(cudaErrorTextureNotBound, "cannot fetch from a texture that is not bound"),
    REZIRAVE2_ERROR(cudaErrorSynchronizationError, "incorrect use of __syncthreads()"),
    REZIRAVE2_ERROR(cudaErrorInvalidFilterSetting, "linear filtering not supported for non-float type"),
    REZIRAVE2_ERROR(cudaErrorInvalidNormSetting, "read as normalized float not supported for data type"),
    REZIRAVE2_ERROR(cudaErrorMixedDeviceExecution, "device emulation mode and device execution mode cannot be mixed"),
    REZIRAVE2_ERROR(cudaErrorNotYetImplemented, "feature not yet implemented"),
    REZIRAVE2_ERROR(cudaErrorMemoryValueTooLarge, "memory size or pointer value too large to fit in 32 bit"),
    REZIRAVE2_ERROR(cudaErrorStubLibrary, "CUDA driver is a stub library"),
    REZIRAVE2_ERROR(cudaErrorInsufficientDriver, "CUDA driver version is insufficient for CUDA runtime version"),
    REZIRAVE2_ERROR(cudaErrorCallRequiresNewerDriver, "API call is not supported in the installed CUDA driver"),
    REZIRAVE2_ERROR(cudaErrorInvalidSurface, "invalid surface reference"),
    REZIRAVE2_ERROR(cudaErrorDuplicateVariableName, "duplicate global variable looked up by string name"),
    REZIRAVE2_ERROR(cudaErrorDuplicateTextureName, "duplicate texture looked up by string name"),
    REZIRAVE2_ERROR(cudaErrorDuplicateSurfaceName, "duplicate surface looked up by string name"),
    REZIRAVE2_ERROR(cudaErrorDevicesUnavailable, "CUDA-capable device(s) is/are busy or unavailable"),
    REZIRAVE2_ERROR(cudaErrorIncompatibleDriverContext, "incompatible driver context"),
    REZIRAVE2_ERROR(cudaErrorMissingConfiguration, "__global__ function call is not configured"),
    REZIRAVE2_ERROR(cudaErrorPriorLaunchFailure, "unspecified launch failure in prior launch"),
    REZIRAVE2_ERROR(cudaErrorLaunchMaxDepthExceeded, "launch would exceed maximum depth of nested launches"),
    REZIRAVE2_ERROR(cudaErrorLaunchFileScopedTex,
                    "launch failed because kernel uses unsupported, file-scoped textures (texture objects are "
                    "supported)"),
    REZIRAVE2_ERROR(cudaErrorLaunchFileScopedSurf,
                    "launch failed because kernel uses unsupported, file-scoped surfaces (surface objects are "
                    "supported)"),
    REZIRAVE2_ERROR(cudaErrorSyncDepthExceeded,
                    "cudaDeviceSynchronize failed because caller's grid depth exceeds cudaLimitDevRuntimeSyncDepth"),
    REZIRAVE2_ERROR(cudaErrorLaunchPendingCountExceeded,
                    "launch failed because launch would exceed cudaLimitDevRuntimePendingLaunchCount"),
    REZIRAVE2_ERROR(cudaErrorInvalidDeviceFunction, "invalid device function"),
    REZIRAVE2_ERROR(cudaErrorNoDevice, "no CUDA-capable device is detected"),
    REZIRAVE2_ERROR(cudaErrorInvalidDevice, "invalid device ordinal"),
    REZIRAVE2_ERROR(cudaErrorDeviceNotLicensed, "device doesn't have valid Grid license"),
    REZIRAVE2_ERROR(cudaErrorSoftwareValidityNotEstablished, "integrity checks failed"),
    REZIRAVE2_ERROR(cudaErrorStartupFailure, "startup failure in cuda runtime"),
    REZIRAVE2_ERROR(cudaErrorInvalidKernelImage, "device kernel image is invalid"),
    REZIRAVE2_ERROR(cudaErrorDeviceUninitialized, "invalid device context"),
    REZIRAVE2_ERROR(cudaErrorMapBufferObjectFailed, "mapping of buffer object failed"),
    REZIRAVE2_ERROR(cudaErrorUnmapBufferObjectFailed, "unmapping of buffer object failed"),
    REZIRAVE2_ERROR(cudaErrorArrayIsMapped, "array is mapped"),
    REZIRAVE2_ERROR(cudaErrorAlreadyMapped, "resource already mapped"),
    REZIRAVE2_ERROR(cudaErrorNoKernelImageForDevice, "no kernel image is available for execution on the device"),
    REZIRAVE2_ERROR(cudaErrorAlreadyAcquired, "resource already acquired"),
    REZIRAVE2_ERROR(cudaErrorNotMapped, "resource not mapped"),
    REZIRAVE2_ERROR(cudaErrorNotMappedAsArray, "resource not mapped as array"),
    REZIRAVE2_ERROR(cudaErrorNotMappedAsPointer, "resource not mapped as pointer"),
    REZIRAVE2_ERROR(cudaErrorECCUncorrectable, "uncorrectable ECC error encountered"),
    REZIRAVE2_ERROR(cudaErrorUnsupportedLimit, "limit is not supported on this architecture"),
    REZIRAVE2_ERROR(cudaErrorDeviceAlreadyInUse, "exclusive-thread device already in use by a different thread"),
    REZIRAVE2_ERROR(cudaErrorPeerAccessUnsupported, "peer access is not supported between these two devices"),
    REZIRAVE2_ERROR(cudaErrorInvalidPtx, "a PTX JIT compilation failed"),
    REZIRAVE2_ERROR(cudaErrorInvalidGraphicsContext, "invalid OpenGL or DirectX context"),
    REZIRAVE2_ERROR(cudaErrorNvlinkUncorrectable, "uncorrectable NVLink error detected during the execution"),
    REZIRAVE2_ERROR(cudaErrorJitCompilerNotFound, "PTX JIT compiler library not found"),
    REZIRAVE2_ERROR(cudaErrorUnsupportedPtxVersion, "the provided PTX was compiled with an unsupported toolchain."),
    REZIRAVE2_ERROR(cudaErrorJitCompilationDisabled, "PTX JIT compilation was disabled"),
    REZIRAVE2_ERROR(cudaErrorUnsupportedExecAffinity, "the provided execution affinity is not supported"),
    REZIRAVE2_ERROR(cudaErrorUnsupportedDevSideSync,
                    "the provided PTX contains unsupported call to cudaDeviceSynchronize"),
    REZIRAVE2_ERROR(cudaErrorInvalidSource, "device kernel image is invalid"),
    REZIRAVE2_ERROR(cudaErrorFileNotFound, "file not found"),
    REZIRAVE2_ERROR(cudaErrorSharedObjectSymbolNotFound, "shared object symbol not found"),
    REZIRAVE2_ERROR(cudaErrorSharedObjectInitFailed, "shared object initialization failed"),
    REZIRAVE2_ERROR(cudaErrorOperatingSystem, "OS call failed or operation not supported on this OS"),
    REZIRAVE2_ERROR(cudaErrorInvalidResourceHandle, "invalid resource handle"),
    REZIRAVE2_ERROR(cudaErrorIllegalState, "the operation cannot be performed in the present state"),
    REZIRAVE2_ERROR(cudaErrorSymbolNotFound, "named symbol not found"),
    REZIRAVE2_ERROR(cudaErrorNotReady, "device not ready"),
    REZIRAVE2_ERROR(cudaErrorIllegalAddress, "an illegal memory access was encountered"),
    REZIRAVE2_ERROR(cudaErrorLaunchOutOfResources, "too many resources requested for launch"),
    REZIRAVE2_ERROR(cudaErrorLaunchTimeout, "the launch timed out and was terminated"),
    REZIRAVE2_ERROR(cudaErrorLaunchIncompatibleTexturing, "launch uses incompatible texturing mode"),
    REZIRAVE2_ERROR(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled"),
    REZIRAVE2_ERROR(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled"),
    REZIRAVE2_ERROR(cudaErrorSetOnActiveProcess, "cannot set while device is active in this process"),
    REZIRAVE2_ERROR(cudaErrorContextIsDestroyed, "context is destroyed"),
    REZIRAVE2_ERROR(cudaErrorAssert, "device-side assert triggered"),
    REZIRAVE2_ERROR(cudaErrorTooManyPeers, "peer mapping resources exhausted"),
    REZIRAVE2_ERROR(cudaErrorHostMemoryAlreadyRegistered,
                    "part or all of the requested memory range is already mapped"),
    REZIRAVE2_ERROR(cudaErrorHostMemoryNotRegistered, "pointer does not correspond to a registered memory region"),
    REZIRAVE2_ERROR(cudaErrorHardwareStackError, "hardware stack error"),
    REZIRAVE2_ERROR(cudaErrorIllegalInstruction, "an illegal instruction was encountered"),
    REZIRAVE2_ERROR(cudaErrorMisalignedAddress, "misaligned address"),
    REZIRAVE2_ERROR(cudaErrorInvalidAddressSpace, "operation not supported on global/shared address space"),
    REZIRAVE2_ERROR(cudaErrorInvalidPc, "invalid program counter"),
    REZIRAVE2_ERROR(cudaErrorLaunchFailure, "unspecified launch failure"),
    REZIRAVE2_ERROR(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch"),
    REZIRAVE2_ERROR(cudaErrorNotPermitted, "operation not permitted"),
    REZIRAVE2_ERROR(cudaErrorNotSupported, "operation not supported"),
    REZIRAVE2_ERROR(cudaErrorSystemNotReady, "system not yet initialized"),
    REZIRAVE2_ERROR(cudaErrorSystemDriverMismatch, "system has unsupported display driver / cuda driver combination"),
    REZIRAVE2_ERROR(cudaErrorCompatNotSupportedOnDevice, "forward compatibility was attempted on non supported HW"),
    REZIRAVE2_ERROR(cudaErrorMpsConnectionFailed,
                    "MPS client failed to connect to the MPS control daemon or the MPS server"),
    REZIRAVE2_ERROR(cudaErrorMpsRpcFailure,
                    "the remote procedural call between the MPS server and the MPS client failed"),
    REZIRAVE2_ERROR(cudaErrorMpsServerNotReady, "MPS server is not ready to accept new MPS client requests"),
    REZIRAVE2_ERROR(cudaErrorMpsMaxClientsReached,
                    "the hardware resources required to create MPS client have been exhausted"),
    REZIRAVE2_ERROR(cudaErrorMpsMaxConnectionsReached,
                    "the hardware resources required to support device connections have been exhausted"),
    REZIRAVE2_ERROR(cudaErrorMpsClientTerminated, "the MPS client has been terminated by the server"),
    REZIRAVE2_ERROR(cudaErrorCdpNotSupported,
                    "is using CUDA Dynamic Parallelism, but the current configuration, like MPS, does not support it"),
    REZIRAVE2_ERROR(cudaErrorCdpVersionMismatch,
                    "unsupported interaction between different versions of CUDA Dynamic Parallelism"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureUnsupported, "operation not permitted when stream is capturing"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureInvalidated, "operation failed due to a previous error during capture"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureMerge, "operation would result in a merge of separate capture sequences"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureUnmatched, "capture was not ended in the same stream as it began"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureUnjoined, "capturing stream has unjoined work"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureIsolation, "dependency created on uncaptured work in another stream"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureImplicit,
                    "operation would make the legacy stream depend on a capturing blocking stream"),
    REZIRAVE2_ERROR(cudaErrorCapturedEvent, "operation not permitted on an event last recorded in a capturing stream"),
    REZIRAVE2_ERROR(cudaErrorStreamCaptureWrongThread,
                    "attempt to terminate a thread-local capture sequence from another thread"),
    REZIRAVE2_ERROR(cudaErrorTimeout, "wait operation timed out"),
    REZIRAVE2_ERROR(cudaErrorGraphExecUpdateFailure,
                    "the graph update was not performed because it included changes which violated constraints "
                    "specific to instantiated graph update"),
    REZIRAVE2_ERROR(cudaErrorExternalDevice, "an async error has occured in external entity outside of CUDA"),
    REZIRAVE2_ERROR(cudaErrorInvalidClusterSize, "a kernel launch error has occurred due to cluster misconfiguration"),
    REZIRAVE2_ERROR(cudaErrorUnknown, "unknown error"),
};

#undef REZIRAVE2_ERROR

constexpr const char* unrecognized = "unrecognized error code";

const error_text* find_error(cudaError_t error)
{
    for (const error_text& e : error_texts)
        if (e.code == error) return &e;
    return nullptr;
}

}  // namespace

const char* cudaGetErrorName(cudaError_t error)
{
    const error_text* e = find_error(error);
    return e != nullptr ? e->name : unrecognized;
}

const char* cudaGetErrorString(cudaError_t error)
{
    const error_text* e = find_error(error);
    return e != nullptr ? e->text : unrecognized;
}
