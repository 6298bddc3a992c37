// The fault sweep: every public operation that allocates, copies or launches
// is run once as is, counting its runtime calls, then once per call with that
// call failed. Each run checks that the failure is reported (a message or a
// result code), that nothing is left allocated once the objects are gone, and
// that the objects are unchanged or correct. Built with the sanitizers, a run
// that reads freed or unwritten memory stops the sweep.
#include "sweep.hpp"
#include <rezirave2/hostrt/test_controls.hpp>
#include "test_support.hpp"
#include "tovcuarray.hpp"
#include "tovcuarray_dops.hpp"
#include "tovcurarray.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using namespace fault_sweep;

// ---- the table -------------------------------------------------------------------

std::vector<Operation> operations()
{
    using C = cuarray<float>;
    const std::vector<float> values{1.5f, -2.0f, 3.0f, 4.0f};
    const std::vector<float> old_same{9, 9, 9, 9};
    const std::vector<float> old_other{9, 9};
    const char* const kHeaderAndBlock = "a device copy whose header cannot be read is kept whole";
    const char* const kMirrorTables = "the mirror's two GPU tables are named only by its unreadable header";
    return {
        send_case("cuarray::_device_send_overwrite, no copy yet", &C::_device_send_overwrite, values, std::nullopt),
        send_case("cuarray::_device_send_overwrite over a copy", &C::_device_send_overwrite, values, old_other, {}),
        send_case("cuarray::_device_send_overwrite of an empty array", &C::_device_send_overwrite, {}, std::nullopt),
        send_case("cuarray::device_send, no copy yet", &C::device_send, values, std::nullopt),
        send_case("cuarray::device_send into a copy of the same length", &C::device_send, values, old_same),
        send_case("cuarray::device_send over a copy of another length", &C::device_send, values, old_other, {}),
        free_case({}),
        // The self-test's header is read for its block at the release, the
        // fourth copy: both stay allocated.
        cuarray_sum_case({{Call::kMemcpy, 4, 2, kHeaderAndBlock}}),
        cuarray_selftest_case({{Call::kMemcpy, 4, 2, kHeaderAndBlock}}),
        device_new_case("curarray_device_new, first mirror", std::nullopt, {}),
        device_new_case("curarray_device_new over a mirror", kOld, {}),
        push_case("curarray_push, counts and contents changed", kNew, {}),
        push_case("curarray_push, contents changed", kRefilled, {}),
        pull_case({}),
        delete_case({}),
        resize_case({}),
        destructor_case({{Call::kMemcpy, 1, 2, kMirrorTables}}),
        curarray_selftest_case({{Call::kMemcpy, 465, 2, kMirrorTables}}),  // its destructor's header read
        sum_case({}),
        minmax_case({}),
        setall_case({}),
        random_fill_case<int>("dbuff_rand_dpr32", zozerar::dbuff_rand_dpr32, "tovcu::dbuff_rand_dpr32", {}),
        random_fill_case<int>("dbuff_rand_dpr32n", zozerar::dbuff_rand_dpr32n, "tovcu::dbuff_rand_dpr32", {}),
        random_fill_case<long>("dbuff_rand_dpr64", zozerar::dbuff_rand_dpr64, "tovcu::dbuff_rand_dpr64", {}),
        random_selftest_case({}),
    };
}

// ---- the sweep -------------------------------------------------------------------

// Names the run in progress if AddressSanitizer stops the process. The
// undefined-behaviour checks stop it without a callback: with
// REZIRAVE2_SWEEP_TRACE set in the environment every run is named on
// standard error before it starts.
// A plain array, so that it is still there for a report made after the
// static destructors have run (the leak check at exit).
char g_running[256] = "";

#if defined(__SANITIZE_ADDRESS__)
void name_the_run()
{
    if (g_running[0] != '\0') std::fprintf(stderr, "fault sweep stopped in: %s\n", g_running);
}
#endif

const Unreachable* unreachable_at(const Operation& op, const std::optional<Point>& p)
{
    if (!p) return nullptr;
    for (const Unreachable& u : op.unreachable)
        if (u.call == p->call && u.k == p->k) return &u;
    return nullptr;
}

