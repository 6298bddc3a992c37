// Shared helpers of the unit tests: GPU availability, captured output,
// device buffers, leak checks, and running a functor inside a kernel.
#pragma once

#include "rezirave2.hpp"
#include "tovcuarray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
#include "tovcu_hostruntime.hpp"
#endif

namespace rezirave2_test {

// The host stand-in's controls, under one name on both backends. On the CUDA
// backend they do nothing: tests that rely on them start with
// REZIRAVE2_REQUIRE_HOST_BACKEND(), so the stubs only keep them compiling.
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
namespace hostrt = zozerar::hostrt;
#else
namespace hostrt {
inline void fail_malloc(int, cudaError_t = cudaErrorMemoryAllocation) {}
inline void fail_memcpy(int, cudaError_t = cudaErrorInvalidValue) {}
inline void fail_launch(int, cudaError_t = cudaErrorLaunchFailure) {}
inline void clear_faults() {}
inline void set_device_count(int) {}
inline void set_device_memory_limit(int, std::size_t) {}
inline void clear_device_memory_limits() {}
inline std::size_t live_allocations() { return 0; }
inline std::size_t live_bytes() { return 0; }
inline std::size_t live_allocations_on(int) { return 0; }
inline std::size_t live_pinned_allocations() { return 0; }
inline std::size_t live_streams() { return 0; }
inline std::size_t live_events() { return 0; }
inline int device_of(const void*) { return -1; }
inline void set_host_twins_enabled(bool) {}
inline bool host_twins_enabled() { return false; }
enum class thread_order { forward, reverse, shuffled };
inline void set_thread_order(thread_order, unsigned long long = 0) {}
inline thread_order current_thread_order() { return thread_order::forward; }
inline void reset() {}
}  // namespace hostrt
#endif

// True when kernels can run: always on the host backend, on the CUDA backend
// only with a working device. Leaves no error pending.
inline bool gpu_available()
{
    int count = 0;
    const cudaError_t err = cudaGetDeviceCount(&count);
    cudaGetLastError();
    return err == cudaSuccess && count > 0;
}

inline constexpr bool host_backend()
{
#if defined(REZIRAVE2_TEST_HOST_BACKEND)
    return true;
#else
    return false;
#endif
}

// Skips the test where no GPU can run kernels.
#define REZIRAVE2_REQUIRE_GPU()                                                                                        \
    do {                                                                                                               \
        if (!::rezirave2_test::gpu_available()) GTEST_SKIP() << "needs a CUDA device; none is present";                \
    } while (0)

// Skips the test unless it runs on the host backend's stand-in (fault injection,
// allocation counts, emulated devices).
#define REZIRAVE2_REQUIRE_HOST_BACKEND()                                                                               \
    do {                                                                                                               \
        if (!::rezirave2_test::host_backend()) GTEST_SKIP() << "needs the host backend's runtime controls";            \
    } while (0)

// Skips the test where a GPU is present: it checks the no-GPU path.
#define REZIRAVE2_REQUIRE_NO_GPU()                                                                                     \
    do {                                                                                                               \
        if (::rezirave2_test::gpu_available()) GTEST_SKIP() << "checks the path taken without a GPU";                  \
    } while (0)

// What `body` printed on standard output.
inline std::string capture_stdout(const std::function<void()>& body)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Splits captured output into lines (the final newline ends the last line).
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// Fails the test if device allocations, pinned host blocks, streams or events
// outlive the scope (host backend only), and starts the scope on a fresh
// emulated machine.
class LeakCheck {
public:
    LeakCheck()
    {
        hostrt::reset();
        start_ = hostrt::live_allocations();
        pinned_ = hostrt::live_pinned_allocations();
        streams_ = hostrt::live_streams();
        events_ = hostrt::live_events();
    }
    ~LeakCheck()
    {
        hostrt::clear_faults();
        EXPECT_EQ(hostrt::live_allocations(), start_) << "device allocations leaked";
        EXPECT_EQ(hostrt::live_pinned_allocations(), pinned_) << "pinned host blocks leaked";
        EXPECT_EQ(hostrt::live_streams(), streams_) << "streams leaked";
        EXPECT_EQ(hostrt::live_events(), events_) << "events leaked";
        hostrt::reset();
    }
    LeakCheck(const LeakCheck&) = delete;
    LeakCheck& operator=(const LeakCheck&) = delete;

private:
    std::size_t start_ = 0, pinned_ = 0, streams_ = 0, events_ = 0;
};

// A GPU copy of a host vector, released on scope exit.
template <typename T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(const std::vector<T>& host) : n_(host.size())
    {
        if (n_ == 0) return;
        if (cudaMalloc(reinterpret_cast<void**>(&ptr_), n_ * sizeof(T)) != cudaSuccess) {
            ptr_ = nullptr;
            cudaGetLastError();
            ADD_FAILURE() << "cudaMalloc failed";
            return;
        }
        if (cudaMemcpy(ptr_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice) != cudaSuccess) {
            cudaGetLastError();
            ADD_FAILURE() << "cudaMemcpy to the device failed";
        }
    }
    explicit DeviceBuffer(std::size_t n) : DeviceBuffer(std::vector<T>(n)) {}
    ~DeviceBuffer() { cudaFree(ptr_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    T* get() const { return ptr_; }
    int size() const { return static_cast<int>(n_); }

    std::vector<T> to_host() const
    {
        std::vector<T> out(n_);
        if (n_ > 0 && cudaMemcpy(out.data(), ptr_, n_ * sizeof(T), cudaMemcpyDeviceToHost) != cudaSuccess) {
            cudaGetLastError();
            ADD_FAILURE() << "cudaMemcpy to the host failed";
        }
        return out;
    }

private:
    T* ptr_ = nullptr;
    std::size_t n_ = 0;
};

// A host cuarray holding a copy of `values` (empty for an empty vector).
template <typename T>
zozerar::cuarray<T> make_cuarray(const std::vector<T>& values)
{
    zozerar::cuarray<T> a;
    a.resize(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), a.data);
    return a;
}

// out[i] = f(in[i]) for every i, one GPU thread per element (grid-stride).
template <typename F, typename In, typename Out>
__global__ void apply_kf(F f, const In* in, Out* out, int n)
{
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long j = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; j < n; j += stride)
        out[j] = f(in[j]);
}

