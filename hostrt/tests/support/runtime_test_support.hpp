// Test helpers that need only the CUDA runtime (the host runtime or the real
// one): the host runtime's controls under one name on both backends, GPU
// availability, leak checks and device buffers. The host runtime's own tests
// use them, and so do the library's (through tests/test_support.hpp).
#pragma once

#if defined(REZIRAVE2_TEST_HOST_BACKEND)
#include <rezirave2/hostrt/test_controls.hpp>
#else
#include <cuda_runtime.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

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
inline std::size_t live_host_registrations() { return 0; }
inline int device_of(const void*) { return -1; }
inline void set_host_twins_enabled(bool) {}
inline bool host_twins_enabled() { return false; }
enum class thread_order { forward, reverse, shuffled };
inline void set_thread_order(thread_order, unsigned long long = 0) {}
inline thread_order current_thread_order() { return thread_order::forward; }
inline void set_spin_timeout(std::chrono::milliseconds) {}
inline void set_watchdog_timeout(std::chrono::milliseconds) {}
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

// Fails the test if device allocations, pinned host blocks, host
// registrations, streams or events outlive the scope (host backend only), and starts the scope on a fresh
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
        registrations_ = hostrt::live_host_registrations();
    }
    ~LeakCheck()
    {
        hostrt::clear_faults();
        EXPECT_EQ(hostrt::live_allocations(), start_) << "device allocations leaked";
        EXPECT_EQ(hostrt::live_pinned_allocations(), pinned_) << "pinned host blocks leaked";
        EXPECT_EQ(hostrt::live_streams(), streams_) << "streams leaked";
        EXPECT_EQ(hostrt::live_events(), events_) << "events leaked";
        EXPECT_EQ(hostrt::live_host_registrations(), registrations_) << "host registrations leaked";
        hostrt::reset();
    }
    LeakCheck(const LeakCheck&) = delete;
    LeakCheck& operator=(const LeakCheck&) = delete;

private:
    std::size_t start_ = 0, pinned_ = 0, streams_ = 0, events_ = 0, registrations_ = 0;
};

// A copy call under test, in cudaMemcpy's shape: cudaMemcpy itself, or
// cudaMemcpyAsync on the default stream. The tables of accepted and refused
// copies are run against each.
struct CopyCall {
    const char* name;
    cudaError_t (*copy)(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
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

}  // namespace rezirave2_test
