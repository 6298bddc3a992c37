// y = a * x + y in half precision, two elements at a time with __half2 and
// __hfma2; an odd element count leaves the last one to __hfma.
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define CUDA_CHECK(call)                                                                                               \
    do {                                                                                                               \
        cudaError_t err_ = (call);                                                                                     \
        if (err_ != cudaSuccess) {                                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, cudaGetErrorString(err_));              \
            std::exit(1);                                                                                              \
        }                                                                                                              \
    } while (0)

__global__ void haxpy(int n, __half a, const __half* x, __half* y)
{
    const __half2 a2 = __half2half2(a);
    const __half2* x2 = reinterpret_cast<const __half2*>(x);
    __half2* y2 = reinterpret_cast<__half2*>(y);
    int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n / 2; i += stride) y2[i] = __hfma2(a2, x2[i], y2[i]);
    if (blockIdx.x == 0 && threadIdx.x == 0 && n % 2 == 1) y[n - 1] = __hfma(a, x[n - 1], y[n - 1]);
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int n = 4099;
    const float a = 1.5f;
    std::vector<__half> x(n), y(n);
    std::vector<float> expected(n);
    for (int i = 0; i < n; ++i) {
        // Quarters and small integers, so that a * x + y is exact in half
        // except where the sum exceeds 2048 and rounding is to nearest even:
        // the reference rounds the exact float result once, as an FMA does.
        float xf = static_cast<float>(i % 64) * 0.25f;
        float yf = static_cast<float>(i % 3000) - 1000.0f;
        x[i] = __float2half(xf);
        y[i] = __float2half(yf);
        expected[i] = __half2float(__float2half(a * xf + yf));
    }
    __half *d_x, *d_y;
    CUDA_CHECK(cudaMalloc(&d_x, n * sizeof(__half)));
    CUDA_CHECK(cudaMalloc(&d_y, n * sizeof(__half)));
    CUDA_CHECK(cudaMemcpy(d_x, x.data(), n * sizeof(__half), cudaMemcpyHostToDevice));
    CUDA_CHECK(cudaMemcpy(d_y, y.data(), n * sizeof(__half), cudaMemcpyHostToDevice));
    haxpy<<<8, 128>>>(n, __float2half(a), d_x, d_y);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaMemcpy(y.data(), d_y, n * sizeof(__half), cudaMemcpyDeviceToHost));

    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        float got = __half2float(y[i]);
        if (got != expected[i] && wrong++ < 5) std::printf("y[%d] = %g, expected %g\n", i, got, expected[i]);
    }
    std::printf("haxpy of %d halves: %d wrong\n", n, wrong);
    CUDA_CHECK(cudaFree(d_x));
    CUDA_CHECK(cudaFree(d_y));
    return wrong == 0 ? 0 : 1;
}
