// The host runtime's worker pool: how a launch's blocks, and the library's
// host twins, are spread over the CPU cores. Included by detail/emulator.hpp.
//
// A parallel run is a number of parts, handed out one at a time from an
// atomic cursor. The calling thread takes parts too; a worker of the pool
// joins by claiming a part, so the run is over when its parts are, whether or
// not every worker woke in time to take one.
#pragma once

#if !defined(REZIRAVE2_HOSTRT_INSIDE)
// clang-format off
#error "rezirave2/hostrt/detail/parallel.hpp is part of the host runtime's implementation; include <rezirave2/hostrt/cuda_runtime.hpp> instead"
// clang-format on
#endif

#include <type_traits>
#include <utility>

namespace zozerar {
namespace hostrt_detail {

// The parts of one parallel run, as a thread that joined it takes them.
struct part_source;

// True, with `part` set, while parts are left; false once none is, and the
// calling thread has then left the run: it must not take parts again.
bool next_part(part_source& parts, long long& part);

// Called once on each thread that joins a run, the caller included, with the
// first part it claimed; it takes the rest with next_part until none is left.
using participant_fn = void (*)(const void* self, long long first_part, part_source& parts);

// The most parts a run may have.
constexpr long long max_parallel_parts = (1LL << 20) - 1;

// Runs parts [0, parts) on the calling thread and the pool's workers; returns
// when every part is done. `participant` must not throw. From inside a run
// (nested), every part runs on the calling thread.
void run_parallel(long long parts, participant_fn participant, const void* self);

// How many threads a run can spread over: the caller and the pool's workers.
// OMP_NUM_THREADS, when set, else the processors the process may run on.
int parallel_threads();

}  // namespace hostrt_detail

namespace hostrt {

// The number of threads, the caller included, that launches and for_each_part
// spread their work over.
inline int worker_count() { return hostrt_detail::parallel_threads(); }

// Calls body(part) once for every part in [0, parts), on the calling thread
// and the host runtime's workers, and returns when all are done. Parts are
// handed out one at a time, so uneven parts balance. body must not throw.
template <typename Body>
void for_each_part(long long parts, Body&& body)
{
    using body_type = std::remove_reference_t<Body>;
    if (parts <= 0) return;
    if (parts == 1 || hostrt_detail::parallel_threads() == 1) {
        for (long long p = 0; p < parts; ++p) body(p);
        return;
    }
    // Parts beyond the cursor's reach are grouped, each group in order.
    const long long groups = parts < hostrt_detail::max_parallel_parts ? parts : hostrt_detail::max_parallel_parts;
    struct run_state {
        body_type* body;
        long long parts, groups;
    } state{&body, parts, groups};
    auto participant = [](const void* self, long long part, hostrt_detail::part_source& source) {
        const run_state& s = *static_cast<const run_state*>(self);
        do {
            const long long lo = s.parts * part / s.groups, hi = s.parts * (part + 1) / s.groups;
            for (long long p = lo; p < hi; ++p) (*s.body)(p);
        } while (hostrt_detail::next_part(source, part));
    };
    hostrt_detail::run_parallel(groups, participant, &state);
}

}  // namespace hostrt
}  // namespace zozerar
