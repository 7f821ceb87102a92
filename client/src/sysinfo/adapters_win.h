#pragma once
// The system's graphics adapters, listed by one DXGI factory kept for the
// whole process. Under Wine every factory starts an OpenGL context (tens to
// hundreds of milliseconds of processor), so the inventory, the tuning state
// and the live reading all read this one list instead of making their own.
#include <windows.h>
#include <dxgi.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/com_win.h"
#include "sysinfo/vitals.h"

namespace tamsel {

struct KeptAdapters {
    // Which making of the list this is, counted from 1; 0 while none is kept
    // (no factory could be made). A caller that keeps something chosen from
    // the list chooses again when this changes.
    std::uint64_t generation = 0;
    std::vector<VitalsAdapter> adapters;           // in the factory's order
    std::vector<Released<IDXGIAdapter1>> handles;  // adapters[i]'s own
};

// `use` on the kept list under its lock, the list made first when
// adapterListDue says so: on first need, after the factory reports the
// adapters changed, or a minute after no factory could be made. Keep `use`
// short: every other reader waits for it.
void withKeptAdapters(const std::function<void(const KeptAdapters&)>& use);

// Graphics factories the process has made or tried to make.
std::uint64_t graphicsFactoriesMade();

}  // namespace tamsel
