// The non-throwing new[] of this executable, which the tests of the random
// fills can tell to refuse (see random_fills_support.hpp).
#include <atomic>
#include <cstddef>
#include <new>

std::atomic<bool> refuse_nothrow_array_new{false};

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (refuse_nothrow_array_new.load()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
