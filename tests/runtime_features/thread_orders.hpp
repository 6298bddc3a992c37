// The orders in which the host backend can run the threads of a block, for
// the tests that run one correct kernel in each of them: its results must be
// the same in every order. On the CUDA backend only the forward instance runs
// (a GPU schedules its threads itself); the others skip.
#pragma once

#include "test_support.hpp"

#include <ostream>
#include <string>

namespace rezirave2_test {

struct ThreadOrder {
    const char* name;
    hostrt::thread_order order;
    unsigned long long seed;
};

inline const ThreadOrder kThreadOrders[] = {
    {"Forward", hostrt::thread_order::forward, 0},
    {"Reverse", hostrt::thread_order::reverse, 0},
    {"ShuffledSeed1", hostrt::thread_order::shuffled, 1},
    {"ShuffledSeed987654321", hostrt::thread_order::shuffled, 987654321},
};

// How GoogleTest shows the parameter of a test.
inline void PrintTo(const ThreadOrder& order, std::ostream* os) { *os << order.name; }

inline std::string thread_order_name(const testing::TestParamInfo<ThreadOrder>& info) { return info.param.name; }

// Starts each test on a fresh machine with the parameter's thread order; the
// LeakCheck's reset puts the order back to forward after the test.
class InEachThreadOrder : public testing::TestWithParam<ThreadOrder> {
protected:
    void SetUp() override
    {
        if (!gpu_available()) GTEST_SKIP() << "needs a CUDA device; none is present";
        if (GetParam().order != hostrt::thread_order::forward && !host_backend())
            GTEST_SKIP() << "only the host backend sets the order of a block's threads";
        hostrt::set_thread_order(GetParam().order, GetParam().seed);
        ASSERT_EQ(hostrt::current_thread_order(), GetParam().order);
    }

private:
    LeakCheck leaks_;
};

}  // namespace rezirave2_test
