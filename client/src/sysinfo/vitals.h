#pragma once
// One live reading of the machine (processor, memory, graphics adapter,
// battery) as the JSON text the page polls and the assistant's hardware
// monitor returns. Every source is optional: what cannot be read is null.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// Readings use -1 for "unknown"; 0 is a real reading.
struct MemoryReading {
    double usedPct = 0;
    double usedMB = 0;
    double totalMB = 0;
};

struct GpuMemoryReading {
    double usedMB = -1;
    double totalMB = -1;
    std::string name;  // UTF-8; empty when no adapter was found
    bool shared = false;
};

struct NvmlReading {
    double tempC = -1;
    double coreMHz = -1;
    double powerW = -1;
    double loadPct = -1;
};

struct BatteryReading {
    bool present = false;
    double pct = -1;
    bool charging = false;
};

// Where each part of the reading comes from. An empty function is a source
// this build does not have: its values stay unknown.
struct VitalsSources {
    std::function<double()> cpuLoad;         // percent over a short window
    std::function<double()> cpuTemperature;  // readCpuTemperature
    std::function<MemoryReading()> memory;
    std::function<GpuMemoryReading()> gpuMemory;
    std::function<bool(NvmlReading&)> nvml;  // true when anything was read
    std::function<double()> engineLoad;      // gpuEngineLoad
    std::function<std::string()> primaryGpuName;
    std::function<BatteryReading()> battery;
};

// The sources in the order a reading takes them, the reply built from what
// they gave.
std::string buildVitals(const VitalsSources& sources);

// The real sources of this build (all empty on the host build).
VitalsSources systemVitalsSources();

// One reading of the system; never fails. Page command "getVitals".
std::string getVitals();

// Processor temperature in °C from the first ACPI thermal zone; -1 unknown.
double readCpuTemperature();

// --- Plain rules, fed by the platform code ---------------------------------

// Percent of processor time busy between two GetSystemTimes samples (kernel
// time includes idle time); -1 when no time passed.
double cpuLoadBetween(std::uint64_t idle0, std::uint64_t kernel0, std::uint64_t user0, std::uint64_t idle1,
                      std::uint64_t kernel1, std::uint64_t user1);

// One GetSystemTimes sample and when it was taken (steady clock).
struct CpuTimesSample {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
    std::int64_t atMs = 0;
};

// What one processor-load reading leaves for the next.
struct CpuLoadMemory {
    bool kept = false;
    CpuTimesSample sample;
    double load = -1;  // the last load worked out
};
constexpr std::int64_t kCpuLoadShortestMs = 100;  // a shorter span says little
constexpr std::int64_t kCpuLoadOldestMs = 5000;   // an older sample is no longer "now"

// The processor load of a reading that sampled `now`. The page asks every
// second, so the sample the previous reading kept usually spans the time
// since: 100 ms to 5 s old, the load is the one between it and now, and now
// is kept. Younger, the last load stands. With none kept, one too old or a
// clock that went back, the load is over a short window: `afterWindow` waits
// and samples again (nullopt when it cannot) and the later sample is kept.
// -1 when unknown (as cpuLoadBetween).
double cpuLoadReading(CpuLoadMemory& memory, const CpuTimesSample& now,
                      const std::function<std::optional<CpuTimesSample>()>& afterWindow);

MemoryReading memoryReading(std::uint64_t totalBytes, std::uint64_t availableBytes);

// A source that may give nothing (a thermal zone, a graphics factory) is
// asked every time while it gives something; after it gave nothing, again
// only a minute later (or when the clock went back), so that a source this
// machine lacks costs nothing per reading.
struct SourceRest {
    bool asked = false;
    bool gave = false;
    std::int64_t atMs = 0;  // when last asked, steady clock
};
constexpr std::int64_t kSourceRestMs = 60000;
bool sourceDue(const SourceRest& rest, std::int64_t nowMs);
void sourceAnswered(SourceRest& rest, bool gave, std::int64_t nowMs);

// Whether the kept list of graphics adapters is made (again) at `nowMs`,
// `atMs` of `rest` being when it was last made or tried. With none kept
// (`kept` false), as sourceDue: at once, then a minute after a factory could
// not be made. A kept list stands while its factory says the system's
// adapters are unchanged (`current`); once it says otherwise the list is made
// again, but at most once a minute (or when the clock went back), so that a
// factory that never reads as current costs one factory a minute.
bool adapterListDue(const SourceRest& rest, bool kept, bool current, std::int64_t nowMs);

// The processor temperature for a reading at `nowMs`: `ask` under the rule
// above, a temperature being something (no zone, a failed query, a value out
// of range are nothing: Wine, and Windows for most users who are not
// administrators); -1 while it rests.
double thermalReading(SourceRest& rest, std::int64_t nowMs, const std::function<double()>& ask);

// A thermal zone's CurrentTemperature (tenths of a kelvin) in °C, or -1 when
// the variant is not a 32-bit integer or the value is outside (-20, 150).
constexpr std::uint16_t kVariantI4 = 3;
constexpr std::uint16_t kVariantUI4 = 19;
double thermalZoneCelsius(std::uint16_t variantType, std::int64_t tenthsKelvin);

// GetSystemPowerStatus: charge 255 (unknown) or a failed call is no battery.
BatteryReading batteryReading(bool callSucceeded, std::uint8_t acLineStatus, std::uint8_t lifePercent);

// One DXGI adapter as the program's kept list holds it.
struct VitalsAdapter {
    std::string name;
    std::uint64_t dedicatedBytes = 0;
    std::uint64_t sharedBytes = 0;
    bool software = false;
    std::uint32_t vendorId = 0;  // PCI vendor
};
constexpr std::uint64_t kIntegratedBelowBytes = 268435456;  // 256 MiB dedicated

// The adapter whose memory the vitals report, or -1: software renderers are
// skipped; an integrated adapter (under 256 MiB dedicated) scores an eighth
// of its shared memory, any other its dedicated memory; ties go to the later.
int chooseVitalsAdapter(const std::vector<VitalsAdapter>& adapters);
bool isIntegratedAdapter(const VitalsAdapter& adapter);
// The adapter whose name the vitals show, or -1 for none: the one
// chooseVitalsAdapter picks, else the main adapter as the inventory names it
// (choosePrimaryAdapter: dedicated memory, software renderers counted).
int vitalsNameAdapter(const std::vector<VitalsAdapter>& adapters);

// One item of a formatted PDH counter array.
struct CounterItem {
    std::string instance;  // UTF-8
    std::uint32_t status = 0;
    double value = 0;
};

// Sum of the valid items' byte counts (negatives count 0) in MiB; -1 when
// the sum is not positive.
double counterSumMiB(const std::vector<CounterItem>& items);

// Load of the busiest engine type ("engtype_<type>" in the instance name,
// "?" without it), capped at 100; 0 when no item has a positive valid value.
double busiestEngineLoad(const std::vector<CounterItem>& items);

// The adapter memory in use: the counters' sum when there is one (capped at
// the total when that is known), else what DXGI said.
double vramInUse(double counterMiB, double dxgiUsedMB, double totalMB);

}  // namespace tamsel
