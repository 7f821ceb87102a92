#pragma once
// The hardware inventory report ("pcReport"): processor, graphics adapters,
// memory modules, board, firmware, disks and system, then a few health
// checks. The report is compact JSON in a fixed member order built from WMI
// rows, names on one line without control bytes; the rows reach the builder
// through a query runner, so everything but the WMI calls themselves runs (and
// is tested) on recorded rows.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sysinfo/wmi.h"

namespace tamsel {

// Property readers (a row may be empty: every property null).
// Text with spaces and tabs trimmed from both ends; "" for anything but text.
std::string wmiString(const WmiRow& row, const char* property);
// wmiAsInt32 and wmiAsU64 of the property.
std::int32_t wmiInt(const WmiRow& row, const char* property, std::int32_t def);
std::uint64_t wmiU64(const WmiRow& row, const char* property);

std::string trimBlanks(std::string_view text);

// SMBIOS memory type code to its label ("DDR4" for 26); "" when unknown.
const char* memoryTypeName(std::int32_t code);

// Values the single-row classes leave behind; the last row wins.
struct ProcessorInfo {
    std::string name, vendor;
    std::int32_t cores = 0, threads = 0, clockMHz = 0, l2KB = 0, l3KB = 0;
};
struct BaseBoardInfo {
    std::string mfr, model;
};
struct BiosInfo {
    std::string version, date;
};
struct OperatingSystemInfo {
    std::string name;
    std::int32_t build = 0;
};

// What the memory modules add up to while their items are written.
struct MemoryTotals {
    std::uint64_t capacityBytes = 0;
    std::int32_t sticks = 0;
    std::int32_t ratedMHz = 0;       // largest Speed
    std::int32_t configuredMHz = 0;  // smallest ConfiguredClockSpeed above 0; 0 when none
    std::string type;                // the first stick's label that is not empty
};

// One query per class. The list queries append one item per row to the array
// out.
void queryProcessor(const WmiQueryRunner& run, ProcessorInfo& cpu);
void queryVideoControllers(const WmiQueryRunner& run, nlohmann::ordered_json& out);
void queryMemorySlots(const WmiQueryRunner& run, std::int32_t& slots);
void queryMemoryDevices(const WmiQueryRunner& run, MemoryTotals& totals, nlohmann::ordered_json& out);
void queryBaseBoard(const WmiQueryRunner& run, BaseBoardInfo& board);
void queryBios(const WmiQueryRunner& run, BiosInfo& bios);
// problem is set by a disk whose status is neither empty nor "OK".
void queryDiskDrives(const WmiQueryRunner& run, bool& problem, nlohmann::ordered_json& out);
void queryOperatingSystem(const WmiQueryRunner& run, OperatingSystemInfo& os);
// The system's license status as recorded; -1 when no row gave one.
void queryWindowsActivation(const WmiQueryRunner& run, std::int32_t& licenseStatus);

void appendGpuItem(const WmiRow& row, nlohmann::ordered_json& out);
void appendMemoryStick(const WmiRow& row, MemoryTotals& totals, nlohmann::ordered_json& out);
void appendDiskItem(const WmiRow& row, bool& problem, nlohmann::ordered_json& out);
void appendCheck(nlohmann::ordered_json& out, const char* label, bool ok, const std::string& detail);

// The whole report from the rows run hands over. Never fails: without WMI it
// is a report of empty texts, zeros and the disk check alone.
std::string buildPcReport(const WmiQueryRunner& run);

// The report of this machine, queried anew on every call.
std::string pcReport();

// WMI of this machine (platform file); empty on the host build.
WmiQueryRunner platformWmiQuery();

}  // namespace tamsel
