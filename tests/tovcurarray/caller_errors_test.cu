// curarray: caller errors of the transfers print one line and touch nothing.
#include "tovcurarray.hpp"
#include "tovcu_cudafunctions.hpp"
#include "curarray_support.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace curarray_test;

// ---- caller errors ----------------------------------------------------------

TEST(CurarrayTransfers, CallerErrorsPrintOneLineAndTouchNothing)
{
    REZIRAVE2_REQUIRE_HOST_BACKEND();
    using Transfer = int (*)(curarray<int>*);
    const struct {
        const char* name;
        Transfer run;
    } ops[] = {{"curarray_push", curarray_push<int>}, {"curarray_pull", curarray_pull<int>}};
    const struct {
        bool mirrored;
        int delta, result;
        const char* message;
    } situations[] = {
        {false, 0, -2, " error: the array has no device mirror"},
        {true, -1, -3, " error: length 3 differs from the mirror's 4"},
        {true, +1, -3, " error: length 5 differs from the mirror's 4"},
    };
    for (const auto& op : ops) {
        EXPECT_EQ(op.run(nullptr), -1);
        for (const auto& s : situations) {
            SCOPED_TRACE(std::string(op.name) + s.message);
            LeakCheck leaks;
            hostrt::set_device_count(2);
            curarray<int> a;
            fill(a, kMixed);
            if (s.mirrored) mirror_on(a, 1);
            const std::size_t live = hostrt::live_allocations();
            a.length += s.delta;
            int result = 0;
            EXPECT_EQ(capture_stdout([&] { result = op.run(&a); }), std::string(op.name) + s.message + "\n");
            a.length -= s.delta;
            EXPECT_EQ(result, s.result);
            EXPECT_EQ(current_device(), 0);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(hostrt::live_allocations(), live);
            EXPECT_EQ(host_contents(a), kMixed);
            if (s.mirrored) {
                EXPECT_EQ(mirror_contents(a), kMixed);
            }
        }
    }
}

}  // namespace
