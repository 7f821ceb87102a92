#include "sysinfo/vitals_win.h"
#include "base/com_win.h"

#include <dxgi1_4.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <mutex>
#include <vector>

#include "base/command_runner_win.h"
#include "base/text_win.h"
#include "sysinfo/hardware.h"
#include "sysinfo/hardware_win.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {
namespace {

constexpr double kBytesToMiB = 1.0 / 1048576.0;

std::uint64_t fileTimeValue(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

double cpuLoad() {
    FILETIME idle0, kernel0, user0, idle1, kernel1, user1;
    if (!GetSystemTimes(&idle0, &kernel0, &user0)) return -1;
    Sleep(120);
    if (!GetSystemTimes(&idle1, &kernel1, &user1)) return -1;
    return cpuLoadBetween(fileTimeValue(idle0), fileTimeValue(kernel0), fileTimeValue(user0), fileTimeValue(idle1),
                          fileTimeValue(kernel1), fileTimeValue(user1));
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

struct EngineQuery {
    std::mutex m;
    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER counter = nullptr;
    bool attempted = false;
};
EngineQuery& engineQuery() {
    static EngineQuery q;
    return q;
}

}  // namespace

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
    PDH_HQUERY query = nullptr;
    if (PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) return -1;
    double result = -1;
    PDH_HCOUNTER counter = nullptr;
    std::vector<CounterItem> items;
    if (PdhAddEnglishCounterW(query, counterPath, 0, &counter) == ERROR_SUCCESS &&
        PdhCollectQueryData(query) == ERROR_SUCCESS && counterItems(counter, PDH_FMT_LARGE, items))
        result = counterSumMiB(items);
    PdhCloseQuery(query);
    return result;
}

double gpuEngineLoad() {
    EngineQuery& q = engineQuery();
    std::lock_guard lock(q.m);
    if (!q.attempted) {
        q.attempted = true;
        if (PdhOpenQueryW(nullptr, 0, &q.query) != ERROR_SUCCESS) {
            q.query = nullptr;
            return -1;
        }
        if (PdhAddEnglishCounterW(q.query, L"\\GPU Engine(*)\\Utilization Percentage", 0, &q.counter) !=
            ERROR_SUCCESS) {
            PdhCloseQuery(q.query);
            q.query = nullptr;
            q.counter = nullptr;
            return -1;
        }
        PdhCollectQueryData(q.query);  // the base sample
        return -1;
    }
    if (!q.query || !q.counter || PdhCollectQueryData(q.query) != ERROR_SUCCESS) return -1;
    std::vector<CounterItem> items;
    if (!counterItems(q.counter, PDH_FMT_DOUBLE, items)) return -1;
    return busiestEngineLoad(items);
}

// The adapter whose memory is read, kept from one sample to the next while
// the factory says the system's adapters are unchanged. A factory made for
// every sample starts the graphics stack each time: under Wine that is a
// whole OpenGL context, some 0.4 s of processor for each sample.
struct GpuMemorySource {
    std::mutex m;
    Released<IDXGIFactory1> factory;
    Released<IDXGIAdapter3> adapter;  // the chosen one; empty when it cannot tell its use
    bool chosen = false;
    GpuMemoryReading reading;  // its name, kind and size
};

GpuMemorySource& gpuMemorySource() {
    // Never destroyed: at exit the graphics libraries may be gone before it.
    static GpuMemorySource* source = new GpuMemorySource;
    return *source;
}

// Makes a fresh factory and chooses the adapter again; false, with nothing
// kept, when no factory can be made.
bool reopenGpuMemorySource(GpuMemorySource& src) {
    src.adapter.reset();
    src.chosen = false;
    src.reading = {};
    src.factory.reset();
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&src.factory.p))) || !src.factory.p) {
        src.factory.p = nullptr;
        return false;
    }
    std::vector<VitalsAdapter> adapters;
    std::vector<Released<IDXGIAdapter1>> handles;
    for (UINT i = 0;; ++i) {
        Released<IDXGIAdapter1> adapter;
        if (src.factory.p->EnumAdapters1(i, &adapter.p) == DXGI_ERROR_NOT_FOUND || !adapter.p) break;
        DXGI_ADAPTER_DESC1 desc{};
        if (FAILED(adapter.p->GetDesc1(&desc))) continue;
        VitalsAdapter a;
        a.name = wideToUtf8(std::wstring_view(desc.Description, wcsnlen(desc.Description, std::size(desc.Description))));
        a.dedicatedBytes = desc.DedicatedVideoMemory;
        a.sharedBytes = desc.SharedSystemMemory;
        a.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
        adapters.push_back(std::move(a));
        handles.push_back(std::move(adapter));
    }
    int chosen = chooseVitalsAdapter(adapters);
    if (chosen < 0) return true;
    const VitalsAdapter& a = adapters[static_cast<std::size_t>(chosen)];
    src.chosen = true;
    src.reading.name = a.name;
    src.reading.shared = isIntegratedAdapter(a);
    src.reading.totalMB = static_cast<double>(src.reading.shared ? a.sharedBytes : a.dedicatedBytes) * kBytesToMiB;
    if (FAILED(handles[static_cast<std::size_t>(chosen)].p->QueryInterface(__uuidof(IDXGIAdapter3),
                                                                         reinterpret_cast<void**>(&src.adapter.p))))
        src.adapter.p = nullptr;
    return true;
}

GpuMemoryReading gpuMemoryUsage() {
    GpuMemoryReading out;
    {
        GpuMemorySource& src = gpuMemorySource();
        std::lock_guard lock(src.m);
        if ((!src.factory.p || !src.factory.p->IsCurrent()) && !reopenGpuMemorySource(src)) return out;
        if (src.chosen) {
            out = src.reading;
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
    s.cpuLoad = cpuLoad;
    s.cpuTemperature = readCpuTemperature;
    s.memory = memory;
    s.gpuMemory = gpuMemoryUsage;
    s.nvml = [](NvmlReading& r) { return queryNvml(nvmlBinding(), r); };
    s.engineLoad = gpuEngineLoad;
    s.primaryGpuName = [] {
        std::string vendor, name;
        detectPrimaryGpu(vendor, name);
        return name;
    };
    s.battery = battery;
    return s;
}

}  // namespace tamsel
