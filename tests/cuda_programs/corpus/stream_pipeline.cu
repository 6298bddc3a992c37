// A copy-compute-copy pipeline over pinned memory: the input is cut into
// chunks, each chunk goes up, through a kernel and back on one of two
// non-blocking streams, and a host function queued after each chunk's copy
// back checks that chunk as soon as the stream reaches it. Events time the
// whole and order a final stream after the others.
#include <cuda_runtime.h>

#include <atomic>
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

__global__ void square_plus(const float* in, float* out, int n, float add)
{
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = in[i] * in[i] + add;
}

struct Chunk {
    const float* in;
    const float* out;
    int n;
    std::atomic<int>* good_chunks;
};

// Runs on a host thread when the stream gets there: the chunk's results are
// already back in pinned memory.
void CUDART_CB check_chunk(void* data)
{
    const Chunk* c = static_cast<const Chunk*>(data);
    for (int i = 0; i < c->n; ++i)
        if (c->out[i] != c->in[i] * c->in[i] + 1.0f) return;
    c->good_chunks->fetch_add(1);
}

int main()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count == 0) {
        std::printf("no CUDA device\n");
        return 77;
    }
    const int chunks = 8, chunk = 5000, n = chunks * chunk;
    float *h_in, *h_out;
    CUDA_CHECK(cudaHostAlloc(&h_in, n * sizeof(float), cudaHostAllocDefault));
    CUDA_CHECK(cudaMallocHost(&h_out, n * sizeof(float)));
    for (int i = 0; i < n; ++i) {
        h_in[i] = static_cast<float>(i % 100);
        h_out[i] = -1.0f;
    }
    float *d_in, *d_out;
    CUDA_CHECK(cudaMalloc(&d_in, n * sizeof(float)));
    CUDA_CHECK(cudaMalloc(&d_out, n * sizeof(float)));

    cudaStream_t streams[2], last;
    for (cudaStream_t& s : streams) CUDA_CHECK(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking));
    CUDA_CHECK(cudaStreamCreateWithFlags(&last, cudaStreamNonBlocking));
    unsigned int flags = 0;
    CUDA_CHECK(cudaStreamGetFlags(streams[0], &flags));
    cudaEvent_t start, stop, done[2];
    CUDA_CHECK(cudaEventCreate(&start));
    CUDA_CHECK(cudaEventCreate(&stop));
    for (cudaEvent_t& e : done) CUDA_CHECK(cudaEventCreateWithFlags(&e, cudaEventDisableTiming));

    std::atomic<int> good_chunks{0};
    Chunk info[chunks];
    CUDA_CHECK(cudaEventRecord(start, streams[0]));
    for (int c = 0; c < chunks; ++c) {
        cudaStream_t s = streams[c % 2];
        size_t off = (size_t)c * chunk;
        CUDA_CHECK(cudaMemcpyAsync(d_in + off, h_in + off, chunk * sizeof(float), cudaMemcpyHostToDevice, s));
        square_plus<<<(chunk + 255) / 256, 256, 0, s>>>(d_in + off, d_out + off, chunk, 1.0f);
        CUDA_CHECK(cudaGetLastError());
        CUDA_CHECK(cudaMemcpyAsync(h_out + off, d_out + off, chunk * sizeof(float), cudaMemcpyDeviceToHost, s));
        info[c] = Chunk{h_in + off, h_out + off, chunk, &good_chunks};
        CUDA_CHECK(cudaLaunchHostFunc(s, check_chunk, &info[c]));
    }
    // The last stream waits for both and doubles the whole output on the device.
    for (int i = 0; i < 2; ++i) {
        CUDA_CHECK(cudaEventRecord(done[i], streams[i]));
        CUDA_CHECK(cudaStreamWaitEvent(last, done[i], 0));
    }
    square_plus<<<(n + 255) / 256, 256, 0, last>>>(d_out, d_out, n, 0.0f);
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaEventRecord(stop, last));
    for (cudaStream_t& s : streams) CUDA_CHECK(cudaStreamSynchronize(s));
    CUDA_CHECK(cudaStreamSynchronize(last));
    CUDA_CHECK(cudaStreamQuery(last));
    float ms = -1.0f;
    CUDA_CHECK(cudaEventElapsedTime(&ms, start, stop));

    float sample = 0.0f;
    CUDA_CHECK(cudaMemcpy(&sample, d_out + 7, sizeof(float), cudaMemcpyDeviceToHost));
    const float expect7 = (7.0f * 7.0f + 1.0f) * (7.0f * 7.0f + 1.0f);
    std::printf("%d of %d chunks right, squared again: %g (expected %g), %.3f ms\n", good_chunks.load(), chunks, sample,
                expect7, ms);
    bool ok = good_chunks.load() == chunks && sample == expect7 && ms >= 0.0f && (flags & cudaStreamNonBlocking);

    for (cudaStream_t& s : streams) CUDA_CHECK(cudaStreamDestroy(s));
    CUDA_CHECK(cudaStreamDestroy(last));
    for (cudaEvent_t& e : done) CUDA_CHECK(cudaEventDestroy(e));
    CUDA_CHECK(cudaEventDestroy(start));
    CUDA_CHECK(cudaEventDestroy(stop));
    CUDA_CHECK(cudaFree(d_in));
    CUDA_CHECK(cudaFree(d_out));
    CUDA_CHECK(cudaFreeHost(h_in));
    CUDA_CHECK(cudaFreeHost(h_out));
    return ok ? 0 : 1;
}
