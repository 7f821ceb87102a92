#pragma once
// A process-wide pool of parked worker threads: a search, an index build or a
// walk splits its work into parts and pays no thread start for them.
#include <cstddef>
#include <functional>

namespace tamsel {

// Runs part(0) .. part(parts - 1), each exactly once, on this thread and on up
// to threads - 1 pool workers, and returns when every part has returned.
// Workers are started on first need, never more than the processor has, and
// stay parked until the process ends. When the pool is busy with another
// caller, or a worker cannot be started, the parts run here instead.
// A part may throw, on whichever thread it runs: parts not yet started are
// then skipped, and once every started part has returned the first exception
// is thrown again here, on the caller's thread. The pool stays usable.
void runParts(std::size_t parts, unsigned threads, const std::function<void(std::size_t)>& part);

// Threads a query or a build may use when the platform names none: as many as
// the processor has, at most 8.
unsigned defaultThreads();

// Workers started so far (for tests and the benchmark).
std::size_t poolWorkers();

}  // namespace tamsel
