// The copies the runtime must refuse, as one table that each copy call
// (cudaMemcpy, cudaMemcpyAsync) is run against: every refused copy returns its
// code, leaves it as the last error and changes neither host nor device
// memory. The host runtime's memory tests run it against cudaMemcpy, the
// stream tests against cudaMemcpyAsync.
#pragma once

#include "runtime_test_support.hpp"

#include <cstddef>
#include <vector>

namespace rezirave2_test {

// A copy call under test, in cudaMemcpy's shape (an async copy on the default stream).
struct CopyCall {
    const char* name;
    cudaError_t (*copy)(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
};

inline void expect_refused_copies_copy_nothing(const CopyCall& call)
{
    SCOPED_TRACE(call.name);
    const std::vector<char> device_bytes(16, 'd');
    DeviceBuffer<char> device(device_bytes);
    ASSERT_NE(device.get(), nullptr);
    char* const d = device.get();
    std::vector<char> host(32, 'h');

    struct Case {
        const char* name;
        void* dst;
        const void* src;
        std::size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } cases[] = {
        {"past the end", d + 8, host.data(), 9, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"too long", d, host.data(), 17, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host pointer as device", host.data(), host.data() + 16, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"device to host from host memory", host.data(), host.data() + 16, 4, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"null host side", d, nullptr, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host to host", host.data(), host.data() + 16, 4, cudaMemcpyHostToHost, cudaErrorInvalidMemcpyDirection},
    };
    for (const Case& c : cases) {
        const std::vector<char> snapshot = host;
        EXPECT_EQ(call.copy(c.dst, c.src, c.count, c.kind), c.expected) << c.name;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.name;
        EXPECT_EQ(host, snapshot) << c.name << " copied something";
    }
    EXPECT_EQ(device.to_host(), device_bytes) << "a failed copy changed device memory";
}

}  // namespace rezirave2_test
