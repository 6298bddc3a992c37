// The host runtime's streams and events beyond creation and destruction:
// flags and priorities, queries, waits between streams, host callbacks and
// the default stream's other names. Every operation runs when it is issued
// (see detail/api.hpp), which fixes what each call can answer.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/stream_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"

// The default stream under its two other names: the legacy default stream and
// the calling thread's own. Work runs when it is issued, so the three are one
// queue; every call that takes a stream, and every launch, takes them.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

// Stream creation flags. A non-blocking stream does not wait for the legacy
// default stream; with no queue left waiting, that makes no difference here.
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01

// Event creation flags. Blocking synchronisation changes how a GPU's host
// thread waits, not what it waits for. An interprocess event must also
// disable timing, as on a GPU; no handle for another process is made here.
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04

// Flags of cudaEventRecordWithFlags and cudaStreamWaitEvent. The external
// forms ask for a node of a captured graph; there is no stream capture here,
// and outside one a GPU refuses them, so here too (cudaErrorInvalidValue).
#define cudaEventRecordDefault 0x00
#define cudaEventRecordExternal 0x01
#define cudaEventWaitDefault 0x00
#define cudaEventWaitExternal 0x01

// Any flags but cudaStreamDefault and cudaStreamNonBlocking are
// cudaErrorInvalidValue, as is a null pStream.
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
// Lower numbers are higher priorities. The range is a current GPU's,
// [greatest, least] = [-5, 0]; a priority outside it is clamped into it, as
// a GPU does. The priority orders nothing here: work runs when it is issued.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
// The flags and the (clamped) priority a stream was made with; the default
// stream, under any of its names, has flags 0 and priority 0.
cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags);
cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority);

// cudaSuccess for a live stream, whose work is always done; a kernel fault on
// the device is reported here, as by a synchronising call.
cudaError_t cudaStreamQuery(cudaStream_t stream);

// Makes the stream's later work wait for the event's last record, which has
// always been reached: nothing waits. Stream and event may belong to
// different devices, as on a GPU. Flags other than cudaEventWaitDefault are
// cudaErrorInvalidValue.
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);

// Flags other than the four of cudaEventCreate are cudaErrorInvalidValue, and
// so is cudaEventInterprocess without cudaEventDisableTiming.
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
// cudaSuccess for a live event, recorded or not: its work is always done.
cudaError_t cudaEventQuery(cudaEvent_t event);
// cudaEventRecord with flags: only cudaEventRecordDefault is taken here.
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream = nullptr, unsigned int flags = 0);

// Host functions in stream order. The stream's earlier work is done when they
// are issued, so the function runs at once, on the calling thread, before the
// call returns. A GPU forbids a callback to call the runtime; here every
// runtime call that checks the device (cudaMalloc, cudaMemcpy, cudaStreamQuery,
// ...) refuses with cudaErrorNotPermitted while a callback runs, so such code
// fails here as it would there. A null function is cudaErrorInvalidValue.
//
// cudaStreamAddCallback passes the stream and its status: cudaSuccess, or the
// fault of a kernel queued before it on the device (the callback still runs,
// as on a GPU). Its flags must be 0.
// The calling convention of host functions and callbacks, which CUDA
// programs write in their declarations: the platform's default one.
#define CUDART_CB
typedef void(CUDART_CB* cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);
// cudaLaunchHostFunc's function does not run after a kernel fault, as on a GPU.
typedef void(CUDART_CB* cudaHostFn_t)(void* userData);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
