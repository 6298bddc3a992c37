// Day one with rezirave2: a Monte Carlo kernel of one's own, launched through
// the library's launch helper, with the library's vectors, complex numbers
// and per-thread generators inside it, and its containers, reductions,
// random fill and array file around it.
//
//   day_one [FILE]    writes the random fill to FILE (default day_one_uniform.bin);
//                     read it back with  python3 test_scripts/ndarray.py FILE
//
// The program checks its own results. Exit status: 0 when every check passed,
// 1 when a result is wrong, 2 when the GPU (or the runtime) could not be used.
//
// The same source builds for a GPU (nvcc) and for the library's host backend,
// where kernels run on the CPU cores: nothing below knows which one it is on.
#include <rezirave2/cuvect3f.hpp>         // cuvect3f: float 3-vectors
#include <rezirave2/tovcu_comp64.hpp>     // cmp::cucomp64: single-precision complex numbers
#include <rezirave2/tovcu_random.hpp>     // dpr32_randf: a generator whose whole state is one int
#include <rezirave2/tovcuarray.hpp>       // cuarray: a host array that can be sent to the GPU
#include <rezirave2/tovcuarray_dops.hpp>  // dbuff_sum, dbuff_minmax, random fills, fwrite_ndarray

#include <cmath>
#include <cstddef>
#include <cstdio>

using namespace zozerar;

