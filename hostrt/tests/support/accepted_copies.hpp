// The copies the runtime must do, as one table that each copy call
// (cudaMemcpy, cudaMemcpyAsync) is run against: every kind between the kinds
// of memory it names (host memory, pinned blocks, device memory), and
// cudaMemcpyDefault between any two, each moving exactly its bytes and
// touching nothing else.
#pragma once

#include "runtime_test_support.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

namespace rezirave2_test {

// Where one side of a copy lives.
enum class Memory { host, pinned, device };

inline const char* memory_name(Memory memory)
{
    switch (memory) {
    case Memory::host: return "host";
    case Memory::pinned: return "pinned";
    case Memory::device: return "device";
    }
    return "?";
}

inline const char* kind_name(cudaMemcpyKind kind)
{
    switch (kind) {
    case cudaMemcpyHostToHost: return "cudaMemcpyHostToHost";
    case cudaMemcpyHostToDevice: return "cudaMemcpyHostToDevice";
    case cudaMemcpyDeviceToHost: return "cudaMemcpyDeviceToHost";
    case cudaMemcpyDeviceToDevice: return "cudaMemcpyDeviceToDevice";
    case cudaMemcpyDefault: return "cudaMemcpyDefault";
    }
    return "?";
}

// A block of one kind of memory holding `bytes` (null if it could not be
// had), freed on scope exit. It is filled and read back with the kinds that
// memory always takes, never cudaMemcpyDefault.
class CopyBlock {
public:
    CopyBlock(Memory memory, const std::vector<char>& bytes) : memory_(memory), size_(bytes.size())
    {
        switch (memory) {
        case Memory::host:
            host_ = bytes;
            p_ = host_.data();
            break;
        case Memory::pinned:
            if (cudaMallocHost(&p_, size_) == cudaSuccess) std::memcpy(p_, bytes.data(), size_);
            break;
        case Memory::device:
            if (cudaMalloc(&p_, size_) == cudaSuccess) cudaMemcpy(p_, bytes.data(), size_, cudaMemcpyHostToDevice);
            break;
        }
    }
    ~CopyBlock()
    {
        if (memory_ == Memory::pinned) cudaFreeHost(p_);
        if (memory_ == Memory::device) cudaFree(p_);
    }
    CopyBlock(const CopyBlock&) = delete;
    CopyBlock& operator=(const CopyBlock&) = delete;

    char* get() const { return p_; }

    std::vector<char> bytes() const
    {
        std::vector<char> out(size_);
        if (memory_ == Memory::device) {
            cudaMemcpy(out.data(), p_, size_, cudaMemcpyDeviceToHost);
        } else {
            std::memcpy(out.data(), p_, size_);
        }
        return out;
    }

private:
    Memory memory_;
    std::size_t size_;
    std::vector<char> host_;
    char* p_ = nullptr;
};

inline void expect_accepted_copies_move_their_bytes(const CopyCall& call)
{
    SCOPED_TRACE(call.name);
    const Memory host = Memory::host, pinned = Memory::pinned, device = Memory::device;
    struct Case {
        cudaMemcpyKind kind;
        Memory dst;
        Memory src;
    };
    // Each named kind between the memories it names; cudaMemcpyDefault between any two.
    std::vector<Case> cases = {
        {cudaMemcpyHostToHost, host, host},         {cudaMemcpyHostToHost, host, pinned},
        {cudaMemcpyHostToHost, pinned, host},       {cudaMemcpyHostToHost, pinned, pinned},
        {cudaMemcpyHostToDevice, device, host},     {cudaMemcpyHostToDevice, device, pinned},
        {cudaMemcpyDeviceToHost, host, device},     {cudaMemcpyDeviceToHost, pinned, device},
        {cudaMemcpyDeviceToDevice, device, device},
    };
    for (const Memory dst : {host, pinned, device}) {
        for (const Memory src : {host, pinned, device}) cases.push_back({cudaMemcpyDefault, dst, src});
    }
    // 8 bytes from offset 4 of the source land at offset 12 of the destination.
    const std::size_t size = 32, from = 4, to = 12, count = 8;
    std::vector<char> source_bytes(size);
    for (std::size_t i = 0; i < size; ++i) source_bytes[i] = static_cast<char>('A' + i);
    std::vector<char> expected(size, '.');
    std::memcpy(expected.data() + to, source_bytes.data() + from, count);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kind_name(c.kind) << " from " << memory_name(c.src) << " to "
                                        << memory_name(c.dst));
        const CopyBlock src(c.src, source_bytes);
        const CopyBlock dst(c.dst, std::vector<char>(size, '.'));
        ASSERT_NE(src.get(), nullptr);
        ASSERT_NE(dst.get(), nullptr);
        EXPECT_EQ(call.copy(dst.get() + to, src.get() + from, count, c.kind), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(dst.bytes(), expected);
        EXPECT_EQ(src.bytes(), source_bytes) << "the source changed";
    }
}

}  // namespace rezirave2_test
