// Writes sample record files for the Python reader's test:
//   ndarray_sample RECORDS [RANDOM]
// RECORDS gets a fixed set of records covering every layout of the format;
// RANDOM, if given, gets a uniform and a normal record of 300 x 300 values
// from the 32-bit generators, like the random-fill self-test's file.
#include "tovcu_random.hpp"
#include "tovcuarray_dops.hpp"

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

using zozerar::cuarray;

template <typename T>
cuarray<T> array_of(const std::vector<T>& values)
{
    cuarray<T> a;
    a.resize(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) a.data[i] = values[i];
    return a;
}

bool write(FILE* fp, const std::vector<int>& shape, const std::vector<float>& values)
{
    const cuarray<int> s = array_of(shape);
    const cuarray<float> v = array_of(values);
    return zozerar::fwrite_ndarray(fp, &s, &v) == 0;
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open(const char* path)
{
    File f(std::fopen(path, "wb"), &std::fclose);
    if (f == nullptr) std::fprintf(stderr, "ndarray_sample: cannot open %s\n", path);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s RECORDS [RANDOM]\n", argv[0]);
        return 2;
    }
    File records = open(argv[1]);
    if (records == nullptr) return 1;
    const float inf = std::numeric_limits<float>::infinity();
    const bool ok = write(records.get(), {2, 3}, {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f}) &&
                    write(records.get(), {4}, {-1.5f, 0.0f, 1e30f, inf}) && write(records.get(), {3, 0}, {}) &&
                    write(records.get(), {}, {9.0f}) &&  // no dimensions: only the count is written
                    write(records.get(), {2, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7}) && write(records.get(), {3, -1}, {});
    if (!ok || std::fflush(records.get()) != 0) return 1;

    if (argc == 3) {
        File random = open(argv[2]);
        if (random == nullptr) return 1;
        std::vector<float> uniform(300 * 300), normal(300 * 300);
        int seed = 15;
        for (float& v : uniform) v = zozerar::dpr32_randf(&seed);
        for (float& v : normal) v = zozerar::dpr32_randnf(&seed);
        if (!write(random.get(), {300, 300}, uniform) || !write(random.get(), {300, 300}, normal)) return 1;
    }
    return 0;
}
