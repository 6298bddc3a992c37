// Host twins compute exactly what thread-by-thread emulation of their kernels
// writes, bit for bit, over many launch shapes and sizes.
#include <rezirave2/hostrt/test_controls.hpp>
#include "tovcuarray_dops.hpp"
#include "test_support.hpp"

#include <cstring>
#include <limits>
#include <random>

namespace {

using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
namespace hostrt = zozerar::hostrt;

struct Shape {
    dim3 blocks, threads;
    int n;
};

// 1x1, more threads than elements, odd remainders, several rows, the
// reductions' own sizes, and grids that use the y and z extents.
const Shape kShapes[] = {
    {dim3(1), dim3(1), 1},          {dim3(1), dim3(1), 37},       {dim3(4), dim3(64), 100},
    {dim3(3), dim3(7), 1000},       {dim3(10), dim3(3), 101},     {dim3(10), dim3(316), 1000000},
    {dim3(10), dim3(512), 2621441}, {dim3(25), dim3(6), 1000},    {dim3(25), dim3(512), 6553601},
    {dim3(256), dim3(512), 131073}, {dim3(256), dim3(512), 5000}, {dim3(2, 3), dim3(5, 2, 2), 777},
    {dim3(17), dim3(1), 16},
};

template <typename T>
std::vector<T> random_buffer(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> dist(-10, 10);
    std::vector<T> v(static_cast<std::size_t>(n));
    for (T& x : v) x = dist(gen);
    if (n > 3) v[3] = std::numeric_limits<T>::quiet_NaN();  // NaNs must travel identically
    return v;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

std::size_t grid_threads(const Shape& s) { return std::size_t{s.blocks.x} * s.threads.x; }

// Runs `launch_it` with twins on and off, each time on fresh output buffers
// pre-filled with a sentinel, and requires identical output bits.
template <typename T, typename Launch>
void expect_twin_matches_emulation(std::size_t output_size, int outputs, Launch launch_it)
{
    std::vector<std::vector<T>> results[2];
    for (int twins = 0; twins < 2; ++twins) {
        hostrt::set_host_twins_enabled(twins == 1);
        std::vector<std::unique_ptr<DeviceBuffer<T>>> out;
        for (int k = 0; k < outputs; ++k)
            out.push_back(std::make_unique<DeviceBuffer<T>>(std::vector<T>(output_size, T(-12345))));
        launch_it(out);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (auto& o : out) results[twins].push_back(o->to_host());
    }
    hostrt::set_host_twins_enabled(true);
    for (int k = 0; k < outputs; ++k) EXPECT_TRUE(same_bits(results[0][k], results[1][k])) << "output " << k;
}

TEST(HostTwins, SumKernel)
{
    LeakCheck leaks;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.blocks.x << "x" << s.threads.x << " n=" << s.n);
        DeviceBuffer<float> in(random_buffer<float>(s.n, 1));
        expect_twin_matches_emulation<float>(grid_threads(s), 1, [&](auto& out) {
            zozerar::launch(zozerar::dbuff_sum_kf<float>, s.blocks, s.threads, static_cast<const float*>(in.get()), s.n,
                            out[0]->get());
        });
    }
}

TEST(HostTwins, SumKernelDouble)
{
    LeakCheck leaks;
    const Shape s{dim3(10), dim3(37), 100003};
    DeviceBuffer<double> in(random_buffer<double>(s.n, 2));
    expect_twin_matches_emulation<double>(grid_threads(s), 1, [&](auto& out) {
        zozerar::launch(zozerar::dbuff_sum_kf<double>, s.blocks, s.threads, static_cast<const double*>(in.get()), s.n,
                        out[0]->get());
    });
}

TEST(HostTwins, MinmaxKernel)
{
    LeakCheck leaks;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.blocks.x << "x" << s.threads.x << " n=" << s.n);
        DeviceBuffer<float> in(random_buffer<float>(s.n, 3));
        expect_twin_matches_emulation<float>(grid_threads(s), 2, [&](auto& out) {
            zozerar::launch(zozerar::dbuff_minmax_kf<float>, s.blocks, s.threads, static_cast<const float*>(in.get()),
                            s.n, out[0]->get(), out[1]->get());
        });
    }
}

