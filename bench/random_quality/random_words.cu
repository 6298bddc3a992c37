// Writes a generator's raw 32-bit words to standard output, for a test
// battery that reads them on its standard input (dieharder -g 200):
//
//   random_words GENERATOR [SEED]    (seed 15 by default)
//
// Runs until the reader closes the pipe. Without arguments, lists the generators.
#include "random_sources.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: random_words GENERATOR [SEED]\n");
        for (const auto& d : random_quality::source_names()) std::fprintf(stderr, "  %-14s %s\n", d.name, d.what);
        return 2;
    }
    const long seed = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 15;
    auto source = random_quality::make_source(argv[1], seed);
    if (!source) {
        std::fprintf(stderr, "random_words: no generator '%s' here\n", argv[1]);
        return 2;
    }
    std::vector<unsigned> block(1 << 16);
    for (;;) {
        if (!source->words(block.data(), block.size())) return 1;
        if (std::fwrite(block.data(), sizeof(unsigned), block.size(), stdout) != block.size()) return 0;  // reader done
    }
}
