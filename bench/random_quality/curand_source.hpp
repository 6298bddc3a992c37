// cuRAND's host generators (they run on the CPU, no GPU needed) behind a
// plain interface, so that no translation unit sees both the CUDA headers and
// the library's runtime stand-in.
#pragma once

#include <cstddef>

namespace random_quality {

enum class curand_kind { xorwow, philox };

struct curand_source;

// A host generator of the kind seeded with `seed`; null (with a line on
// standard error) when cuRAND cannot create it.
curand_source* curand_open(curand_kind kind, unsigned long long seed);
void curand_close(curand_source* source);

// The next n raw 32-bit outputs, uniforms in (0, 1] or standard normals (n
// even for the normals).
// False (with a line on standard error) when cuRAND reports an error.
bool curand_words(curand_source* source, unsigned* out, std::size_t n);
bool curand_uniforms(curand_source* source, float* out, std::size_t n);
bool curand_normals(curand_source* source, float* out, std::size_t n);

}  // namespace random_quality
