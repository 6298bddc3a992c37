// Host functions issued to a stream (cudaStreamAddCallback,
// cudaLaunchHostFunc). The stream's earlier work is done when one is issued,
// so it runs at once on the calling thread, outside the machine's lock, with
// the runtime refusing to be called from it as a GPU's does.
#include "machine.hpp"

using namespace zozerar::hostrt_detail;

namespace {

// Checks the stream, then hands `run` the status a callback receives: success,
// or the fault of a kernel queued before it. Returns the call's own result.
template <typename Run>
cudaError_t issue_host_function(cudaStream_t stream, bool null_function, Run run)
{
    cudaError_t status = cudaSuccess;
    {
        machine_state& m = machine();
        std::lock_guard<std::mutex> guard(m.lock);
        if (const cudaError_t e = context_error(m, false)) return record(e);
        if (!known_stream(m, stream)) return record(cudaErrorInvalidResourceHandle);
        if (null_function) return record(cudaErrorInvalidValue);
        if (const device_context* c = current_context(m)) status = c->pending;
    }
    struct inside_callback {
        inside_callback() { in_host_callback = true; }
        ~inside_callback() { in_host_callback = false; }
    } inside;
    run(status);
    return cudaSuccess;
}

}  // namespace

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags)
{
    if (flags != 0) return record(cudaErrorInvalidValue);
    return issue_host_function(stream, callback == nullptr,
                               [&](cudaError_t status) { callback(stream, status, userData); });
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData)
{
    return issue_host_function(stream, fn == nullptr, [&](cudaError_t status) {
        if (status == cudaSuccess) fn(userData);
    });
}
