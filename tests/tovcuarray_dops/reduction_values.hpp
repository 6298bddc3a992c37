// Random buffer contents for the reduction tests.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace {

template <typename T>
std::vector<T> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<T> dist(-1000, 1000);
    std::vector<T> v(n);
    for (T& x : v) x = dist(gen);
    return v;
}

}  // namespace
