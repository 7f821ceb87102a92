#pragma once
#include <windows.h>

#include "sysinfo/vitals.h"

namespace tamsel {

// The management library of an NVIDIA driver, bound at run time.
struct NvmlBinding {
    HMODULE module = nullptr;
    void* device = nullptr;  // GPU 0
    int (*temperature)(void*, int, unsigned int*) = nullptr;
    int (*powerUsage)(void*, unsigned int*) = nullptr;
    int (*clockInfo)(void*, int, unsigned int*) = nullptr;
    int (*utilization)(void*, unsigned int*) = nullptr;  // {gpu, memory}
    bool ready = false;
};

// One attempt to load and start the library, only from the system folder or
// the driver's NVSMI folder under Program Files (never by the DLL search
// path). A failed attempt keeps the module loaded if it loaded.
NvmlBinding loadNvml();
// The process-wide binding, loaded by the first caller.
const NvmlBinding& nvmlBinding();
// True when at least one value was read; values not read stay as they were.
bool queryNvml(const NvmlBinding& nvml, NvmlReading& reading);

// Adapter name and memory from DXGI, the memory in use from the counters.
GpuMemoryReading gpuMemoryUsage();
// MiB summed over every instance of a counter path; -1 when unknown. The
// path's query stays open for the next call.
double pdhCounterArraySum(const wchar_t* counterPath);
// Busiest graphics engine type since the previous call; -1 on the first.
double gpuEngineLoad();

// The processor load the live reading shows: cpuLoadReading over this
// process's kept GetSystemTimes sample.
double processorLoad();
// The processor temperature the live reading shows: thermalReading over
// readCpuTemperature.
double vitalsCpuTemperature();

// How often, since the process started, the live reading took its costly
// paths; the benchmark prints them, the tests compare two readings' counts.
struct VitalsSlowPaths {
    std::uint64_t cpuWindows = 0;          // a sleep between two samples
    std::uint64_t adapterFactories = 0;    // a graphics factory for the kept adapter list (made or tried)
    std::uint64_t temperatureQueries = 0;  // a WMI query of the thermal zone
};
VitalsSlowPaths vitalsSlowPaths();

}  // namespace tamsel
