// Host threads using the library at the same time: every thread sends arrays,
// reduces and fills buffers and pushes and pulls a ragged array, on its own
// emulated device, and checks its own results. Run under ThreadSanitizer
// (the host-tsan preset) this shows that the library keeps no shared state
// and that the runtime's own state (allocations, current device, last error)
// is safe to use from several threads.
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zozerar::cuarray;
using zozerar::curarray;
namespace hostrt = rezirave2_test::hostrt;

constexpr int kThreads = 8;
constexpr int kDevices = 2;
constexpr int kRounds = 20;

// What one thread found wrong, reported by the main thread: GoogleTest
// assertions are not made from the workers.
class Findings {
public:
    explicit Findings(int thread) : thread_(thread) {}

    template <typename A, typename B>
    void expect_eq(const A& got, const B& want, const char* what, int round)
    {
        if (got == want) return;
        std::ostringstream s;
        s << "thread " << thread_ << ", round " << round << ": " << what << ": got " << got << ", want " << want;
        lines_.push_back(s.str());
    }

    const std::vector<std::string>& lines() const { return lines_; }

private:
    int thread_;
    std::vector<std::string> lines_;
};

// The GPU block of a device header, read back as the kernels see it.
template <typename T>
T* device_block(const cuarray<T>* header)
{
    struct {
        int length;
        T* data;
    } image{0, nullptr};
    if (cudaMemcpy(&image, header, sizeof image, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return nullptr;
    }
    return image.data;
}

// A buffer filled by dbuff_rand_dpr32 from `seed`, copied to the host.
std::vector<float> random_values(int n, int seed, int* seed_after)
{
    std::vector<float> out(static_cast<std::size_t>(n));
    float* buffer = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&buffer), out.size() * sizeof(float)) != cudaSuccess) {
        cudaGetLastError();
        return {};
    }
    zozerar::dbuff_rand_dpr32(buffer, n, &seed, 4, 32);
    if (cudaMemcpy(out.data(), buffer, out.size() * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        out.clear();
    }
    cudaFree(buffer);
    *seed_after = seed;
    return out;
}

struct Reference {
    std::vector<float> random;
    int seed_after = 0;
};

void work(int thread, const Reference& ref, const std::shared_future<void>& start, Findings* f)
{
    const int device = thread % kDevices;
    start.wait();
    f->expect_eq(cudaSetDevice(device), cudaSuccess, "cudaSetDevice", -1);
    int current = -1;
    cudaGetDevice(&current);
    f->expect_eq(current, device, "current device", -1);

    for (int round = 0; round < kRounds; ++round) {
        // Small integers: every sum below is exact in float.
        const int n = 500 + 37 * thread + round;
        cuarray<float> host;
        host.resize(n);
        for (int i = 0; i < n; ++i) host.data[i] = static_cast<float>((i * (thread + 3) + round) % 17 - 8);
        float sum = 0.0f, lo = host.data[0], hi = host.data[0];
        for (int i = 0; i < n; ++i) {
            sum += host.data[i];
            lo = std::min(lo, host.data[i]);
            hi = std::max(hi, host.data[i]);
        }

        cuarray<float>* header = nullptr;
        f->expect_eq(host.device_send(&header), 1, "device_send", round);
        f->expect_eq(hostrt::device_of(header), device, "device of the header", round);
        const float* block = device_block(header);
        f->expect_eq(zozerar::dbuff_sum(block, n), sum, "dbuff_sum", round);
        float got_min = 0.0f, got_max = 0.0f;
        zozerar::dbuff_minmax(block, n, &got_min, &got_max);
        f->expect_eq(got_min, lo, "dbuff_minmax min", round);
        f->expect_eq(got_max, hi, "dbuff_minmax max", round);

        // The same length again: the elements are copied in place.
        for (int i = 0; i < n; ++i) host.data[i] = 2.0f;
        f->expect_eq(host.device_send(&header), 1, "device_send in place", round);
        f->expect_eq(device_block(header), block, "block kept in place", round);
        f->expect_eq(zozerar::dbuff_sum(block, n), 2.0f * static_cast<float>(n), "dbuff_sum after resend", round);

        // Fills over the sent block.
        float* writable = device_block(header);
        zozerar::dbuff_setall(writable, n, -3.0f, 3, 64);
        f->expect_eq(zozerar::dbuff_sum(block, n), -3.0f * static_cast<float>(n), "dbuff_sum after setall", round);
        f->expect_eq(cuarray<float>::device_free(&header), 1, "device_free", round);

        int seed_after = 0;
        const std::vector<float> random =
            random_values(static_cast<int>(ref.random.size()), 1000 + thread, &seed_after);
        f->expect_eq(random == ref.random, true, "dbuff_rand_dpr32 values", round);
        f->expect_eq(seed_after, ref.seed_after, "dbuff_rand_dpr32 seed", round);

        // A ragged array: mirrored, pushed, the host cleared, pulled back.
        curarray<int> ragged;
        const int subs = 3 + thread % 4;
        f->expect_eq(zozerar::curarray_resize(&ragged, subs), 0, "curarray_resize", round);
        for (int i = 0; i < subs; ++i) {
            f->expect_eq(zozerar::curarray_resize_sub(&ragged, i, i + round + 1), 0, "curarray_resize_sub", round);
            for (int j = 0; j < ragged.sublengths[i]; ++j) ragged.hostarrays[i][j] = 100 * thread + 10 * i + j;
        }
        f->expect_eq(zozerar::curarray_device_new(&ragged), 0, "curarray_device_new", round);
        f->expect_eq(ragged.device, device, "curarray device", round);
        f->expect_eq(hostrt::device_of(ragged.devptr), device, "device of the mirror", round);
        // A longer last sub-array, then push: the mirror follows.
        f->expect_eq(zozerar::curarray_resize_sub(&ragged, subs - 1, subs + round + 4), 0, "curarray_resize_sub",
                     round);
        for (int j = 0; j < ragged.sublengths[subs - 1]; ++j) ragged.hostarrays[subs - 1][j] = -j - thread;
        f->expect_eq(zozerar::curarray_push(&ragged), 0, "curarray_push", round);
        std::vector<std::vector<int>> pushed;
        for (int i = 0; i < subs; ++i) {
            pushed.emplace_back(ragged.hostarrays[i], ragged.hostarrays[i] + ragged.sublengths[i]);
            std::fill(ragged.hostarrays[i], ragged.hostarrays[i] + ragged.sublengths[i], 0);
        }
        f->expect_eq(zozerar::curarray_pull(&ragged), 0, "curarray_pull", round);
        for (int i = 0; i < subs; ++i) {
            const std::vector<int> pulled(ragged.hostarrays[i], ragged.hostarrays[i] + ragged.sublengths[i]);
            f->expect_eq(pulled == pushed[static_cast<std::size_t>(i)], true, "pulled sub-array", round);
        }
        f->expect_eq(zozerar::curarray_device_delete(&ragged), 0, "curarray_device_delete", round);
    }
    f->expect_eq(cudaGetLastError(), cudaSuccess, "error left pending", kRounds);
}

