// Reductions of GPU buffers: dbuff_sum and dbuff_minmax, their kernels and
// launch sizes. Their host twins are in host/tovcuarray_dops_twins.cpp.
#include "tovcuarray_dops.hpp"

#include "host_twins.hpp"
#include "status.hpp"
#include "buffer_support.hpp"

#include <cmath>
#include <cstddef>
#include <memory>

namespace zozerar {

using dops_detail::device_scratch;
using dops_detail::global_thread;
using dops_detail::grid_threads;

namespace {

// The most threads per block a reduction launches.
constexpr int kReductionMaxThreads = 512;

dbuff_launch_size reduction_launch(int n, int threshold, int divisor)
{
    if (n <= threshold) return {1, 1};
    int t = static_cast<int>(std::sqrt(static_cast<float>(n / divisor)));
    if (t > kReductionMaxThreads) t = kReductionMaxThreads;
    if (t < 1) t = 1;
    return {divisor, t};
}

// Copies n results back. A failure is reported unless `already_reported`: on
// a GPU a kernel fault is sticky, so the copy after a reported launch error
// fails with the same error, which is not printed twice.
template <typename T>
bool copy_back(const char* what, T* host, const T* device, long long n, bool already_reported)
{
    const cudaError_t err = cudaMemcpy(host, device, static_cast<std::size_t>(n) * sizeof(T), cudaMemcpyDeviceToHost);
    if (status::ok_or_clear(err)) return true;
    if (!already_reported) status::print_error(what, err);
    return false;
}

}  // namespace

dbuff_launch_size dbuff_sum_launch(int n) { return reduction_launch(n, 100, 10); }
dbuff_launch_size dbuff_minmax_launch(int n) { return reduction_launch(n, 25, 25); }

// Elements a reduction thread loads ahead of the work on them. A grid-stride
// loop whose iterations depend on each other leaves a thread about one load
// in flight per unrolled iteration; the reductions' launch sizes are fixed
// and small, so each thread has to keep many loads in flight on its own.
constexpr int kReductionBatch = 16;

// Calls visit(buffer[j]) for j = first, first + stride, ... while j < n, in
// increasing j. The elements are loaded kReductionBatch at a time into
// registers before the first of them is visited, so the loads of a batch are
// independent of each other and of the visits; the visits keep their order.
// The last, partial batch loads only the elements below n.
template <typename T, typename Visit>
__device__ inline void visit_strided(const T* buffer, long long n, long long first, long long stride, Visit& visit)
{
    constexpr int batch = kReductionBatch;
    long long j = first;
    for (; j + (batch - 1) * stride < n; j += batch * stride) {
        const T* p = buffer + j;
        T v[batch];
        REZIRAVE2_UNROLL
        for (int k = 0; k < batch; ++k) v[k] = p[k * stride];
        REZIRAVE2_UNROLL
        for (int k = 0; k < batch; ++k) visit(v[k]);
    }
    if (j < n) {
        T v[batch];
        REZIRAVE2_UNROLL
        for (int k = 0; k < batch; ++k) v[k] = j + k * stride < n ? buffer[j + k * stride] : T(0);
        REZIRAVE2_UNROLL
        for (int k = 0; k < batch; ++k)
            if (j + k * stride < n) visit(v[k]);
    }
}

// Register budget: __launch_bounds__(1024, 1) on both reduction kernels. Any
// block size up to 1,024 threads launches (the library's own launches use at
// most kReductionMaxThreads, but the kernels are public and their callers
// choose), and one resident block of 1,024 leaves 64 registers a thread,
// enough to keep a whole batch of loads outstanding: 16 in flight on sm_75,
// sm_80 and sm_90. Left to itself the compiler holds sm_80 and sm_90 at about
// 32 registers and folds in the first elements before the batch's last loads
// are issued (5 to 13 in flight); a maximum of 1,024 threads without the
// minimum of one block gives 10 to 14. docs/performance.md has the figures
// and bench/sass_check.py checks them.
template <typename T>
__global__ void __launch_bounds__(1024, 1) dbuff_sum_kf(const T* buffer, int n, T* partial)
{
    const long long g = global_thread();
    T acc = T(0);
    auto add = [&acc](T v) { acc += v; };
    visit_strided(buffer, n, g, grid_threads(), add);
    partial[g] = acc;
}

// The running maximum and minimum are locals, so they stay in registers and
// are stored once; the comparisons are those of comparing each later element
// with maxima[g] and minima[g] in turn. The buffer is read through plain
// pointers: the simulated GPU the tests run on finds no kernel whose PTX uses
// the non-coherent loads that restrict-qualified pointers produce.
template <typename T>
__global__ void __launch_bounds__(1024, 1) dbuff_minmax_kf(const T* buffer, int n, T* maxima, T* minima)
{
    const long long g = global_thread();
    if (g >= n) return;
    const long long stride = grid_threads();
    T hi = buffer[g];
    T lo = hi;
    auto compare = [&hi, &lo](T v) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    };
    visit_strided(buffer, n, g + stride, stride, compare);
    maxima[g] = hi;
    minima[g] = lo;
}

