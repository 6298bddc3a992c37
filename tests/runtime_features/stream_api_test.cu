// Streams and events as CUDA code configures and orders them: flags and
// priorities, queries, waits between streams, the default stream's other
// names, and host functions issued to a stream.
#include "simulator_gaps.hpp"
#include "test_support.hpp"

#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

__global__ void add_one_kf(int* data, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) data[i] += 1;
}

TEST(StreamFlags, TheFlagsAndPriorityAStreamWasMadeWithAreReadBack)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("keeps neither a stream's flags nor its priority");
    LeakCheck leaks;
    int least = 1, greatest = 1;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_LE(greatest, least) << "lower numbers are higher priorities";
    const struct Case {
        unsigned int flags;
        int priority;
        int expected_priority;
    } cases[] = {
        {cudaStreamDefault, least, least},
        {cudaStreamNonBlocking, greatest, greatest},
        {cudaStreamNonBlocking, least + 10, least},    // clamped to the lowest priority
        {cudaStreamDefault, greatest - 10, greatest},  // clamped to the highest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        cudaStream_t stream = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&stream, c.flags, c.priority), cudaSuccess);
        unsigned int flags = 99;
        int priority = 99;
        EXPECT_EQ(cudaStreamGetFlags(stream, &flags), cudaSuccess);
        EXPECT_EQ(cudaStreamGetPriority(stream, &priority), cudaSuccess);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(priority, c.expected_priority);
        EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    }
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    unsigned int flags = 0;
    EXPECT_EQ(cudaStreamGetFlags(stream, &flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaStreamNonBlocking));
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// Work on two streams, ordered by an event: the second stream's kernel sees
// the first's result. The default stream's three names all take work.
TEST(StreamOrder, AStreamWaitsForAnEventOfAnother)
{
    REZIRAVE2_REQUIRE_GPU();
    LeakCheck leaks;
    DeviceBuffer<int> d(std::vector<int>(256, 0));
    cudaStream_t first = nullptr, second = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&first, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&done, cudaEventDisableTiming), cudaSuccess);
    zozerar::launch_on<add_one_kf>(first, dim3(2), dim3(128), d.get(), 256);
    EXPECT_EQ(cudaEventRecord(done, first), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(second, done, 0), cudaSuccess);
    zozerar::launch_on<add_one_kf>(second, dim3(2), dim3(128), d.get(), 256);
    // The simulator's runtime takes the null stream only.
    std::vector<cudaStream_t> default_names{nullptr, cudaStreamLegacy, cudaStreamPerThread};
    if (on_gpusim) default_names.resize(1);
    for (cudaStream_t default_stream : default_names) {
        EXPECT_EQ(cudaStreamWaitEvent(default_stream, done, 0), cudaSuccess);
        zozerar::launch_on<add_one_kf>(default_stream, dim3(2), dim3(128), d.get(), 256);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(default_stream), cudaSuccess);
    }
    EXPECT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(done), cudaSuccess);
    EXPECT_EQ(d.to_host(), std::vector<int>(256, 2 + static_cast<int>(default_names.size())));
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(first), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(second), cudaSuccess);
}

TEST(EventFlags, EachFlagIsTakenAndATimingFreeEventHasNoTime)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("takes every event flag and times every event");
    LeakCheck leaks;
    const struct Case {
        unsigned int flags;
        cudaError_t expected;
    } cases[] = {
        {cudaEventDefault, cudaSuccess},
        {cudaEventBlockingSync, cudaSuccess},
        {cudaEventDisableTiming, cudaSuccess},
        {cudaEventInterprocess | cudaEventDisableTiming, cudaSuccess},
        {cudaEventInterprocess, cudaErrorInvalidValue},  // must disable timing
        {0x40, cudaErrorInvalidValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        cudaEvent_t event = nullptr;
        EXPECT_EQ(cudaEventCreateWithFlags(&event, c.flags), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        if (c.expected != cudaSuccess) continue;
        EXPECT_EQ(cudaEventQuery(event), cudaSuccess) << "an event never recorded stands for no work";
        EXPECT_EQ(cudaEventRecord(event), cudaSuccess);
        EXPECT_EQ(cudaEventSynchronize(event), cudaSuccess);
        EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
        float ms = 42.0f;
        const cudaError_t timed = (c.flags & cudaEventDisableTiming) ? cudaErrorInvalidResourceHandle : cudaSuccess;
        EXPECT_EQ(cudaEventElapsedTime(&ms, event, event), timed);
        EXPECT_EQ(ms, timed == cudaSuccess ? 0.0f : 42.0f);
        cudaGetLastError();
        EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    }
}

struct CallbackLog {
    std::vector<int> seen;  // the first element of the buffer, when each function ran
    const int* pinned = nullptr;
    cudaStream_t stream = nullptr;
    cudaError_t status = static_cast<cudaError_t>(-1);  // not called yet
};

// Declared as CUDA programs declare them, with the runtime's calling
// convention macro.
void CUDART_CB record_callback(cudaStream_t stream, cudaError_t status, void* user)
{
    auto* log = static_cast<CallbackLog*>(user);
    log->stream = stream;
    log->status = status;
    log->seen.push_back(log->pinned[0]);
}

void CUDART_CB host_function(void* user)
{
    auto* log = static_cast<CallbackLog*>(user);
    log->seen.push_back(log->pinned[0]);
}

// A host function runs after the stream's earlier work and before its later
// work: each sees the copy issued just before it.
TEST(HostFunctions, RunInStreamOrder)
{
    REZIRAVE2_REQUIRE_GPU();
    REZIRAVE2_SKIP_ON_GPUSIM("has no cudaStreamAddCallback or cudaLaunchHostFunc");
    LeakCheck leaks;
    int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, sizeof(int)), cudaSuccess);
    pinned[0] = 0;
    DeviceBuffer<int> d(std::vector<int>(1, 10));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    CallbackLog log;
    log.pinned = pinned;
    EXPECT_EQ(cudaMemcpyAsync(pinned, d.get(), sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamAddCallback(stream, record_callback, &log, 0), cudaSuccess);
    zozerar::launch_on<add_one_kf>(stream, dim3(1), dim3(1), d.get(), 1);
    EXPECT_EQ(cudaMemcpyAsync(pinned, d.get(), sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(cudaLaunchHostFunc(stream, host_function, &log), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(log.seen, (std::vector<int>{10, 11}));
    EXPECT_EQ(log.stream, stream);
    EXPECT_EQ(log.status, cudaSuccess);
    EXPECT_EQ(cudaStreamAddCallback(stream, record_callback, &log, 1), cudaErrorInvalidValue) << "flags must be 0";
    cudaGetLastError();
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

}  // namespace
