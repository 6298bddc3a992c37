// The host runtime's streams and events beyond creation: the errors of bad
// flags and handles, the default stream's other names, and host functions:
// when they run, what status they get, and the runtime calls they may not make.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <vector>

namespace {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

__global__ void add_one_kf(int* data) { data[threadIdx.x] += 1; }

TEST(HostStreams, BadFlagsAndHandlesAreRefused)
{
    LeakCheck leaks;
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    const auto not_an_event = reinterpret_cast<cudaEvent_t>(&leaks);
    unsigned int flags = 0;
    int priority = 0;
    cudaStream_t refused = nullptr;
    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } cases[] = {
        {"create with flag 2", cudaStreamCreateWithFlags(&refused, 2), cudaErrorInvalidValue},
        {"create with priority and flag 4", cudaStreamCreateWithPriority(&refused, 4, 0), cudaErrorInvalidValue},
        {"create into null", cudaStreamCreateWithFlags(nullptr, 0), cudaErrorInvalidValue},
        {"flags into null", cudaStreamGetFlags(stream, nullptr), cudaErrorInvalidValue},
        {"priority into null", cudaStreamGetPriority(stream, nullptr), cudaErrorInvalidValue},
        {"flags of a destroyed stream", cudaStreamGetFlags(gone, &flags), cudaErrorInvalidResourceHandle},
        {"priority of a destroyed stream", cudaStreamGetPriority(gone, &priority), cudaErrorInvalidResourceHandle},
        {"query of a destroyed stream", cudaStreamQuery(gone), cudaErrorInvalidResourceHandle},
        {"wait on a destroyed stream", cudaStreamWaitEvent(gone, event, 0), cudaErrorInvalidResourceHandle},
        {"wait for no event", cudaStreamWaitEvent(stream, not_an_event, 0), cudaErrorInvalidResourceHandle},
        {"wait with the external flag", cudaStreamWaitEvent(stream, event, cudaEventWaitExternal),
         cudaErrorInvalidValue},
        {"event query of no event", cudaEventQuery(not_an_event), cudaErrorInvalidResourceHandle},
        {"record with the external flag", cudaEventRecordWithFlags(event, stream, cudaEventRecordExternal),
         cudaErrorInvalidValue},
        {"record with flags on a destroyed stream", cudaEventRecordWithFlags(event, gone, 0),
         cudaErrorInvalidResourceHandle},
        {"event into null", cudaEventCreateWithFlags(nullptr, 0), cudaErrorInvalidValue},
        {"destroy the legacy stream", cudaStreamDestroy(cudaStreamLegacy), cudaErrorInvalidResourceHandle},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(refused, nullptr) << "a refused creation handed out a stream";
    cudaGetLastError();
    EXPECT_EQ(hostrt::live_streams(), 1u);
    EXPECT_EQ(hostrt::live_events(), 1u);
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The legacy and per-thread default streams are the default stream to every
// call that takes a stream, and to launches.
TEST(HostStreams, TheDefaultStreamsOtherNamesAreTakenEverywhere)
{
    LeakCheck leaks;
    DeviceBuffer<int> d(std::vector<int>(4, 0));
    std::vector<int> host(4, 3);
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    for (cudaStream_t name : {cudaStreamLegacy, cudaStreamPerThread}) {
        unsigned int flags = 9;
        int priority = 9;
        EXPECT_EQ(cudaStreamGetFlags(name, &flags), cudaSuccess);
        EXPECT_EQ(cudaStreamGetPriority(name, &priority), cudaSuccess);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(priority, 0);
        EXPECT_EQ(cudaStreamQuery(name), cudaSuccess);
        EXPECT_EQ(cudaMemcpyAsync(d.get(), host.data(), 16, cudaMemcpyHostToDevice, name), cudaSuccess);
        zozerar::launch_on<add_one_kf>(name, dim3(1), dim3(4), d.get());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaEventRecord(event, name), cudaSuccess);
        EXPECT_EQ(cudaStreamWaitEvent(name, event, 0), cudaSuccess);
        EXPECT_EQ(cudaMemsetAsync(d.get(), 0, 4, name), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(name), cudaSuccess);
        EXPECT_EQ(d.to_host(), (std::vector<int>{0, 4, 4, 4}));
    }
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

struct CallbackProbe {
    int calls = 0;
    cudaError_t status = cudaSuccess;
    cudaError_t malloc_inside = cudaSuccess;
    cudaError_t query_inside = cudaSuccess;
    cudaError_t launch_inside = cudaSuccess;
    int* device = nullptr;
};

void probing_callback(cudaStream_t stream, cudaError_t status, void* user)
{
    auto* probe = static_cast<CallbackProbe*>(user);
    ++probe->calls;
    probe->status = status;
    void* p = nullptr;
    probe->malloc_inside = cudaMalloc(&p, 8);
    probe->query_inside = cudaStreamQuery(stream);
    if (probe->device != nullptr) {
        zozerar::launch<add_one_kf>(dim3(1), dim3(1), probe->device);
        probe->launch_inside = cudaGetLastError();
    }
}

void counting_host_function(void* user) { ++static_cast<CallbackProbe*>(user)->calls; }

// A host function runs before its call returns; the runtime refuses to be
// called from it, as a GPU's does, and answers normally once it has returned.
TEST(HostFunctions, RunAtOnceAndMayNotCallTheRuntime)
{
    LeakCheck leaks;
    DeviceBuffer<int> d(std::vector<int>(1, 0));
    CallbackProbe probe;
    probe.device = d.get();
    EXPECT_EQ(cudaStreamAddCallback(nullptr, probing_callback, &probe, 0), cudaSuccess);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.status, cudaSuccess);
    EXPECT_EQ(probe.malloc_inside, cudaErrorNotPermitted);
    EXPECT_EQ(probe.query_inside, cudaErrorNotPermitted);
    EXPECT_EQ(probe.launch_inside, cudaErrorNotPermitted);
    EXPECT_EQ(d.to_host(), std::vector<int>(1, 0)) << "a launch from a callback ran";
    EXPECT_EQ(hostrt::live_allocations(), 1u) << "a cudaMalloc from a callback allocated";
    EXPECT_STREQ(cudaGetErrorString(cudaErrorNotPermitted), "operation not permitted");
    cudaGetLastError();
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess) << "the refusal outlived the callback";

