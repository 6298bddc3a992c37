// Unified memory: arrays from cudaMallocManaged and a __managed__ variable are
// written by the host, updated by kernels and read by the host after
// cudaDeviceSynchronize, with no explicit copy.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

struct Particle {
    float x, v;
};

__managed__ int steps_done = 0;

__global__ void step(Particle* p, int n, float dt)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) p[i].x += p[i].v * dt;
    if (i == 0) steps_done += 1;
}

__global__ void count_right(const Particle* p, int n, float limit, unsigned* count)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n && p[i].x > limit) atomicAdd(count, 1u);
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    int managed = 0;
    CUDA_CHECK(cudaDeviceGetAttribute(&managed, cudaDevAttrManagedMemory, 0));
    if (!managed) {
        std::printf("the device has no managed memory\n");
        return 77;
    }
    const int n = 5000;
    Particle* p;
    unsigned* count;
    CUDA_CHECK(cudaMallocManaged(&p, n * sizeof(Particle)));
    CUDA_CHECK(cudaMallocManaged(&count, sizeof(unsigned), cudaMemAttachGlobal));
    for (int i = 0; i < n; ++i) p[i] = Particle{0.0f, static_cast<float>(i % 10)};
    *count = 0;

    cudaPointerAttributes attrs;
    CUDA_CHECK(cudaPointerGetAttributes(&attrs, p));
    bool ok = attrs.type == cudaMemoryTypeManaged;

    const int steps = 4;
    for (int s = 0; s < steps; ++s) step<<<(n + 255) / 256, 256>>>(p, n, 0.5f);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaDeviceSynchronize());
    // The host updates the data between kernels, then a kernel reads it.
    for (int i = 0; i < n; i += 2) p[i].x = -p[i].x;
    count_right<<<(n + 127) / 128, 128>>>(p, n, 5.0f, count);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaDeviceSynchronize());

    unsigned expected = 0;
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        float x = static_cast<float>(i % 10) * 0.5f * steps * (i % 2 == 0 ? -1.0f : 1.0f);
        if (p[i].x != x && wrong++ < 5) std::printf("p[%d].x = %g, expected %g\n", i, p[i].x, x);
        if (x > 5.0f) ++expected;
    }
    std::printf("%d steps, %u particles past 5 (expected %u), %d wrong\n", steps_done, *count, expected, wrong);
    ok = ok && wrong == 0 && *count == expected && steps_done == steps;
    CUDA_CHECK(cudaFree(p));
    CUDA_CHECK(cudaFree(count));
    return ok ? 0 : 1;
}
