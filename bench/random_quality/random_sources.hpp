// The generators under measurement, each read as one stream in blocks: raw
// 32-bit words (for a test battery) or the float uniforms a caller receives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace random_quality {

class random_source {
public:
    virtual ~random_source() = default;
    // The next n words: the generator's own output, its bits placed at the top
    // of the word when it has fewer than 32.
    virtual bool words(unsigned* out, std::size_t n) = 0;
    // The next n uniform floats, as the generator's float interface returns them.
    virtual bool uniforms(float* out, std::size_t n) = 0;
};

// The names make_source knows, with what each stream is.
struct source_description {
    const char* name;
    const char* what;
};
const std::vector<source_description>& source_names();

// A stream of the named generator from `seed`; null for an unknown name or a
// generator that cannot be had here (cuRAND missing).
std::unique_ptr<random_source> make_source(const std::string& name, long seed);

// The float u in [0, 1] as a 32-bit word: floor(u 2^32), 1.0 giving 2^32 - 1.
unsigned word_of_uniform(float u);

}  // namespace random_quality
