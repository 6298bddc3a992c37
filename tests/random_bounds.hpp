// How far a GPU's normal variates may lie from the host's, shared by the
// generator tests and the random fills' tests.
#pragma once

namespace random_bounds {

// dpr32_randnf is cos(u2 * 6.2831855f) * sqrt(logf(u1) * -2.0f): single
// products and an IEEE square root, no fusable form, so the only differences
// are the two sides' logf and cosf. With u the unit roundoff (2^-24), and the
// host's functions within 1 ulp, the device's within 1 (logf) and 2 (cosf),
// CUDA's documented bounds, an ulp being at most 2u relative:
//   logf  3 ulps apart at most, 6u relative; halved by the root, plus the
//         root's own rounding on each side: r within 5u;
//   cosf  3 ulps apart (its argument is the same product on both sides): 6u;
//   the final product: 11u, plus its rounding on each side: 13u,
// which is under 13 ulps of the result, as an ulp is more than u relative.
// Uniform variates (integer steps, one conversion, a power-of-two scale or an
// IEEE division) have no such freedom and are compared bit for bit.
constexpr long long kNormalVariateUlps = 13;

}  // namespace random_bounds
