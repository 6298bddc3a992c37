// The fault sweep's vocabulary: the runtime calls that can be made to fail, a
// trial of one operation with one failure point, and the operations of the
// sweep, defined by module in cuarray_cases.cu, curarray_cases.cu and
// buffer_cases.cu.
#pragma once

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

namespace fault_sweep {

namespace hostrt = zozerar::hostrt;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::lines_of;
using zozerar::cuarray;
using zozerar::curarray;

// ---- failure points ------------------------------------------------------------

enum class Call { kMalloc, kMemcpy, kLaunch };
constexpr Call kCalls[] = {Call::kMalloc, Call::kMemcpy, Call::kLaunch};

inline const char* name_of(Call c)
{
    switch (c) {
    case Call::kMalloc: return "cudaMalloc";
    case Call::kMemcpy: return "cudaMemcpy";
    case Call::kLaunch: return "launch";
    }
    return "?";
}

inline std::size_t count_of(const hostrt::call_counts& n, Call c)
{
    switch (c) {
    case Call::kMalloc: return n.mallocs;
    case Call::kMemcpy: return n.memcpys;
    case Call::kLaunch: return n.launches;
    }
    return 0;
}

// The error each injected failure returns. A launch is refused with a bad
// configuration, which a GPU reports at the launch and which leaves the
// context usable, so every later call of the operation still works.
inline cudaError_t code_of(Call c)
{
    switch (c) {
    case Call::kMalloc: return cudaErrorMemoryAllocation;
    case Call::kMemcpy: return cudaErrorInvalidValue;
    case Call::kLaunch: return cudaErrorInvalidConfiguration;
    }
    return cudaSuccess;
}

// The k-th call (from 1) of one kind made by the operation.
struct Point {
    Call call;
    int k;
};

inline std::string describe(const std::optional<Point>& p)
{
    if (!p) return "no call failed";
    return std::string(name_of(p->call)) + " call " + std::to_string(p->k) + " failed";
}

// One run of an operation: arms the failure of one call just before the
// operation and records what the operation did.
class Trial {
public:
    explicit Trial(std::optional<Point> point) : point_(point) {}

    // Runs the operation with the failure armed; returns what it printed.
    std::string act(const std::function<void()>& operation)
    {
        if (acted_) ADD_FAILURE() << "a trial runs its operation once";
        acted_ = true;
        return capture_stdout([&] {
            const hostrt::call_counts before = hostrt::calls();
            if (point_) arm(*point_);
            operation();
            hostrt::clear_faults();
            const hostrt::call_counts after = hostrt::calls();
            made_ = {after.mallocs - before.mallocs, after.memcpys - before.memcpys, after.launches - before.launches};
        });
    }

    // True when the armed call was made, so the operation saw it fail.
    bool faulted() const { return point_ && count_of(made_, point_->call) >= static_cast<std::size_t>(point_->k); }
    const hostrt::call_counts& made() const { return made_; }

    // The runtime's text for the injected error, which a printed report names.
    std::string error_text() const { return point_ ? cudaGetErrorString(code_of(point_->call)) : ""; }
    bool names_error(const std::string& out) const { return faulted() && out.find(error_text()) != std::string::npos; }

    // After a failure the operation must say so, unless it got past the
    // failure and still gave exactly the correct result.
    void expect_reported(bool reported, bool correct)
    {
        if (!faulted()) return;
        EXPECT_TRUE(reported || correct) << "the failure was neither reported nor absorbed";
        if (!reported && correct) absorbed_ = true;
    }
    bool absorbed() const { return absorbed_; }

private:
    static void arm(const Point& p)
    {
        switch (p.call) {
        case Call::kMalloc: hostrt::fail_malloc(p.k, code_of(p.call)); break;
        case Call::kMemcpy: hostrt::fail_memcpy(p.k, code_of(p.call)); break;
        case Call::kLaunch: hostrt::fail_launch(p.k, code_of(p.call)); break;
        }
    }

    std::optional<Point> point_;
    hostrt::call_counts made_;
    bool acted_ = false;
    bool absorbed_ = false;
};

// A failure point after which some GPU allocations can no longer be found:
// a device header that cannot be read is the only record of the blocks or
// tables it names. Exactly `allocations` stay allocated after the run (on a
// GPU the failed read means a lost context, released by cudaDeviceReset), and
// the sweep then releases them with cudaDeviceReset.
struct Unreachable {
    Call call;
    int k;
    std::size_t allocations;
    const char* why;
};

// One operation of the sweep: `run` builds its objects, calls trial.act
// once around the operation, checks the outcome and destroys the objects.
struct Operation {
    std::string name;
    std::function<void(Trial&)> run;
    std::vector<Unreachable> unreachable = {};
};

// ---- the operations of the sweep, by the module they exercise -------------------

using SendFn = int (cuarray<float>::*)(cuarray<float>**) const;
Operation send_case(std::string name, SendFn send, std::vector<float> values, std::optional<std::vector<float>> before,
                    std::vector<Unreachable> unreachable = {});
Operation free_case(std::vector<Unreachable> unreachable);
Operation cuarray_sum_case(std::vector<Unreachable> unreachable);
Operation cuarray_selftest_case(std::vector<Unreachable> unreachable);

using Ragged = std::vector<std::vector<int>>;

// Sub-array 0 keeps its count, 1 grows from empty, 2 shrinks.
inline const Ragged kOld{{1, 2}, {}, {3, 4, 5}};
inline const Ragged kNew{{6, 7}, {8, 9, 10, 11}, {12}};
// kOld's counts with other contents: a push of it only copies.
inline const Ragged kRefilled{{21, 22}, {}, {23, 24, 25}};

Operation device_new_case(std::string name, std::optional<Ragged> mirrored_before,
                          std::vector<Unreachable> unreachable);
Operation push_case(std::string name, Ragged pushed, std::vector<Unreachable> unreachable);
Operation pull_case(std::vector<Unreachable> unreachable);
Operation delete_case(std::vector<Unreachable> unreachable);
Operation resize_case(std::vector<Unreachable> unreachable);
Operation destructor_case(std::vector<Unreachable> unreachable);
Operation curarray_selftest_case(std::vector<Unreachable> unreachable);

Operation sum_case(std::vector<Unreachable> unreachable);
Operation minmax_case(std::vector<Unreachable> unreachable);
Operation setall_case(std::vector<Unreachable> unreachable);
template <typename State>
Operation random_fill_case(std::string name, void (*fill)(float*, int, State*, int, int), const char* what,
                           std::vector<Unreachable> unreachable);
Operation random_selftest_case(std::vector<Unreachable> unreachable);

}  // namespace fault_sweep
