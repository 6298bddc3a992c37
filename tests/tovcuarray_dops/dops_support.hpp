// The names the tests of the buffer functions share, and random buffer
// contents for the reduction tests.
#pragma once

#include "tovcuarray_dops.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <random>
#include <vector>

namespace dops_test {

using namespace zozerar;
using rezirave2_test::capture_stdout;
using rezirave2_test::DeviceBuffer;
using rezirave2_test::LeakCheck;
using rezirave2_test::lines_of;
using rezirave2_test::make_cuarray;
namespace hostrt = rezirave2_test::hostrt;

template <typename T>
std::vector<T> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> dist(-1000, 1000);
    std::vector<T> v(n);
    for (T& x : v) x = dist(gen);
    return v;
}

}  // namespace dops_test
