#include "sysinfo/vitals_win.h"
#include "base/com_win.h"

#include <dxgi1_4.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/command_runner_win.h"
#include "base/guarded.h"
#include "base/text_win.h"
#include "sysinfo/adapters_win.h"
#include "sysinfo/hardware_win.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {
namespace {

constexpr double kBytesToMiB = 1.0 / 1048576.0;

std::uint64_t fileTimeValue(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

struct SlowPathCounts {
    std::atomic<std::uint64_t> cpuWindows{0};
    std::atomic<std::uint64_t> temperatureQueries{0};
};
SlowPathCounts& slowPathCounts() {
    static SlowPathCounts counts;
    return counts;
}

std::optional<CpuTimesSample> sampleCpuTimes() {
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return CpuTimesSample{fileTimeValue(idle), fileTimeValue(kernel), fileTimeValue(user), steadyMilliseconds()};
}

MemoryReading memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return {};
    return memoryReading(status.ullTotalPhys, status.ullAvailPhys);
}

BatteryReading battery() {
    SYSTEM_POWER_STATUS status{};
    bool ok = GetSystemPowerStatus(&status) != FALSE;
    return batteryReading(ok, status.ACLineStatus, status.BatteryLifePercent);
}

// The formatted items of a collected counter; false when the array cannot be
// had. Only reached once adding the counter succeeded: where the array call
// is not implemented, adding already fails.
bool counterItems(PDH_HCOUNTER counter, DWORD format, std::vector<CounterItem>& items) {
    DWORD bytes = 0, count = 0;
    if (PdhGetFormattedCounterArrayW(counter, format, &bytes, &count, nullptr) != static_cast<PDH_STATUS>(PDH_MORE_DATA) ||
        bytes == 0)
        return false;
    std::vector<unsigned char> buffer(bytes);
    auto* array = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    if (PdhGetFormattedCounterArrayW(counter, format, &bytes, &count, array) != ERROR_SUCCESS) return false;
    for (DWORD i = 0; i < count; ++i) {
        CounterItem item;
        if (array[i].szName) item.instance = wideToUtf8(array[i].szName);
        item.status = array[i].FmtValue.CStatus;
        item.value = format == PDH_FMT_LARGE ? static_cast<double>(array[i].FmtValue.largeValue)
                                             : array[i].FmtValue.doubleValue;
        items.push_back(std::move(item));
    }
    return true;
}

// A counter's query, opened once and kept from one sample to the next: a
// query opened for every sample costs milliseconds each time, and a counter
// this system does not have is not asked for again.
struct KeptCounter {
    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER counter = nullptr;
    bool attempted = false;
};

// False when the counter cannot be had, at this call or an earlier one;
// `opened` tells whether this call opened it.
bool openKeptCounter(KeptCounter& k, const wchar_t* counterPath, bool& opened) {
    opened = false;
    if (!k.attempted) {
        k.attempted = true;
        if (PdhOpenQueryW(nullptr, 0, &k.query) != ERROR_SUCCESS) {
            k.query = nullptr;
            return false;
        }
        if (PdhAddEnglishCounterW(k.query, counterPath, 0, &k.counter) != ERROR_SUCCESS) {
            PdhCloseQuery(k.query);
            k.query = nullptr;
            k.counter = nullptr;
            return false;
        }
        opened = true;
    }
    return k.query && k.counter;
}

// Never destroyed, as nothing closes the queries: a thread still reading at
// exit finds them whole.
Guarded<KeptCounter>& engineCounter() {
    static auto* kept = new Guarded<KeptCounter>;
    return *kept;
}
Guarded<std::map<std::wstring, KeptCounter>>& sumCounters() {
    static auto* kept = new Guarded<std::map<std::wstring, KeptCounter>>;
    return *kept;
}

}  // namespace

// The kept readings below are never destroyed either: the assistant's
// hardware monitor may still take a reading while the process exits.

double processorLoad() {
    static auto* kept = new Guarded<CpuLoadMemory>;
    // Sampled under the lock: a sample taken while another reading held it
    // would be older than the one that reading keeps.
    return kept->with([](CpuLoadMemory& memory) {
        std::optional<CpuTimesSample> now = sampleCpuTimes();
        if (!now) return -1.0;
        return cpuLoadReading(memory, *now, [] {
            ++slowPathCounts().cpuWindows;
            Sleep(120);
            return sampleCpuTimes();
        });
    });
}

