// The generator of each random fill, as one call on a private state: what a
// fill kernel's thread and its host twin draw, element after element.
#pragma once

#include "tovcu_random.hpp"

namespace zozerar {
namespace dops_detail {

struct uniform_dpr32 {
    __host__ __device__ float operator()(int* state) const { return dpr32_randf(state); }
};
struct normal_dpr32 {
    __host__ __device__ float operator()(int* state) const { return dpr32_randnf(state); }
};
struct uniform_dpr64 {
    __host__ __device__ float operator()(long* state) const { return dpr64_randf(state); }
};

}  // namespace dops_detail
}  // namespace zozerar
