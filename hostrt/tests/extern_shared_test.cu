// extern __shared__ arrays as the host backend's source step rewrites them:
// REZIRAVE2_EXTERN_SHARED in a function and REZIRAVE2_EXTERN_SHARED_NAMESPACE
// at namespace scope, both the current block's dynamic shared memory. Arrays
// of several types alias the same bytes, as on a GPU, and each block of a
// grid has its own.
#include <rezirave2/hostrt/test_controls.hpp>
#include "support/runtime_test_support.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;

template <typename A, typename B>
struct pair_of {
    A first;
    B second;
};

REZIRAVE2_EXTERN_SHARED_NAMESPACE((float), namespace_floats);
REZIRAVE2_EXTERN_SHARED_NAMESPACE((unsigned char), namespace_bytes);
REZIRAVE2_EXTERN_SHARED_NAMESPACE((pair_of<int, float>), namespace_pairs);

// Each thread writes its word as bytes and reads it back as an int, through
// a volatile and a const view too; the block's sum after a barrier shows that
// every thread saw the block's bytes. out[block] = sum of (block * 1000 + t).
__global__ void aliasing_kf(int* out, int* misaligned)
{
    REZIRAVE2_EXTERN_SHARED((unsigned char), bytes);
    REZIRAVE2_EXTERN_SHARED((int), words);
    REZIRAVE2_EXTERN_SHARED((volatile int), volatile_words);
    REZIRAVE2_EXTERN_SHARED((const int), const_words);
    REZIRAVE2_EXTERN_SHARED((pair_of<short, char>), pairs);
    const int mine = static_cast<int>(blockIdx.x * 1000 + threadIdx.x);
    std::memcpy(bytes + sizeof(int) * threadIdx.x, &mine, sizeof mine);
    if (reinterpret_cast<std::uintptr_t>(words) % 128 != 0 || static_cast<void*>(pairs) != words) *misaligned = 1;
    __syncthreads();
    if (volatile_words[threadIdx.x] != mine || reinterpret_cast<const int*>(bytes)[threadIdx.x] != mine)
        *misaligned = 1;
    if (threadIdx.x == 0) {
        int sum = 0;
        for (unsigned t = 0; t < blockDim.x; ++t) sum += const_words[t];
        out[blockIdx.x] = sum;
    }
}

TEST(ExternShared, BlockScopeArraysOfSeveralTypesAliasEachBlocksBytes)
{
    LeakCheck leaks;
    constexpr unsigned blocks = 64, threads = 96;
    DeviceBuffer<int> out(blocks);
    DeviceBuffer<int> bad(1);
    REZIRAVE2_CHEVRON((aliasing_kf), (blocks, threads, threads * sizeof(int)))(out.get(), bad.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> expected(blocks);
    for (unsigned b = 0; b < blocks; ++b)
        expected[b] = static_cast<int>(b * 1000 * threads + threads * (threads - 1) / 2);
    EXPECT_EQ(out.to_host(), expected);
    EXPECT_EQ(bad.to_host()[0], 0);
}

// A tree reduction over the block with `extern __shared__ T partial[]` in a
// template kernel, one instance per element type.
template <typename T>
__device__ void reduce_into(T* partial, T* out)
{
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) partial[threadIdx.x] += partial[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) out[blockIdx.x] = partial[0];
}

template <typename T>
__global__ void reduce_kf(T* out)
{
    REZIRAVE2_EXTERN_SHARED((T), partial);
    partial[threadIdx.x] = static_cast<T>(threadIdx.x + blockIdx.x);
    __syncthreads();
    reduce_into(partial, out);
}

template <typename T>
void expect_block_sums()
{
    constexpr unsigned blocks = 8, threads = 256;
    DeviceBuffer<T> out(blocks);
    REZIRAVE2_CHEVRON((reduce_kf<T>), (blocks, threads, threads * sizeof(T)))(out.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<T> expected(blocks);
    for (unsigned b = 0; b < blocks; ++b) expected[b] = static_cast<T>(threads * (threads - 1) / 2 + threads * b);
    EXPECT_EQ(out.to_host(), expected);
}

TEST(ExternShared, TemplateKernelsDeclareArraysOfTheirType)
{
    LeakCheck leaks;
    expect_block_sums<int>();
    expect_block_sums<double>();
    expect_block_sums<std::uint8_t>();
}

void add_one(float* p) { *p += 1.0f; }

// The namespace-scope arrays in every idiom they support: indexing,
// dereference, pointer arithmetic, a float* argument, C-style and static
// casts to other pointer types, a pair type whose name has a comma.
__global__ void namespace_scope_kf(float* out, int* bad)
{
    const unsigned t = threadIdx.x;
    namespace_floats[t] = static_cast<float>(blockIdx.x * 100 + t);
    add_one(namespace_floats + t);
    __syncthreads();
    if (t == 0) {
        float* floats = namespace_floats;
        const float* const_floats = namespace_floats;
        if (static_cast<void*>(floats) != (void*)namespace_bytes || const_floats != floats) *bad = 1;
        if ((char*)namespace_floats != static_cast<char*>(static_cast<void*>(floats))) *bad = 1;
        if (static_cast<int*>(namespace_floats) != (int*)floats || &namespace_pairs[0] != (void*)floats) *bad = 1;
        if (reinterpret_cast<std::uintptr_t>(+namespace_bytes) % 128 != 0) *bad = 1;
        float sum = 0;
        for (unsigned i = 0; i < blockDim.x; ++i) sum += namespace_floats[i];
        out[blockIdx.x] = sum + *namespace_floats - floats[0];
        namespace_pairs[1].first = 5;  // over the floats of threads 2 and 3, after they were read
        if (namespace_pairs[1].first != 5) *bad = 1;
    }
}

TEST(ExternShared, NamespaceScopeArraysReadTheRunningBlocksBytes)
{
    LeakCheck leaks;
    constexpr unsigned blocks = 32, threads = 64;
    DeviceBuffer<float> out(blocks);
    DeviceBuffer<int> bad(1);
    REZIRAVE2_CHEVRON((namespace_scope_kf), (blocks, threads, threads * sizeof(float)))(out.get(), bad.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> expected(blocks);
    for (unsigned b = 0; b < blocks; ++b)
        expected[b] = static_cast<float>(b * 100 * threads + threads * (threads - 1) / 2 + threads);
    EXPECT_EQ(out.to_host(), expected);
    EXPECT_EQ(bad.to_host()[0], 0);
}

// A launch with no dynamic shared memory still gives its blocks a non-null,
// aligned address, which a kernel may take but not read through.
__global__ void address_kf(int* bad)
{
    REZIRAVE2_EXTERN_SHARED((double), none);
    if (none == nullptr || reinterpret_cast<std::uintptr_t>(none) % 128 != 0) *bad = 1;
}

TEST(ExternShared, NoBytesGivesAnAlignedAddress)
{
    LeakCheck leaks;
    DeviceBuffer<int> bad(1);
    REZIRAVE2_CHEVRON((address_kf), (4, 32))(bad.get());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(bad.to_host()[0], 0);
}

}  // namespace
