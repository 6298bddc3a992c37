// Kernels' arguments and the device's own variables: structures passed by
// value, arguments of every width, __device__ variables and arrays reached
// through the symbol calls, static __shared__ memory declared in a
// __device__ function, a launch through a function pointer and one from a
// template, on the per-thread default stream, and a float maximum built on
// atomicCAS.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

struct Params {
    char tag;
    float4 scale;
    int offsets[5];
    double weight;
};

__device__ unsigned int d_calls;
__device__ float d_table[64];
__device__ float d_max;

__device__ float atomic_max_float(float* address, float value)
{
    int* bits = reinterpret_cast<int*>(address);
    int old = *bits, assumed;
    do {
        assumed = old;
        if (__int_as_float(assumed) >= value) break;
        old = atomicCAS(bits, assumed, __float_as_int(value));
    } while (old != assumed);
    return __int_as_float(old);
}

// The block's sum, through a shared array that the function declares itself.
__device__ float block_sum(float v)
{
    __shared__ float partial[256];
    partial[threadIdx.x] = v;
    __syncthreads();
    for (int s = blockDim.x / 2; s > 0; s /= 2) {
        if (threadIdx.x < s) partial[threadIdx.x] += partial[threadIdx.x + s];
        __syncthreads();
    }
    float total = partial[0];
    __syncthreads();
    return total;
}

__global__ void apply(Params p, short bias, bool negate, const float* __restrict__ in, float* __restrict__ out, int n)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    float v = 0.0f;
    if (i < n) {
        v = in[i] * p.scale.x + p.scale.w + d_table[i % 64] + p.offsets[i % 5] + bias;
        v = static_cast<float>(v * p.weight);
        if (negate) v = -v;
        out[i] = v;
        atomic_max_float(&d_max, v);
    }
    float total = block_sum(v);
    if (threadIdx.x == 0) {
        out[n + blockIdx.x] = total;
        atomicAdd(&d_calls, 1u);
    }
    if (p.tag != 'P' && i < n) out[i] = 0.0f;
}

__global__ void fill(float* out, int n, float value)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = value;
}

template <int VALUE>
__global__ void fill_const(float* out, int n)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = VALUE;
}

template <int VALUE>
void launch_fill(float* out, int n, cudaStream_t stream)
{
    fill_const<VALUE><<<(n + 127) / 128, 128, 0, stream>>>(out, n);
}

int main()
{
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int threads = 256, blocks = 5, n = threads * blocks - 17;
    float in[threads * blocks], out[threads * blocks + blocks], table[64];
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i % 11);
    for (int j = 0; j < 64; ++j) table[j] = static_cast<float>(j % 4);
    float *d_in, *d_out;
    CUDA_CHECK(cudaMalloc(&d_in, sizeof in));
    CUDA_CHECK(cudaMalloc(&d_out, sizeof out));
    CUDA_CHECK(cudaMemcpy(d_in, in, sizeof in, cudaMemcpyHostToDevice));

    cudaStream_t stream;
    CUDA_CHECK(cudaStreamCreate(&stream));
    CUDA_CHECK(cudaMemcpyToSymbolAsync(d_table, table, sizeof table, 0, cudaMemcpyHostToDevice, stream));
    CUDA_CHECK(cudaStreamSynchronize(stream));
    const unsigned zero = 0;
    const float lowest = -1e30f;
    CUDA_CHECK(cudaMemcpyToSymbol(d_calls, &zero, sizeof zero));
    float* max_address = nullptr;
    CUDA_CHECK(cudaGetSymbolAddress((void**)&max_address, d_max));
    CUDA_CHECK(cudaMemcpy(max_address, &lowest, sizeof lowest, cudaMemcpyHostToDevice));

    Params p;
    std::memset(&p, 0, sizeof p);
    p.tag = 'P';
    p.scale = make_float4(2.0f, 0.0f, 0.0f, 1.0f);
    for (int k = 0; k < 5; ++k) p.offsets[k] = k * 10;
    p.weight = 0.5;
    apply<<<blocks, threads>>>(p, (short)-3, false, d_in, d_out, n);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaMemcpy(out, d_out, sizeof out, cudaMemcpyDeviceToHost));
    unsigned calls = 0;
    float max = 0.0f;
    CUDA_CHECK(cudaMemcpyFromSymbol(&calls, d_calls, sizeof calls));
    CUDA_CHECK(cudaMemcpyFromSymbol(&max, d_max, sizeof max));

    int wrong = 0;
    float ref_max = lowest;
    for (int b = 0; b < blocks; ++b) {
        float sum = 0.0f;
        for (int t = 0; t < threads; ++t) {
            int i = b * threads + t;
            if (i >= n) continue;
            float v = (in[i] * 2.0f + 1.0f + table[i % 64] + (i % 5) * 10 - 3) * 0.5f;
            sum += v;
            ref_max = v > ref_max ? v : ref_max;
            if (out[i] != v && wrong++ < 5) std::printf("out[%d] = %g, expected %g\n", i, out[i], v);
        }
        if (out[n + b] != sum && wrong++ < 5) std::printf("block %d: sum %g, expected %g\n", b, out[n + b], sum);
    }
    std::printf("%u blocks counted, maximum %g (expected %g), %d wrong\n", calls, max, ref_max, wrong);
    bool ok = wrong == 0 && calls == blocks && max == ref_max;

    // A launch through a pointer to the kernel, then one from a template, on
    // the per-thread default stream.
    void (*kernel)(float*, int, float) = fill;
    kernel<<<(n + 127) / 128, 128>>>(d_out, n, 4.0f);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaMemcpy(out, d_out, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) ok = ok && out[i] == 4.0f;
    launch_fill<9>(d_out, n, cudaStreamPerThread);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaStreamSynchronize(cudaStreamPerThread));
    CUDA_CHECK(cudaMemcpy(out, d_out, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) ok = ok && out[i] == 9.0f;

    CUDA_CHECK(cudaStreamDestroy(stream));
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    std::printf("%s\n", ok ? "all right" : "WRONG");
    return ok ? 0 : 1;
}
