/*
 * Wraps a cuRAND host generator handle in a heap object that the caller gives back through
 * curand_close. Opening creates and seeds the generator, and every later draw advances that same
 * handle, so words, uniforms and normals taken from one source continue one another. The statuses
 * of creating, seeding and drawing go through ok, which turns a failure into false.
 */
#include "curand_source.hpp"

#include <curand.h>

#include <cstdio>

namespace random_quality {

struct curand_source {
    curandGenerator_t generator;
};

namespace {

bool ok(curandStatus_t status, const char* what)
{
    if (status == CURAND_STATUS_SUCCESS) return true;
    std::fprintf(stderr, "cuRAND: %s failed with status %d\n", what, static_cast<int>(status));
    return false;
}

}  // namespace

curand_source* curand_open(curand_kind kind, unsigned long long seed)
{
    const curandRngType_t type =
        kind == curand_kind::xorwow ? CURAND_RNG_PSEUDO_XORWOW : CURAND_RNG_PSEUDO_PHILOX4_32_10;
    curandGenerator_t generator;
    if (!ok(curandCreateGeneratorHost(&generator, type), "curandCreateGeneratorHost")) return nullptr;
    // The generator already exists here, so a failed seeding must destroy it before returning
    // null, or it would leak.
    if (!ok(curandSetPseudoRandomGeneratorSeed(generator, seed), "curandSetPseudoRandomGeneratorSeed")) {
        curandDestroyGenerator(generator);
        return nullptr;
    }
    return new curand_source{generator};
}

void curand_close(curand_source* source)
{
    // Accepts the null that a failed curand_open returns.
    if (source == nullptr) return;
    curandDestroyGenerator(source->generator);
    delete source;
}

bool curand_words(curand_source* source, unsigned* out, std::size_t n)
{
    return ok(curandGenerate(source->generator, out, n), "curandGenerate");
}

bool curand_uniforms(curand_source* source, float* out, std::size_t n)
{
    return ok(curandGenerateUniform(source->generator, out, n), "curandGenerateUniform");
}

bool curand_normals(curand_source* source, float* out, std::size_t n)
{
    return ok(curandGenerateNormal(source->generator, out, n, 0.0f, 1.0f), "curandGenerateNormal");
}

}  // namespace random_quality