// NaNs spread over every row, so that whatever rows a twin groups together,
// many groups start with a NaN that is not the thread's first element.
TEST(HostTwins, MinmaxKernelWithNansThroughout)
{
    LeakCheck leaks;
    const Shape shapes[] = {{dim3(25), dim3(200), 1000000}, {dim3(25), dim3(6), 1000}, {dim3(3), dim3(64), 50000}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.blocks.x << "x" << s.threads.x << " n=" << s.n);
        std::vector<float> v = random_buffer<float>(s.n, 4);
        const std::size_t stride = grid_threads(s);
        for (std::size_t j = 0; j < v.size(); ++j)
            if ((j / stride + j % stride) % 3 == 1) v[j] = std::numeric_limits<float>::quiet_NaN();
        v[v.size() / 2] = -0.0f;  // signed zeros tie with each other
        DeviceBuffer<float> in(v);
        expect_twin_matches_emulation<float>(stride, 2, [&](auto& out) {
            zozerar::launch(zozerar::dbuff_minmax_kf<float>, s.blocks, s.threads, static_cast<const float*>(in.get()),
                            s.n, out[0]->get(), out[1]->get());
        });
    }
}

TEST(HostTwins, SetallKernel)
{
    LeakCheck leaks;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.blocks.x << "x" << s.threads.x << " n=" << s.n);
        // One spare element past n shows a write out of range.
        expect_twin_matches_emulation<float>(static_cast<std::size_t>(s.n) + 1, 1, [&](auto& out) {
            zozerar::launch(zozerar::dbuff_setall_kf<float>, s.blocks, s.threads, out[0]->get(), s.n, 2.5f);
        });
    }
    for (int n : {0, -3}) {  // nothing to write: the twin must not touch the buffer
        expect_twin_matches_emulation<int>(4, 1, [&](auto& out) {
            zozerar::launch(zozerar::dbuff_setall_kf<int>, dim3(2), dim3(2), out[0]->get(), n, 9);
        });
    }
}

// Each shape from a random seed and from one at an edge of the state type.
template <typename State>
void expect_fill_twin_matches(void (*kernel)(float*, int, State))
{
    using L = std::numeric_limits<State>;
    const State edges[] = {L::min(), State(-1), L::max()};
    std::mt19937_64 gen(77);
    std::size_t i = 0;
    for (const Shape& s : kShapes) {
        for (const State seed : {static_cast<State>(gen()), edges[i++ % 3]}) {
            SCOPED_TRACE(testing::Message() << s.blocks.x << "x" << s.threads.x << " n=" << s.n << " seed " << seed);
            expect_twin_matches_emulation<float>(static_cast<std::size_t>(s.n) + 1, 1, [&](auto& out) {
                zozerar::launch(kernel, s.blocks, s.threads, out[0]->get(), s.n, seed);
            });
        }
    }
}

TEST(HostTwins, RandomFillKernels)
{
    LeakCheck leaks;
    {
        SCOPED_TRACE("uniform, 32-bit states");
        expect_fill_twin_matches<int>(zozerar::dbuff_rand_dpr32_seed_kf);
    }
    {
        SCOPED_TRACE("normal, 32-bit states");
        expect_fill_twin_matches<int>(zozerar::dbuff_rand_dpr32n_seed_kf);
    }
    {
        SCOPED_TRACE("uniform, 64-bit states");
        expect_fill_twin_matches<long>(zozerar::dbuff_rand_dpr64_seed_kf);
    }
}

TEST(HostTwins, CanBeTurnedOff)
{
    LeakCheck leaks;
    EXPECT_TRUE(hostrt::host_twins_enabled());
    hostrt::set_host_twins_enabled(false);
    EXPECT_FALSE(hostrt::host_twins_enabled());
    hostrt::reset();
    EXPECT_TRUE(hostrt::host_twins_enabled()) << "a fresh machine has twins on";
}

TEST(HostTwins, InvalidLaunchRunsNeitherTwinNorKernel)
{
    LeakCheck leaks;
    DeviceBuffer<float> in(std::vector<float>(10, 1.0f));
    DeviceBuffer<float> out(std::vector<float>(4, 7.0f));
    zozerar::launch(zozerar::dbuff_sum_kf<float>, dim3(0), dim3(4), static_cast<const float*>(in.get()), 10, out.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(out.to_host(), std::vector<float>(4, 7.0f));
}

}  // namespace