// Evaluates the functor `f` (whose call operator is __host__ __device__) on
// every input inside a kernel and returns the results, for comparison with
// f evaluated on the host.
template <typename Out, typename In, typename F>
std::vector<Out> run_on_device(F f, const std::vector<In>& inputs)
{
    DeviceBuffer<In> in(inputs);
    DeviceBuffer<Out> out(inputs.size());
    if (!inputs.empty()) {
        zozerar::launch(apply_kf<F, In, Out>, dim3(4), dim3(64), f, static_cast<const In*>(in.get()), out.get(),
                        static_cast<int>(inputs.size()));
        cudaDeviceSynchronize();
        const cudaError_t err = cudaGetLastError();
        EXPECT_EQ(err, cudaSuccess) << cudaGetErrorString(err);
    }
    return out.to_host();
}

// Host results of f on every input.
template <typename Out, typename In, typename F>
std::vector<Out> run_on_host(F f, const std::vector<In>& inputs)
{
    std::vector<Out> out;
    out.reserve(inputs.size());
    for (const In& x : inputs) out.push_back(f(x));
    return out;
}

// Identical floating-point values: the same bits (so +0 and -0 differ), or
// both NaN whatever their payloads.
template <typename T>
bool identical(T a, T b)
{
    if (a != a || b != b) return a != a && b != b;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Distance in units in the last place between two finite floats or doubles
// of the same sign (0 when bit-identical).
template <typename T>
long long ulp_distance(T a, T b);

template <>
inline long long ulp_distance<double>(double a, double b)
{
    long long ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    // Sign-magnitude to a monotonic integer line; the magnitudes fit in 63 bits.
    const long long la = ia < 0 ? -(ia & 0x7fffffffffffffffLL) : ia;
    const long long lb = ib < 0 ? -(ib & 0x7fffffffffffffffLL) : ib;
    return la > lb ? la - lb : lb - la;
}

template <>
inline long long ulp_distance<float>(float a, float b)
{
    int ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    long long la = ia < 0 ? -static_cast<long long>(ia & 0x7fffffff) : ia;
    long long lb = ib < 0 ? -static_cast<long long>(ib & 0x7fffffff) : ib;
    return la > lb ? la - lb : lb - la;
}

// For its lifetime, makes a fresh temporary directory the working directory (with or without a
// test_scripts folder), so the self-test's 200 MB file never lands in, or
// replaces one in, the source tree. Restores the directory and removes it.
class ScratchDir {
public:
    explicit ScratchDir(bool with_test_scripts)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rezirave2-selftest-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary directory";
            return;
        }
        dir_ = pattern;
        if (with_test_scripts) std::filesystem::create_directory(dir_ / "test_scripts");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~ScratchDir()
    {
        if (dir_.empty()) return;
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path file() const { return dir_ / "test_scripts" / "test_dbuff_rand_dpr32.bin"; }

private:
    std::filesystem::path dir_, previous_;
};

}  // namespace rezirave2_test