// Runs one trial with its own leak count; returns it for its counts.
Trial run_trial(const Operation& op, std::optional<Point> point)
{
    const std::string running = op.name + ", " + describe(point);
    std::snprintf(g_running, sizeof g_running, "%s", running.c_str());
    static const bool trace = std::getenv("REZIRAVE2_SWEEP_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "[ sweep    ] running: %s\n", g_running);
    SCOPED_TRACE(running);
    cudaGetLastError();
    const std::size_t live = hostrt::live_allocations();
    Trial t(point);
    op.run(t);
    hostrt::clear_faults();
    cudaGetLastError();
    const Unreachable* lost = unreachable_at(op, point);
    EXPECT_EQ(hostrt::live_allocations(), live + (lost != nullptr ? lost->allocations : 0))
        << (lost != nullptr ? lost->why : "device allocations leaked");
    if (lost != nullptr) {
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(hostrt::live_allocations(), live);
    }
    return t;
}

TEST(FaultSweep, EveryRuntimeCallOfEveryOperationFailsCleanly)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(name_the_run);
#endif
    hostrt::reset();
    // REZIRAVE2_SWEEP_ONLY="<operation>, <call> call <k> failed", as the
    // trace names it, runs that one failure point (each operation still runs
    // once to be counted): the way to try a fix.
    const char* const only_env = std::getenv("REZIRAVE2_SWEEP_ONLY");
    const std::string only = only_env != nullptr ? only_env : "";
    std::size_t points = 0, unreachable = 0, absorbed = 0;
    const std::vector<Operation> ops = operations();
    for (const Operation& op : ops) {
        const Trial clean = run_trial(op, std::nullopt);
        const hostrt::call_counts made = clean.made();
        EXPECT_GT(made.mallocs + made.memcpys + made.launches, 0u) << op.name << " makes no runtime call";
        std::printf("[ sweep    ] %s: %zu cudaMalloc, %zu cudaMemcpy, %zu launch\n", op.name.c_str(), made.mallocs,
                    made.memcpys, made.launches);
        for (const Unreachable& u : op.unreachable)
            EXPECT_LE(static_cast<std::size_t>(u.k), count_of(made, u.call))
                << op.name << ": an unreachable entry names " << name_of(u.call) << " call " << u.k
                << ", which the operation no longer makes";
        for (Call c : kCalls) {
            const int n = static_cast<int>(count_of(made, c));
            for (int k = 1; k <= n; ++k) {
                const Point p{c, k};
                ++points;
                if (!only.empty()) {
                    if (op.name + ", " + describe(p) == only) run_trial(op, p);
                    continue;
                }
                if (unreachable_at(op, p) != nullptr) ++unreachable;
                const Trial t = run_trial(op, p);
                EXPECT_TRUE(t.faulted()) << op.name << ": " << describe(p) << " was not reached again";
                if (t.absorbed()) {
                    ++absorbed;
                    std::printf("[ sweep    ] absorbed (correct result, no report): %s, %s\n", op.name.c_str(),
                                describe(p).c_str());
                }
            }
            if (!only.empty()) continue;
            // One call past the count fails nothing: the count is complete.
            const Trial past = run_trial(op, Point{c, n + 1});
            EXPECT_FALSE(past.faulted()) << op.name << " makes more " << name_of(c) << " calls than counted";
        }
    }
    g_running[0] = '\0';
    std::printf("[ sweep    ] %zu operations, %zu failure points: %zu with allocations only an unreadable header "
                "names, %zu absorbed\n",
                ops.size(), points, unreachable, absorbed);
    RecordProperty("operations", static_cast<int>(ops.size()));
    RecordProperty("failure_points", static_cast<int>(points));
}

// The counts the sweep relies on: one per call, a fault striking the call
// that brings the count to its k-th step.
TEST(FaultSweep, CallCountsFollowTheInjectedFaults)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    rezirave2_test::LeakCheck leaks;
    const hostrt::call_counts before = hostrt::calls();
    float* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 4), cudaErrorInvalidValue)
        << "not counted: no fault can strike it";
    cudaGetLastError();
    const float four[4] = {1, 2, 3, 4};
    hostrt::fail_memcpy(2);
    EXPECT_EQ(cudaMemcpy(p, four, sizeof four, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p, four, sizeof four, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    cudaGetLastError();
    capture_stdout([&] { zozerar::dbuff_setall(p, 4, 0.0f, 0, 1); });  // refused launch, still counted
    const hostrt::call_counts after = hostrt::calls();
    EXPECT_EQ(after.mallocs - before.mallocs, 1u);
    EXPECT_EQ(after.memcpys - before.memcpys, 2u);
    EXPECT_EQ(after.launches - before.launches, 1u);
    hostrt::reset();
    EXPECT_EQ(hostrt::calls().memcpys, after.memcpys) << "reset keeps the counts";
    cudaFree(p);
}

}  // namespace
