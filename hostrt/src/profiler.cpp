// cudaProfilerStart and cudaProfilerStop (detail/profiler_api.hpp).
#include "machine.hpp"

using namespace zozerar::hostrt_detail;

namespace {

cudaError_t no_profiler()
{
    machine_state& m = machine();
    std::lock_guard<std::mutex> guard(m.lock);
    return record(context_error(m, false));
}

}  // namespace

cudaError_t cudaProfilerStart() { return no_profiler(); }

cudaError_t cudaProfilerStop() { return no_profiler(); }