namespace {

// Launch size and work per thread: 131072 random points in all, small enough
// for a simulated GPU.
constexpr int blocks = 16;
constexpr int threads = 256;
constexpr int thread_count = blocks * threads;
constexpr int points_per_thread = 32;

// The random fill: 250 x 400 floats.
constexpr int fill_rows = 250;
constexpr int fill_columns = 400;
constexpr int fill_count = fill_rows * fill_columns;

// ---- the kernel ---------------------------------------------------------------

struct thread_result {
    float pi_estimate;      // 6 x the fraction of the points inside the unit ball
    float phasor_mean_abs;  // |sum of exp(i azimuth)| / points_per_thread
};

// One thread's work from its generator state: throws points_per_thread points
// uniformly into the cube [-1, 1]^3. The ball fills pi/6 of the cube, so six
// times the fraction of points inside it estimates pi. The unit complex
// numbers exp(i azimuth) of the points cancel out on average: the magnitude of
// their mean lands near sqrt(pi) / (2 sqrt(points_per_thread)).
// __host__ __device__: the host can repeat any thread's work from its seed.
__host__ __device__ inline thread_result throw_points(int state)
{
    int inside = 0;
    cmp::cucomp64 phasor_sum;  // starts at (0, 0)
    for (int k = 0; k < points_per_thread; ++k) {
        // Three uniforms in [0, 1]; each call advances this thread's private state.
        const float ux = dpr32_randf(&state);
        const float uy = dpr32_randf(&state);
        const float uz = dpr32_randf(&state);
        const cuvect3f p(2.0f * ux - 1.0f, 2.0f * uy - 1.0f, 2.0f * uz - 1.0f);
        if (cuvect3f_norm(p) <= 1.0f) ++inside;
        phasor_sum = phasor_sum + cmp::exp(cmp::dtocomp64(0.0f, atan2f(p.y, p.x)));
    }
    thread_result r;
    r.pi_estimate = 6.0f * static_cast<float>(inside) / static_cast<float>(points_per_thread);
    r.phasor_mean_abs = cmp::abs(phasor_sum) / static_cast<float>(points_per_thread);
    return r;
}

// Thread g starts from seeds->data[g] and stores its results at index g. The
// kernel receives the device copies' headers (pointers: kernel arguments are
// copied bytewise, so an object that owns memory is never passed by value).
__global__ void throw_points_kf(const cuarray<int>* seeds, cuarray<float>* pi_estimates, cuarray<float>* phasors)
{
    const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (g >= seeds->length) return;
    const thread_result r = throw_points(seeds->data[g]);
    pi_estimates->data[g] = r.pi_estimate;
    phasors->data[g] = r.phasor_mean_abs;
}

// ---- reading a device copy back -------------------------------------------------

// A device copy's header in a form the host may copy as bytes: cuarray's two
// fields, owning nothing. (A host cuarray around a GPU pointer would delete[]
// GPU memory when it went out of scope.)
template <typename T>
struct device_header {
    int length;
    T* data;
};
static_assert(sizeof(device_header<float>) == sizeof(cuarray<float>) &&
                  offsetof(device_header<float>, data) == offsetof(cuarray<float>, data),
              "device_header mirrors cuarray's layout");

// The header of the device copy at `copy` (its length and GPU block).
template <typename T>
bool read_header(const cuarray<T>* copy, device_header<T>* header)
{
    return cudaMemcpy(header, copy, sizeof *header, cudaMemcpyDeviceToHost) == cudaSuccess;
}

// Copies the elements of the device copy into `host`, resized to match.
template <typename T>
bool read_back(const cuarray<T>* copy, cuarray<T>* host)
{
    device_header<T> header;
    if (!read_header(copy, &header)) return false;
    host->resize(header.length);
    if (header.length == 0) return true;
    return cudaMemcpy(host->data, header.data, sizeof(T) * static_cast<std::size_t>(header.length),
                      cudaMemcpyDeviceToHost) == cudaSuccess;
}

// ---- checks -----------------------------------------------------------------

struct checks {
    int failed = 0;
    void expect(bool ok, const char* what)
    {
        if (!ok) {
            std::printf("CHECK FAILED: %s\n", what);
            ++failed;
        }
    }
};

// Prints why the GPU could not be used and gives the exit status for it.
int gpu_unusable(const char* step)
{
    std::printf("day_one: %s failed: %s\n", step, cudaGetErrorString(cudaGetLastError()));
    return 2;
}

// Step 1: the kernel of our own, with the inputs and results in cuarrays.
// Returns the exit status for a runtime failure, 0 otherwise.
int monte_carlo(checks* c)
{
    // One generator state per GPU thread, derived by the library as its own
    // random fills derive theirs, so that neighbouring threads do not start
    // from neighbouring states.
    cuarray<int> seeds;
    seeds.resize(thread_count);
    dbuff_rand_seed_table(2024, thread_count, seeds.data);

    // Host arrays for the results; sending them gives the GPU blocks to write.
    cuarray<float> pi_estimates, phasors;
    pi_estimates.resize(thread_count);
    phasors.resize(thread_count);

    cuarray<int>* d_seeds = nullptr;  // GPU addresses of the device copies' headers
    cuarray<float>* d_pi = nullptr;
    cuarray<float>* d_phasors = nullptr;
    int status = 0;
    device_header<float> pi_header{};
    if (seeds.device_send(&d_seeds) != 1 || pi_estimates.device_send(&d_pi) != 1 ||
        phasors.device_send(&d_phasors) != 1) {
        status = gpu_unusable("sending the arrays");
    } else {
        zozerar::launch(throw_points_kf, dim3(blocks), dim3(threads), d_seeds, d_pi, d_phasors);
        // The launch is asynchronous on a GPU: wait, then ask for its error.
        if (cudaDeviceSynchronize() != cudaSuccess || cudaGetLastError() != cudaSuccess)
            status = gpu_unusable("the kernel");
        else if (!read_header(d_pi, &pi_header))
            status = gpu_unusable("reading a header");
    }
    if (status == 0) {
        // The reductions work on the device block itself, without copying it back.
        const float sum = dbuff_sum(pi_header.data, pi_header.length);
        float lowest = 0.0f, highest = 0.0f;
        dbuff_minmax(pi_header.data, pi_header.length, &lowest, &highest);

        // Now the round trip's way back: the results into the host arrays.
        if (!read_back(d_pi, &pi_estimates) || !read_back(d_phasors, &phasors)) {
            status = gpu_unusable("copying the results back");
        } else {
            const float mean = sum / thread_count;
            std::printf("pi from %d random points in %d GPU threads: %.4f (threads' estimates from %.4f to %.4f)\n",
                        thread_count * points_per_thread, thread_count, mean, lowest, highest);
            // Each point is inside with probability pi/6: the mean's standard
            // error is 6 sqrt(p (1 - p) / points), 0.0083 here.
            c->expect(std::fabs(mean - static_cast<float>(pi)) < 0.05f,
                      "the mean estimate is within 6 standard errors of pi");

            // The reductions agree with the host's reading of the same block.
            double host_sum = 0.0;
            float host_low = pi_estimates.data[0], host_high = pi_estimates.data[0];
            double phasor_sum = 0.0;
            for (int g = 0; g < thread_count; ++g) {
                host_sum += pi_estimates.data[g];
                host_low = std::fmin(host_low, pi_estimates.data[g]);
                host_high = std::fmax(host_high, pi_estimates.data[g]);
                phasor_sum += phasors.data[g];
            }
            c->expect(std::fabs(sum - host_sum) <= 1e-5 * host_sum, "dbuff_sum equals the host's sum");
            c->expect(lowest == host_low && highest == host_high, "dbuff_minmax equals the host's minimum and maximum");
            c->expect(lowest >= 0.0f && highest <= 6.0f, "every estimate lies in [0, 6]");

            const double phasor_mean = phasor_sum / thread_count;
            const double expected = std::sqrt(pi) / (2.0 * std::sqrt(static_cast<double>(points_per_thread)));
            std::printf("mean |mean of exp(i azimuth)| per thread: %.4f (expected about %.4f)\n", phasor_mean,
                        expected);
            c->expect(std::fabs(phasor_mean - expected) < 0.01,
                      "the azimuths' phasors cancel as for uniform directions");

            // Any thread's work can be repeated on the host from its seed. The
            // device may fuse a product and a sum, or round atan2f and expf in its
            // own way, so a point on the sphere's surface may fall the other way.
            for (const int g : {0, thread_count / 2, thread_count - 1}) {
                const thread_result h = throw_points(seeds.data[g]);
                c->expect(std::fabs(h.pi_estimate - pi_estimates.data[g]) <= 6.0f / points_per_thread &&
                              std::fabs(h.phasor_mean_abs - phasors.data[g]) <= 1e-4f,
                          "the host repeats a GPU thread's results from its seed");
            }
        }
    }
    // Release the device copies (a null one is no work).
    cuarray<int>::device_free(&d_seeds);
    cuarray<float>::device_free(&d_pi);
    cuarray<float>::device_free(&d_phasors);
    return status;
}

// Step 2: the library's uniform random fill of a plain GPU buffer, written to
// an array file. Returns the exit status for a runtime failure, 0 otherwise.
int random_fill(const char* path, checks* c)
{
    float* d_fill = nullptr;
    if (cudaMalloc(&d_fill, sizeof(float) * fill_count) != cudaSuccess) return gpu_unusable("cudaMalloc");

    const int start_seed = 7;
    int seed = start_seed;
    dbuff_rand_dpr32(d_fill, fill_count, &seed, blocks, threads);  // waits for its kernel
    float lowest = 0.0f, highest = 0.0f;
    dbuff_minmax(d_fill, fill_count, &lowest, &highest);
    const float mean = dbuff_sum(d_fill, fill_count) / fill_count;

    cuarray<float> values;
    values.resize(fill_count);
    const bool copied =
        cudaMemcpy(values.data, d_fill, sizeof(float) * fill_count, cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(d_fill);
    if (!copied) return gpu_unusable("copying the fill back");

    std::printf("uniform fill of %d values: from %.6f to %.6f, mean %.4f\n", fill_count, lowest, highest, mean);
    c->expect(lowest >= 0.0f && highest <= 1.0f, "the uniform fill lies in [0, 1]");
    // Standard error of the mean of U[0, 1]: sqrt(1 / (12 n)), 0.0009 here.
    c->expect(std::fabs(mean - 0.5f) < 0.005f, "the fill's mean is within 5 standard errors of 1/2");
    c->expect(seed != start_seed, "the fill advanced the seed, so the next fill differs");

    // Element j is value j / P + 1 of the stream of GPU thread j % P (P the
    // launch's thread count), which the host can recompute from the seed.
    for (const int j : {0, 1, thread_count + 5, fill_count - 1}) {
        int state = dbuff_rand_seed_entry(start_seed, j % thread_count);
        float value = 0.0f;
        for (int k = 0; k <= j / thread_count; ++k) value = dpr32_randf(&state);
        c->expect(value == values.data[j], "the host recomputes a fill element from the seed");
    }

    // One record: the shape 250 x 400, then the values.
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = fill_rows;
    shape.data[1] = fill_columns;
    FILE* fp = std::fopen(path, "wb");
    if (fp == nullptr) {
        std::printf("day_one: cannot open %s for writing\n", path);
        c->expect(false, "the array file is written");
        return 0;
    }
    const int written = fwrite_ndarray(fp, &shape, &values);
    const bool closed = std::fclose(fp) == 0;  // the record reaches the file here
    c->expect(written == 0 && closed, "the array file is written");
    std::printf("wrote %s; read it back with: python3 test_scripts/ndarray.py %s\n", path, path);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "day_one_uniform.bin";
    checks c;
    int status = monte_carlo(&c);
    if (status == 0) status = random_fill(path, &c);
    if (status != 0) return status;
    if (c.failed > 0) {
        std::printf("day_one: %d check(s) failed\n", c.failed);
        return 1;
    }
    std::printf("day_one: all checks passed\n");
    return 0;
}