    const struct Case {
        const char* name;
        cudaError_t got;
        cudaError_t expected;
    } refused[] = {
        {"callback flags 1", cudaStreamAddCallback(nullptr, probing_callback, &probe, 1), cudaErrorInvalidValue},
        {"null callback", cudaStreamAddCallback(nullptr, nullptr, &probe, 0), cudaErrorInvalidValue},
        {"null host function", cudaLaunchHostFunc(nullptr, nullptr, &probe), cudaErrorInvalidValue},
        {"callback on no stream",
         cudaStreamAddCallback(reinterpret_cast<cudaStream_t>(&probe), probing_callback, &probe, 0),
         cudaErrorInvalidResourceHandle},
        {"host function on no stream",
         cudaLaunchHostFunc(reinterpret_cast<cudaStream_t>(&probe), counting_host_function, &probe),
         cudaErrorInvalidResourceHandle},
    };
    for (const Case& c : refused) EXPECT_EQ(c.got, c.expected) << c.name;
    EXPECT_EQ(probe.calls, 1) << "a refused host function ran";
    cudaGetLastError();
}

// Behind a faulted kernel, a callback still runs and gets the fault; a host
// function does not run, as on a GPU. Once the fault is sticky the calls
// themselves report it.
TEST(HostFunctions, AfterAKernelFaultCallbacksGetTheFaultAndHostFunctionsDoNotRun)
{
    LeakCheck leaks;
    DeviceBuffer<int> d(std::vector<int>(1, 0));
    hostrt::fail_launch(1, cudaErrorIllegalAddress);
    zozerar::launch<add_one_kf>(dim3(1), dim3(1), d.get());
    CallbackProbe probe;
    EXPECT_EQ(cudaStreamAddCallback(nullptr, probing_callback, &probe, 0), cudaSuccess);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.status, cudaErrorIllegalAddress);
    CallbackProbe untouched;
    EXPECT_EQ(cudaLaunchHostFunc(nullptr, counting_host_function, &untouched), cudaSuccess);
    EXPECT_EQ(untouched.calls, 0);
    EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorIllegalAddress) << "a query reports the fault";
    EXPECT_EQ(cudaLaunchHostFunc(nullptr, counting_host_function, &untouched), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

}  // namespace
