// Shared helpers of the library's unit tests: captured output, cuarrays and
// running a functor inside a kernel, beside the runtime helpers (GPU
// availability, device buffers, leak checks) of the host runtime's tests.
#pragma once

#include "rezirave2.hpp"
#include "tovcuarray.hpp"

#include "support/runtime_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rezirave2_test {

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
