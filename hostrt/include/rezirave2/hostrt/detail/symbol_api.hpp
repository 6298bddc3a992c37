// The host runtime's symbol calls, in the runtime's C++ form: a symbol is
// named by the variable itself (cudaMemcpyToSymbol(coefficients, ...)). With
// __device__ and __constant__ defined away, such a variable is a plain global
// that kernels read and write directly, and a copy to it is a copy into it.
//
// A GPU refuses with cudaErrorInvalidSymbol a variable that is not declared
// __device__ or __constant__; the host cannot tell one from any other global,
// so it takes every variable. The C form, which names a symbol by its address
// (a const void*) and so gives no size to check a copy against, is not
// provided: such a call does not compile.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/symbol_api.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include "api.hpp"

#include <cstddef>

namespace zozerar {
namespace hostrt_detail {

// Copies count bytes between `other` and the symbol's bytes from `offset`,
// into the symbol when to_symbol. offset + count beyond the symbol's
// symbol_size bytes is cudaErrorInvalidValue; a kind other than
// cudaMemcpyHostToDevice (cudaMemcpyDeviceToHost from a symbol),
// cudaMemcpyDeviceToDevice or cudaMemcpyDefault is
// cudaErrorInvalidMemcpyDirection; `other` must be memory of the side the kind
// names, as for cudaMemcpy. Nothing is copied on error.
cudaError_t copy_symbol(bool to_symbol, const void* symbol, std::size_t symbol_size, void* other, std::size_t count,
                        std::size_t offset, cudaMemcpyKind kind, bool async, cudaStream_t stream);
// The symbol's device address (its own, here) and size; from then on copies
// and sets take that address as device memory.
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t symbol_size);
cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_size);

}  // namespace hostrt_detail
}  // namespace zozerar

template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice)
{
    return zozerar::hostrt_detail::copy_symbol(true, &symbol, sizeof(T), const_cast<void*>(src), count, offset, kind,
                                               false, nullptr);
}

template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost)
{
    return zozerar::hostrt_detail::copy_symbol(false, &symbol, sizeof(T), dst, count, offset, kind, false, nullptr);
}

template <class T>
inline cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                           cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = nullptr)
{
    return zozerar::hostrt_detail::copy_symbol(true, &symbol, sizeof(T), const_cast<void*>(src), count, offset, kind,
                                               true, stream);
}

template <class T>
inline cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                             cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                             cudaStream_t stream = nullptr)
{
    return zozerar::hostrt_detail::copy_symbol(false, &symbol, sizeof(T), dst, count, offset, kind, true, stream);
}

template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol)
{
    return zozerar::hostrt_detail::symbol_address(devPtr, &symbol, sizeof(T));
}

template <class T>
inline cudaError_t cudaGetSymbolSize(std::size_t* size, const T& symbol)
{
    return zozerar::hostrt_detail::symbol_size(size, &symbol, sizeof(T));
}

// The C forms name a symbol by address alone; refused at compile time.
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) = delete;
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) = delete;
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) = delete;
cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) = delete;