template <typename T>
T dbuff_sum(const T* buffer, int n)
{
    static const char* const what = "tovcu::dbuff_sum";
    if (buffer == nullptr || n <= 0) return T(0);
    const dbuff_launch_size ls = dbuff_sum_launch(n);
    const long long count = static_cast<long long>(ls.blocks) * ls.threads;
    std::unique_ptr<T[]> host(new T[count]);
    T* partial = device_scratch<T>(what, count);
    if (partial == nullptr) return T(0);

    launch<dbuff_sum_kf<T>>(dim3(ls.blocks), dim3(ls.threads), buffer, n, partial);
    const bool failed = !status::launch_completed(what);
    const bool copied = copy_back(what, host.get(), partial, count, failed);
    cudaFree(partial);
    if (failed || !copied) return T(0);

    T acc = T(0);
    for (long long i = 0; i < count; ++i) acc += host[i];
    return acc;
}

template <typename T>
void dbuff_minmax(const T* buffer, int n, T* min, T* max)
{
    static const char* const what = "tovcu::dbuff_minmax";
    auto store = [&](T lo, T hi) {
        if (max != nullptr) *max = hi;
        if (min != nullptr) *min = lo;
    };
    if (buffer == nullptr || n <= 0) return store(T(0), T(0));
    const dbuff_launch_size ls = dbuff_minmax_launch(n);
    const long long count = static_cast<long long>(ls.blocks) * ls.threads;
    std::unique_ptr<T[]> host_max(new T[count]);
    std::unique_ptr<T[]> host_min(new T[count]);
    T* dev_max = device_scratch<T>(what, count);
    T* dev_min = dev_max != nullptr ? device_scratch<T>(what, count) : nullptr;
    if (dev_min == nullptr) {
        cudaFree(dev_max);
        return store(T(0), T(0));
    }

    launch<dbuff_minmax_kf<T>>(dim3(ls.blocks), dim3(ls.threads), buffer, n, dev_max, dev_min);
    const bool failed = !status::launch_completed(what);
    const bool copied = copy_back(what, host_max.get(), dev_max, count, failed) &&
                        copy_back(what, host_min.get(), dev_min, count, failed);
    cudaFree(dev_max);
    cudaFree(dev_min);
    if (failed || !copied) return store(T(0), T(0));

    T hi = host_max[0];
    T lo = host_min[0];
    for (long long i = 1; i < count; ++i) {
        if (host_max[i] > hi) hi = host_max[i];
        if (host_min[i] < lo) lo = host_min[i];
    }
    store(lo, hi);
}

// Each kernel with its host twin.
#define REZIRAVE2_INSTANTIATE_REDUCTIONS(T)                                                                            \
    template T dbuff_sum<T>(const T*, int);                                                                            \
    template void dbuff_minmax<T>(const T*, int, T*, T*);                                                              \
    template __global__ void dbuff_sum_kf<T>(const T*, int, T*);                                                       \
    template __global__ void dbuff_minmax_kf<T>(const T*, int, T*, T*);                                                \
    REZIRAVE2_HOST_TWIN(dbuff_sum_kf<T>, twin_detail::dbuff_sum_twin<T>);                                              \
    REZIRAVE2_HOST_TWIN(dbuff_minmax_kf<T>, twin_detail::dbuff_minmax_twin<T>);

REZIRAVE2_INSTANTIATE_REDUCTIONS(float)
REZIRAVE2_INSTANTIATE_REDUCTIONS(double)

#undef REZIRAVE2_INSTANTIATE_REDUCTIONS

}  // namespace zozerar
