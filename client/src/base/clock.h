#pragma once
// The program's notion of now, replaceable so that schedules and ages are
// tested at chosen times.
#include <cstdint>
#include <functional>

namespace tamsel {

// Unix time in seconds. Tests replace the clock; an empty function restores it.
std::int64_t nowUnixSeconds();
void setClock(std::function<std::int64_t()> clock);

}  // namespace tamsel
