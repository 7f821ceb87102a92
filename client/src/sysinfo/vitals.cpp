/*
 * Turns raw system readings into the vitals JSON object. Helpers convert CPU times, memory bytes,
 * thermal-zone values, battery status and GPU counter items into numbers where a negative value
 * means unknown. Small rest records limit how often a failing source is asked again. buildVitals
 * takes each reading from an optional callback in VitalsSources and writes one object, and
 * getVitals feeds it systemVitalsSources(). CPU load keeps its previous sample in a CpuLoadMemory
 * the caller holds, so each reading can be measured against the one before.
 */
#include "sysinfo/vitals.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/text.h"
#include "sysinfo/hardware.h"

namespace tamsel {
namespace {

constexpr double kBytesToMiB = 1.0 / 1048576.0;

// A reading as JSON: negative is unknown (null); "%.0f" or "%.1f".
std::string number(double value, bool oneDecimal = false) {
    // Written as a negated compare so NaN also prints as null.
    if (!(value >= 0)) return "null";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, oneDecimal ? "%.1f" : "%.0f", value);
    return buffer;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Busy time is the kernel plus user delta minus the idle delta, so idle is taken as part of kernel
// time. Example: idle 60, kernel 80, user 20 gives a total of 100 and a load of 40%. It returns -1
// when no time has passed or the counters went backwards, and the clamp covers an idle delta
// larger than the total.
double cpuLoadBetween(std::uint64_t idle0, std::uint64_t kernel0, std::uint64_t user0, std::uint64_t idle1,
                      std::uint64_t kernel1, std::uint64_t user1) {
    double idle = static_cast<double>(idle1) - static_cast<double>(idle0);
    double total = (static_cast<double>(kernel1) - static_cast<double>(kernel0)) +
                   (static_cast<double>(user1) - static_cast<double>(user0));
    if (total <= 0) return -1;
    return std::clamp((total - idle) / total * 100.0, 0.0, 100.0);
}

// Within kCpuLoadShortestMs of the kept sample, the cached load is reused and the sample is kept.
// Up to kCpuLoadOldestMs, load is measured from the kept sample to now. With no sample, a clock
// that went back or a sample that is too old, afterWindow takes a second sample. If afterWindow
// gives none, the load is -1 but now is stored, so the next call can measure against it.
double cpuLoadReading(CpuLoadMemory& memory, const CpuTimesSample& now,
                      const std::function<std::optional<CpuTimesSample>()>& afterWindow) {
    auto between = [](const CpuTimesSample& a, const CpuTimesSample& b) {
        return cpuLoadBetween(a.idle, a.kernel, a.user, b.idle, b.kernel, b.user);
    };
    if (memory.kept && now.atMs >= memory.sample.atMs) {
        std::int64_t age = now.atMs - memory.sample.atMs;
        if (age < kCpuLoadShortestMs) return memory.load;
        if (age <= kCpuLoadOldestMs) {
            memory.load = between(memory.sample, now);
            memory.sample = now;
            return memory.load;
        }
    }
    std::optional<CpuTimesSample> later = afterWindow ? afterWindow() : std::nullopt;
    memory.kept = true;
    memory.sample = later ? *later : now;
    memory.load = later ? between(now, *later) : -1;
    return memory.load;
}

// Due when never asked, when the last answer gave a value, when the clock went back, or once
// kSourceRestMs has passed since a failed answer. So a failing source is asked at most once per
// rest period.
bool sourceDue(const SourceRest& rest, std::int64_t nowMs) {
    return !rest.asked || rest.gave || nowMs < rest.atMs || nowMs - rest.atMs >= kSourceRestMs;
}

void sourceAnswered(SourceRest& rest, bool gave, std::int64_t nowMs) {
    rest.asked = true;
    rest.gave = gave;
    rest.atMs = nowMs;
}

// With a kept list, a current one is never refetched; a stale one is refetched after the rest
// period even if the last answer succeeded.
bool adapterListDue(const SourceRest& rest, bool kept, bool current, std::int64_t nowMs) {
    if (!kept) return sourceDue(rest, nowMs);
    if (current) return false;
    return nowMs < rest.atMs || nowMs - rest.atMs >= kSourceRestMs;
}

// While the source is resting, no ask is made and -1 is returned; an answer of 0 or more counts as
// having given a value.
double thermalReading(SourceRest& rest, std::int64_t nowMs, const std::function<double()>& ask) {
    if (!sourceDue(rest, nowMs)) return -1;
    double celsius = ask ? ask() : -1;
    sourceAnswered(rest, celsius >= 0, nowMs);
    return celsius;
}

// Example: 17179869184 total bytes is 16384 MiB; with 4096 MiB available, 12288 MiB are used, or
// 75%. Used is floored at 0 when available exceeds total.
MemoryReading memoryReading(std::uint64_t totalBytes, std::uint64_t availableBytes) {
    MemoryReading m;
    m.totalMB = static_cast<double>(totalBytes) * kBytesToMiB;
    double available = static_cast<double>(availableBytes) * kBytesToMiB;
    m.usedMB = std::max(0.0, m.totalMB - available);
    m.usedPct = m.totalMB > 0 ? m.usedMB / m.totalMB * 100.0 : 0;
    return m;
}

// Example: 3031 tenths of kelvin is 303.1 K, or 29.95 °C. Only I4 and UI4 variants are read, and
// values outside -20 to 150 °C count as unknown.
double thermalZoneCelsius(std::uint16_t variantType, std::int64_t tenthsKelvin) {
    if (variantType != kVariantI4 && variantType != kVariantUI4) return -1;
    double celsius = static_cast<double>(tenthsKelvin) / 10.0 - 273.15;
    return celsius > -20 && celsius < 150 ? celsius : -1;
}

// A life percent above 100 means no reading; charging only when acLineStatus is exactly 1.
BatteryReading batteryReading(bool callSucceeded, std::uint8_t acLineStatus, std::uint8_t lifePercent) {
    BatteryReading b;
    if (!callSucceeded || lifePercent > 100) return b;
    b.present = true;
    b.pct = lifePercent;
    b.charging = acLineStatus == 1;
    return b;
}

bool isIntegratedAdapter(const VitalsAdapter& adapter) { return adapter.dedicatedBytes < kIntegratedBelowBytes; }

// Software adapters are skipped. An integrated adapter scores an eighth of its shared memory, so 8
// GiB shared competes as 1 GiB dedicated. Because of >=, a later adapter wins a tie. The result is
// -1 when the list is empty or all adapters are software.
int chooseVitalsAdapter(const std::vector<VitalsAdapter>& adapters) {
    int chosen = -1;
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const VitalsAdapter& a = adapters[i];
        if (a.software) continue;
        std::uint64_t score = isIntegratedAdapter(a) ? a.sharedBytes / 8 : a.dedicatedBytes;
        if (score >= best) {
            best = score;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

// When no hardware adapter qualifies, it falls back to choosePrimaryAdapter over every adapter's
// dedicated size.
int vitalsNameAdapter(const std::vector<VitalsAdapter>& adapters) {
    int chosen = chooseVitalsAdapter(adapters);
    if (chosen >= 0) return chosen;
    std::vector<std::uint64_t> dedicated;
    dedicated.reserve(adapters.size());
    for (const VitalsAdapter& a : adapters) dedicated.push_back(a.dedicatedBytes);
    return choosePrimaryAdapter(dedicated);
}

// Only items with status 0 and a positive value count; if none do, the result is -1.
double counterSumMiB(const std::vector<CounterItem>& items) {
    double sum = 0;
    for (const CounterItem& item : items)
        if (item.status == 0 && item.value > 0) sum += item.value;
    return sum > 0 ? sum * kBytesToMiB : -1;
}

// Loads are summed per engine type, taken from the text after "engtype_" (8 characters), with "?"
// for names without it. Example: 3D instances at 30 and 25 plus a copy engine at 10 give 55. The
// busiest type is capped at 100.
double busiestEngineLoad(const std::vector<CounterItem>& items) {
    std::map<std::string, double> byType;
    for (const CounterItem& item : items) {
        if (item.status != 0 || !(item.value > 0)) continue;
        std::size_t at = item.instance.find("engtype_");
        std::string type = at == std::string::npos ? "?" : item.instance.substr(at + 8);
        byType[type] += item.value;
    }
    double busiest = 0;
    for (const auto& [type, total] : byType) busiest = std::max(busiest, total);
    return std::min(busiest, 100.0);
}

// The counter figure is preferred, capped at the total when the total is known; a negative counter
// falls back to the DXGI figure.
double vramInUse(double counterMiB, double dxgiUsedMB, double totalMB) {
    if (counterMiB < 0) return dxgiUsedMB;
    return totalMB > 0 ? std::min(counterMiB, totalMB) : counterMiB;
}

// A missing callback leaves its reading unknown, so it prints as null. GPU load falls back to
// engineLoad only when NVML gave none. sensors is true if any NVML sensor reading is known.
std::string buildVitals(const VitalsSources& s) {
    double cpuLoad = s.cpuLoad ? s.cpuLoad() : -1;
    double cpuTemp = s.cpuTemperature ? s.cpuTemperature() : -1;
    MemoryReading mem = s.memory ? s.memory() : MemoryReading{};
    GpuMemoryReading gpu = s.gpuMemory ? s.gpuMemory() : GpuMemoryReading{};
    NvmlReading nvml;
    if (s.nvml) s.nvml(nvml);
    double gpuLoad = nvml.loadPct;
    if (gpuLoad < 0 && s.engineLoad) gpuLoad = s.engineLoad();
    bool sensors = nvml.tempC >= 0 || nvml.coreMHz >= 0 || nvml.powerW >= 0;
    if (gpu.name.empty() && s.primaryGpuName) gpu.name = s.primaryGpuName();
    BatteryReading battery = s.battery ? s.battery() : BatteryReading{};

    std::string out;
    out.reserve(512);
    out += "{\"cpu\":{\"loadPct\":" + number(cpuLoad) + ",\"tempC\":" + number(cpuTemp) + "}";
    // Memory is never null: a failed query reads as zeros.
    out += ",\"mem\":{\"usedPct\":" + number(std::max(0.0, mem.usedPct)) +
           ",\"usedMB\":" + number(std::max(0.0, mem.usedMB)) + ",\"totalMB\":" + number(std::max(0.0, mem.totalMB)) +
           "}";
    out += ",\"gpu\":{\"name\":" + jsonQuoted(gpu.name);
    out += ",\"tempC\":" + number(nvml.tempC) + ",\"coreMHz\":" + number(nvml.coreMHz) +
           ",\"powerW\":" + number(nvml.powerW, true) + ",\"loadPct\":" + number(gpuLoad);
    out += std::string(",\"sensors\":") + flag(sensors) + ",\"vramShared\":" + flag(gpu.shared);
    out += ",\"vramUsedMB\":" + number(gpu.usedMB) + ",\"vramTotalMB\":" + number(gpu.totalMB) + "}";
    // fanRpm is always written as null.
    out += ",\"fanRpm\":null,\"battery\":";
    if (battery.present && battery.pct >= 0)
        out += "{\"pct\":" + number(battery.pct) + ",\"charging\":" + flag(battery.charging) + "}";
    else
        out += "null";
    out += "}";
    return out;
}

std::string getVitals() { return buildVitals(systemVitalsSources()); }

}  // namespace tamsel
