// How the library's sources deal with the runtime's errors. Every failure
// takes one of three paths, each named here:
//   ok_or_report   the function reports it itself: one "<what> error: <text>"
//                  line, and the thread's last error is cleared;
//   ok_or_clear    it goes back to the caller as a result code, so it is
//                  cleared without a word;
//   ok_or_pending  it is left pending, for the caller's cuda_errortrap.
// Library-internal: not installed.
#pragma once

#include "tovcu_runtime.hpp"

#include <cstdio>

namespace zozerar {
namespace status {

// Prints "<what> error: <text of err>".
inline void print_error(const char* what, cudaError_t err)
{
    std::printf("%s error: %s\n", what, cudaGetErrorString(err));
}

// True when err is success; otherwise clears the last error and prints it.
inline bool ok_or_report(const char* what, cudaError_t err)
{
    if (err == cudaSuccess) return true;
    cudaGetLastError();
    print_error(what, err);
    return false;
}

// True when err is success; otherwise clears the last error silently.
inline bool ok_or_clear(cudaError_t err)
{
    if (err == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

// True when err is success; otherwise the error stays the last error.
inline bool ok_or_pending(cudaError_t err) { return err == cudaSuccess; }

// Waits for the launched work, then takes the pending error (clearing it).
// True when there was none; otherwise prints it as ok_or_report does.
inline bool launch_completed(const char* what)
{
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return true;
    print_error(what, err);
    return false;
}

// Clears, at the end of its scope, the errors that calls made within it left
// pending, unless the caller already had one pending when it began: cleanup
// that is not the caller's to check must not leave a spurious error.
class own_errors_cleared {
public:
    own_errors_cleared() : clean_(cudaPeekAtLastError() == cudaSuccess) {}
    ~own_errors_cleared()
    {
        if (clean_) cudaGetLastError();
    }
    own_errors_cleared(const own_errors_cleared&) = delete;
    own_errors_cleared& operator=(const own_errors_cleared&) = delete;

private:
    bool clean_;
};

}  // namespace status
}  // namespace zozerar
