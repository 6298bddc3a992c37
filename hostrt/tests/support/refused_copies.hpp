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

inline void expect_refused_copies_copy_nothing(const CopyCall& call)
{
    SCOPED_TRACE(call.name);
    const std::vector<char> device_bytes(16, 'd');
    const std::vector<char> other_device_bytes(16, 'e');
    DeviceBuffer<char> device(device_bytes);
    DeviceBuffer<char> other_device(other_device_bytes);
    ASSERT_NE(device.get(), nullptr);
    ASSERT_NE(other_device.get(), nullptr);
    char* const d = device.get();
    char* const e = other_device.get();
    std::vector<char> host(32, 'h');
    char* const h = host.data();
    const auto outside_the_kinds = static_cast<cudaMemcpyKind>(7);

    struct Case {
        const char* name;
        void* dst;
        const void* src;
        std::size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } cases[] = {
        // A device side outside one live allocation.
        {"past the end", d + 8, h, 9, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"too long", d, h, 17, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"default past the end", d + 8, h, 9, cudaMemcpyDefault, cudaErrorInvalidValue},
        // Pointers that contradict the kind.
        {"host pointer as device", h, h + 16, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host to device from device memory", d, e, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"device to host from host memory", h, h + 16, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"device to host into device memory", e, d, 4, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"host to host into device memory", d, h, 4, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {"host to host from device memory", h, d, 4, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        // Past a block's 16 bytes, in the 256 it is rounded up to: device
        // memory that no copy may reach.
        {"host to host from a block's rounding", h, d + 16, 4, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        // Null is no host memory either.
        {"null host side", d, nullptr, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"host to host from null", h, nullptr, 4, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {"host to host into null", nullptr, h, 4, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {"default from null", h, nullptr, 4, cudaMemcpyDefault, cudaErrorInvalidValue},
        {"default into null", nullptr, d, 4, cudaMemcpyDefault, cudaErrorInvalidValue},
        {"a kind outside cudaMemcpyKind", h, h + 16, 4, outside_the_kinds, cudaErrorInvalidMemcpyDirection},
    };
    for (const Case& c : cases) {
        const std::vector<char> snapshot = host;
        EXPECT_EQ(call.copy(c.dst, c.src, c.count, c.kind), c.expected) << c.name;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.name;
        EXPECT_EQ(host, snapshot) << c.name << " copied something";
        EXPECT_EQ(device.to_host(), device_bytes) << c.name << " changed device memory";
        EXPECT_EQ(other_device.to_host(), other_device_bytes) << c.name << " changed device memory";
    }
}

}  // namespace rezirave2_test