TEST(Concurrency, EightThreadsOnTwoDevicesEachGetTheirOwnResults)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    hostrt::set_device_count(kDevices);

    // Each thread's random fill, computed first on this thread alone.
    std::vector<Reference> refs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        refs[t].random = random_values(2000, 1000 + t, &refs[t].seed_after);
        ASSERT_EQ(refs[t].random.size(), 2000u);
    }

    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<Findings> findings;
    for (int t = 0; t < kThreads; ++t) findings.emplace_back(t);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) workers.emplace_back(work, t, std::cref(refs[t]), start, &findings[t]);
    go.set_value();  // all threads start together
    for (std::thread& w : workers) w.join();

    for (const Findings& f : findings)
        for (const std::string& line : f.lines()) ADD_FAILURE() << line;
    EXPECT_EQ(hostrt::live_allocations_on(0), 0u);
    EXPECT_EQ(hostrt::live_allocations_on(1), 0u);
}

// One thread per launch: counts the launches that ran.
__global__ void count_launch_kf(int* count)
{
    if (blockIdx.x == 0 && threadIdx.x == 0) *count += 1;
}

// A launch checks the device count while a test changes it from another
// thread: the check must read it under the runtime's lock.
TEST(Concurrency, LaunchesWhileTheDeviceCountIsSet)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    constexpr int kLaunches = 200;
    hostrt::set_device_count(kDevices);
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<int> ran(kThreads, 0);
    std::vector<cudaError_t> errors(kThreads, cudaSuccess);
    std::vector<std::thread> workers;
    workers.emplace_back([start] {
        start.wait();
        for (int i = 0; i < kLaunches; ++i) hostrt::set_device_count(kDevices);
    });
    for (int t = 1; t < kThreads; ++t) {
        workers.emplace_back([start, t, &ran, &errors] {
            cudaSetDevice(t % kDevices);
            rezirave2_test::DeviceBuffer<int> count(std::vector<int>{0});
            start.wait();
            for (int i = 0; i < kLaunches; ++i) zozerar::launch(count_launch_kf, dim3(1), dim3(1), count.get());
            cudaDeviceSynchronize();
            errors[t] = cudaGetLastError();
            ran[t] = count.to_host()[0];
        });
    }
    go.set_value();
    for (std::thread& w : workers) w.join();
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(errors[t], cudaSuccess) << "thread " << t;
        EXPECT_EQ(ran[t], kLaunches) << "thread " << t;
    }
}

}  // namespace
