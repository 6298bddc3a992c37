#include "tovcu_random.hpp"

#include <cstdio>

namespace zozerar {

namespace {

// Ten "seed: <state> rand: <value>" lines, each after one call of next(&state)
// from the given start state.
template <typename State, typename Next>
void print_ten(State start, Next next)
{
    State state = start;
    for (int i = 0; i < 10; ++i) {
        const double value = next(&state);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(state), value);
    }
}

}  // namespace

void test_dprg32()
{
    std::printf("Tests for dprg:\n");
    std::printf("dpr32_randf test\n");
    print_ten(133, dpr32_randf);
    std::printf("\n\ndpr32_randnf test\n");
    print_ten(133, dpr32_randnf);
}

void test_dprg64()
{
    std::printf("Tests for dprg:\n");
    std::printf("dpr64_randd test\n");
    print_ten(133L, dpr64_randd);
    std::puts("\n");
    std::printf("dpr64_randf test\n");
    print_ten(133L, dpr64_randf);
}

}  // namespace zozerar