double vitalsCpuTemperature() {
    static auto* kept = new Guarded<SourceRest>;
    return kept->with([](SourceRest& memory) {
        return thermalReading(memory, steadyMilliseconds(), [] {
            ++slowPathCounts().temperatureQueries;
            return readCpuTemperature();
        });
    });
}

VitalsSlowPaths vitalsSlowPaths() {
    SlowPathCounts& counts = slowPathCounts();
    return {counts.cpuWindows.load(), graphicsFactoriesMade(), counts.temperatureQueries.load()};
}

double readCpuTemperature() {
    double result = -1;
    bool first = true;
    // The page polls every second: a zone that does not answer soon is no reading this time.
    forEachWmiObject(
        L"ROOT\\WMI", "SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature",
        [&](IWbemClassObject* zone) {
            if (!first) return;
            first = false;
            WmiValue value = readWmiValue(zone, "CurrentTemperature");
            std::uint16_t type = std::holds_alternative<std::int32_t>(value)    ? kVariantI4
                                 : std::holds_alternative<std::uint32_t>(value) ? kVariantUI4
                                                                                 : 0;
            result = thermalZoneCelsius(type, wmiInteger(value).value_or(0));
        },
        1500);
    return result;
}

double pdhCounterArraySum(const wchar_t* counterPath) {
    auto kept = sumCounters().lock();
    KeptCounter& k = (*kept)[counterPath];
    bool opened = false;
    std::vector<CounterItem> items;
    if (!openKeptCounter(k, counterPath, opened) || PdhCollectQueryData(k.query) != ERROR_SUCCESS ||
        !counterItems(k.counter, PDH_FMT_LARGE, items))
        return -1;
    return counterSumMiB(items);
}

double gpuEngineLoad() {
    auto k = engineCounter().lock();
    bool opened = false;
    if (!openKeptCounter(*k, L"\\GPU Engine(*)\\Utilization Percentage", opened)) return -1;
    if (PdhCollectQueryData(k->query) != ERROR_SUCCESS || opened) return -1;  // the first is the base sample
    std::vector<CounterItem> items;
    if (!counterItems(k->counter, PDH_FMT_DOUBLE, items)) return -1;
    return busiestEngineLoad(items);
}

// What the reading keeps of the adapter list's choice, made again when the
// list is.
struct GpuMemorySource {
    std::mutex m;
    std::uint64_t generation = 0;     // the making of the list it was chosen from; 0: none
    Released<IDXGIAdapter3> adapter;  // the chosen one; empty when it cannot tell its use
    bool chosen = false;
    // The chosen adapter's name, kind and size; with none chosen (a software
    // renderer alone) only the name of the main adapter.
    GpuMemoryReading reading;
};

GpuMemorySource& gpuMemorySource() {
    // Never destroyed: at exit the graphics libraries may be gone before it.
    static GpuMemorySource* source = new GpuMemorySource;
    return *source;
}

void chooseGpuMemoryAdapter(GpuMemorySource& src, const KeptAdapters& list) {
    src.generation = list.generation;
    src.adapter.reset();
    src.chosen = false;
    src.reading = {};
    const std::vector<VitalsAdapter>& adapters = list.adapters;
    int named = vitalsNameAdapter(adapters);
    if (named >= 0) src.reading.name = adapters[static_cast<std::size_t>(named)].name;
    int chosen = chooseVitalsAdapter(adapters);
    if (chosen < 0) return;
    const VitalsAdapter& a = adapters[static_cast<std::size_t>(chosen)];
    src.chosen = true;
    src.reading.name = a.name;
    src.reading.shared = isIntegratedAdapter(a);
    src.reading.totalMB = static_cast<double>(src.reading.shared ? a.sharedBytes : a.dedicatedBytes) * kBytesToMiB;
    if (FAILED(list.handles[static_cast<std::size_t>(chosen)].p->QueryInterface(
            __uuidof(IDXGIAdapter3), reinterpret_cast<void**>(&src.adapter.p))))
        src.adapter.p = nullptr;
}

