#pragma once
// The program's notion of now, replaceable so that schedules and ages are
// tested at chosen times.
#include <cstdint>
#include <functional>

namespace tamsel {

// Unix time in seconds. Tests replace the clock; an empty function restores it.
std::int64_t nowUnixSeconds();
void setClock(std::function<std::int64_t()> clock);

// Milliseconds on the monotonic clock, from an unspecified start (the
// system's on both builds): for spans, rests and ages that must not follow
// changes of the wall clock. Not replaced by setClock: code whose spans are
// tested takes this as an injected function.
std::int64_t steadyMilliseconds();

}  // namespace tamsel
