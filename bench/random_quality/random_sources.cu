#include "random_sources.hpp"

#include "tovcu_random.hpp"
#include "tovcuarray_dops.hpp"
#if defined(REZIRAVE2_WITH_CURAND)
#include "curand_source.hpp"
#endif

#include <cstdio>
#include <random>

namespace random_quality {

using namespace zozerar;

unsigned word_of_uniform(float u)
{
    if (!(u < 1.0f)) return 0xFFFFFFFFu;
    return static_cast<unsigned>(static_cast<double>(u) * 4294967296.0);
}

namespace {

// Sources that make words one at a time; uniforms come from their own call.
template <typename Generator>
class stepwise_source : public random_source {
public:
    explicit stepwise_source(Generator g) : g_(g) {}
    bool words(unsigned* out, std::size_t n) override
    {
        for (std::size_t i = 0; i < n; ++i) out[i] = g_.word();
        return true;
    }
    bool uniforms(float* out, std::size_t n) override
    {
        for (std::size_t i = 0; i < n; ++i) out[i] = g_.uniform();
        return true;
    }

private:
    Generator g_;
};

struct dpr32_stream {
    int state;
    unsigned word()
    {
        dpr32_nextseed(&state);
        return static_cast<unsigned>(state) << 3;  // the 29 state bits at the top
    }
    float uniform() { return dpr32_randf(&state); }
};

struct dpr64_stream {
    long state;
    unsigned word()
    {
        dpr64_nextseed(&state);
        return static_cast<unsigned>(state);  // [0, 2^32 - 2]
    }
    float uniform() { return dpr64_randf(&state); }
};

template <typename Engine, int shift>
struct std_stream {
    Engine engine;
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    unsigned word() { return static_cast<unsigned>(engine()) << shift; }
    float uniform() { return unit(engine); }
};

// A GPU buffer refilled by one of the library's fills (256 blocks of 512
// threads, the library's default launch), read element by element; the seed
// advances from one refill to the next as the fill leaves it.
template <typename Seed, void (*fill)(float*, int, Seed*, int, int)>
class fill_source : public random_source {
public:
    explicit fill_source(Seed seed) : seed_(seed), host_(chunk)
    {
        if (cudaMalloc(&device_, sizeof(float) * chunk) != cudaSuccess) device_ = nullptr;
    }
    ~fill_source() override { cudaFree(device_); }
    bool words(unsigned* out, std::size_t n) override
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (!ensure()) return false;
            out[i] = word_of_uniform(host_[next_++]);
        }
        return true;
    }
    bool uniforms(float* out, std::size_t n) override
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (!ensure()) return false;
            out[i] = host_[next_++];
        }
        return true;
    }

private:
    static constexpr int chunk = 1 << 22;
    bool ensure()
    {
        if (next_ < chunk) return true;
        if (device_ == nullptr) return false;
        fill(device_, chunk, &seed_, tovcu_defnblocks, tovcu_defnthreads);
        if (cudaMemcpy(host_.data(), device_, sizeof(float) * chunk, cudaMemcpyDeviceToHost) != cudaSuccess)
            return false;
        next_ = 0;
        return true;
    }
    Seed seed_;
    float* device_ = nullptr;
    std::vector<float> host_;
    int next_ = chunk;
};

#if defined(REZIRAVE2_WITH_CURAND)
class curand_stream : public random_source {
public:
    explicit curand_stream(curand_source* s) : s_(s) {}
    ~curand_stream() override { curand_close(s_); }
    bool words(unsigned* out, std::size_t n) override { return curand_words(s_, out, n); }
    bool uniforms(float* out, std::size_t n) override { return curand_uniforms(s_, out, n); }

private:
    curand_source* s_;
};
#endif

}  // namespace

const std::vector<source_description>& source_names()
{
    static const std::vector<source_description> names = {
        {"dpr32", "dpr32_nextseed's state << 3; uniforms of dpr32_randf"},
        {"dpr64", "dpr64_nextseed's state; uniforms of dpr64_randf"},
        {"fill32", "dbuff_rand_dpr32's buffer, 2^22 floats a call, 256 x 512 threads"},
        {"fill64", "dbuff_rand_dpr64's buffer, the same way"},
        {"minstd", "std::minstd_rand's output << 1; uniform_real_distribution<float>"},
        {"mt19937", "std::mt19937's output; uniform_real_distribution<float>"},
        {"curand-xorwow", "cuRAND host XORWOW: curandGenerate, curandGenerateUniform"},
        {"curand-philox", "cuRAND host Philox4x32-10, the same calls"},
    };
    return names;
}

std::unique_ptr<random_source> make_source(const std::string& name, long seed)
{
    if (name == "dpr32") return std::make_unique<stepwise_source<dpr32_stream>>(dpr32_stream{static_cast<int>(seed)});
    if (name == "dpr64") return std::make_unique<stepwise_source<dpr64_stream>>(dpr64_stream{seed});
    if (name == "fill32") return std::make_unique<fill_source<int, dbuff_rand_dpr32>>(static_cast<int>(seed));
    if (name == "fill64") return std::make_unique<fill_source<long, dbuff_rand_dpr64>>(seed);
    if (name == "minstd")
        return std::make_unique<stepwise_source<std_stream<std::minstd_rand, 1>>>(
            std_stream<std::minstd_rand, 1>{std::minstd_rand(static_cast<unsigned>(seed))});
    if (name == "mt19937")
        return std::make_unique<stepwise_source<std_stream<std::mt19937, 0>>>(
            std_stream<std::mt19937, 0>{std::mt19937(static_cast<unsigned>(seed))});
#if defined(REZIRAVE2_WITH_CURAND)
    if (name == "curand-xorwow" || name == "curand-philox") {
        curand_source* s = curand_open(name == "curand-xorwow" ? curand_kind::xorwow : curand_kind::philox,
                                       static_cast<unsigned long long>(seed));
        if (s == nullptr) return nullptr;
        return std::make_unique<curand_stream>(s);
    }
#endif
    return nullptr;
}

}  // namespace random_quality