GpuMemoryReading gpuMemoryUsage() {
    GpuMemoryReading out;
    {
        GpuMemorySource& src = gpuMemorySource();
        std::lock_guard lock(src.m);
        withKeptAdapters([&](const KeptAdapters& list) {
            if (list.generation != src.generation) chooseGpuMemoryAdapter(src, list);
        });
        if (src.generation == 0) return out;
        out = src.reading;
        if (src.chosen) {
            DXGI_QUERY_VIDEO_MEMORY_INFO info{};
            if (src.adapter.p &&
                SUCCEEDED(src.adapter.p->QueryVideoMemoryInfo(
                    0, out.shared ? DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL : DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)))
                out.usedMB = static_cast<double>(info.CurrentUsage) * kBytesToMiB;
        }
    }
    double counted = pdhCounterArraySum(out.shared ? L"\\GPU Adapter Memory(*)\\Shared Usage"
                                                   : L"\\GPU Adapter Memory(*)\\Dedicated Usage");
    out.usedMB = vramInUse(counted, out.usedMB, out.totalMB);
    return out;
}

NvmlBinding loadNvml() {
    NvmlBinding nvml;
    // Full paths only: a nvml.dll beside the program or on PATH is never
    // taken. Its own folder and the system folder serve its dependencies.
    const DWORD flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    std::wstring system = systemProgramPath(L"nvml.dll");
    if (!system.empty()) nvml.module = LoadLibraryExW(system.c_str(), nullptr, flags);
    if (!nvml.module) {
        std::wstring nvsmi = programFilesFolder() + L"\\NVIDIA Corporation\\NVSMI\\nvml.dll";
        nvml.module = LoadLibraryExW(nvsmi.c_str(), nullptr, flags);
    }
    if (!nvml.module) return nvml;
    auto entry = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(nvml.module, name)); };
    auto init = reinterpret_cast<int (*)()>(entry("nvmlInit_v2"));
    auto byIndex = reinterpret_cast<int (*)(unsigned int, void**)>(entry("nvmlDeviceGetHandleByIndex_v2"));
    nvml.temperature = reinterpret_cast<int (*)(void*, int, unsigned int*)>(entry("nvmlDeviceGetTemperature"));
    nvml.powerUsage = reinterpret_cast<int (*)(void*, unsigned int*)>(entry("nvmlDeviceGetPowerUsage"));
    nvml.clockInfo = reinterpret_cast<int (*)(void*, int, unsigned int*)>(entry("nvmlDeviceGetClockInfo"));
    nvml.utilization = reinterpret_cast<int (*)(void*, unsigned int*)>(entry("nvmlDeviceGetUtilizationRates"));
    if (init && byIndex && init() == 0) {
        void* device = nullptr;
        if (byIndex(0, &device) == 0 && device) {
            nvml.device = device;
            nvml.ready = true;
        }
    }
    return nvml;
}

const NvmlBinding& nvmlBinding() {
    static const NvmlBinding binding = loadNvml();
    return binding;
}

bool queryNvml(const NvmlBinding& nvml, NvmlReading& reading) {
    if (!nvml.ready) return false;
    bool any = false;
    unsigned int value = 0;
    if (nvml.temperature && nvml.temperature(nvml.device, 0, &value) == 0) {
        reading.tempC = value;
        any = true;
    }
    if (nvml.powerUsage && nvml.powerUsage(nvml.device, &value) == 0) {
        reading.powerW = value / 1000.0;
        any = true;
    }
    if (nvml.clockInfo && nvml.clockInfo(nvml.device, 0, &value) == 0) {
        reading.coreMHz = value;
        any = true;
    }
    unsigned int rates[2] = {};
    if (nvml.utilization && nvml.utilization(nvml.device, rates) == 0) {
        reading.loadPct = rates[0];
        any = true;
    }
    return any;
}

VitalsSources systemVitalsSources() {
    VitalsSources s;
    s.cpuLoad = processorLoad;
    s.cpuTemperature = vitalsCpuTemperature;
    s.memory = memory;
    s.gpuMemory = gpuMemoryUsage;
    s.nvml = [](NvmlReading& r) { return queryNvml(nvmlBinding(), r); };
    s.engineLoad = gpuEngineLoad;
    // No fallback for the adapter's name: the memory source names the main
    // adapter from the same kept list the inventory reads, so asking the
    // inventory could find no other.
    s.battery = battery;
    return s;
}

}  // namespace tamsel
