/*
 * Builds the "pcReport" JSON from WMI rows. Each query function runs one WQL statement through the
 * runner, and for each row it either overwrites a small struct or appends one item to an array.
 * buildPcReport calls them in turn, then derives the health checks from the disk statuses, the
 * memory totals and the license status, and writes everything in a fixed member order. With an
 * empty runner no query runs, so every field keeps its default and only the disk check, marked
 * unknown, appears.
 */
#include "sysinfo/inventory.h"


#include "base/text.h"

namespace tamsel {
namespace {

constexpr const char* kProcessorQuery =
    "SELECT Name,NumberOfCores,NumberOfLogicalProcessors,MaxClockSpeed,L2CacheSize,L3CacheSize,Manufacturer "
    "FROM Win32_Processor";
constexpr const char* kVideoControllerQuery = "SELECT Name,AdapterRAM,DriverVersion FROM Win32_VideoController";
constexpr const char* kMemoryArrayQuery = "SELECT MemoryDevices,MaxCapacityEx FROM Win32_PhysicalMemoryArray";
constexpr const char* kMemoryDeviceQuery =
    "SELECT Capacity,Speed,ConfiguredClockSpeed,SMBIOSMemoryType,Manufacturer,PartNumber,DeviceLocator "
    "FROM Win32_PhysicalMemory";
constexpr const char* kBaseBoardQuery = "SELECT Manufacturer,Product FROM Win32_BaseBoard";
constexpr const char* kBiosQuery = "SELECT SMBIOSBIOSVersion,ReleaseDate FROM Win32_BIOS";
constexpr const char* kDiskDriveQuery = "SELECT Model,Size,InterfaceType,Status FROM Win32_DiskDrive";
constexpr const char* kOperatingSystemQuery = "SELECT Caption,BuildNumber FROM Win32_OperatingSystem";
// The operating system's own product entry.
constexpr const char* kActivationQuery =
    "SELECT LicenseStatus FROM SoftwareLicensingProduct WHERE "
    "ApplicationID='55c92734-d682-4d71-983e-d6ec3f16059f' AND PartialProductKey<>NULL";

// An empty runner is skipped rather than called, which is what lets the report build without WMI.
void runQuery(const WmiQueryRunner& run, const char* wql, const WmiRowHandler& onRow) {
    if (run) run(wql, onRow);
}

// An empty row yields a default-constructed WmiValue, so every reader then falls back to its
// default.
WmiValue readValue(const WmiRow& row, const char* property) { return row ? row(property) : WmiValue{}; }

// The first n characters of text (all of it when shorter).
std::string firstChars(std::string_view text, std::size_t n) {
    // Counts UTF-8 characters, not bytes. Continuation bytes are skipped, and the loop stops on
    // the lead byte of character n+1, so i is the byte length of the first n characters:
    // "abcdefghij" with n 8 gives "abcdefgh", and a multibyte character is never split.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (seen++ == n) break;
    }
    return std::string(text.substr(0, i));
}

// A name read from WMI as the report shows it: on one line, no control bytes.
std::string shown(std::string_view text) { return plainText(text, false); }

}  // namespace

std::string trimBlanks(std::string_view text) {
    // Only spaces and tabs are trimmed; line breaks and other control bytes are left for shown()
    // to handle.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string wmiString(const WmiRow& row, const char* property) {
    WmiValue v = readValue(row, property);
    const auto* s = std::get_if<std::string>(&v);
    return s ? trimBlanks(*s) : std::string();
}

std::int32_t wmiInt(const WmiRow& row, const char* property, std::int32_t def) {
    return wmiAsInt32(readValue(row, property), def);
}

std::uint64_t wmiU64(const WmiRow& row, const char* property) { return wmiAsU64(readValue(row, property)); }

const char* memoryTypeName(std::int32_t code) {
    switch (code) {
        case 20: return "DDR";
        case 21: return "DDR2";
        case 24: return "DDR3";
        case 26: return "DDR4";
        case 30: return "LPDDR3";
        case 34: return "DDR5";
        case 35: return "LPDDR4";
        default: return "";
    }
}

void queryProcessor(const WmiQueryRunner& run, ProcessorInfo& cpu) {
    // Every row overwrites all the fields, so with several processors the last row's values are
    // reported.
    runQuery(run, kProcessorQuery, [&](const WmiRow& row) {
        cpu.name = wmiString(row, "Name");
        cpu.vendor = wmiString(row, "Manufacturer");
        cpu.cores = wmiInt(row, "NumberOfCores", 0);
        cpu.threads = wmiInt(row, "NumberOfLogicalProcessors", 0);
        cpu.clockMHz = wmiInt(row, "MaxClockSpeed", 0);
        cpu.l2KB = wmiInt(row, "L2CacheSize", 0);
        cpu.l3KB = wmiInt(row, "L3CacheSize", 0);
    });
}

void appendGpuItem(const WmiRow& row, nlohmann::ordered_json& out) {
    std::string name = wmiString(row, "Name");
    // A row without a name adds no item at all.
    if (name.empty()) return;
    // AdapterRAM is an unsigned 32-bit count that WMI delivers as a signed
    // VT_I4: only its low 32 bits mean anything.
    const auto vramMB = static_cast<std::uint32_t>(wmiU64(row, "AdapterRAM")) >> 20;
    // The shift by 20 gives whole MiB, rounded down: 2147483648 bytes become 2048.
    out.push_back({{"name", shown(name)}, {"vramMB", vramMB}, {"driver", shown(wmiString(row, "DriverVersion"))}});
}

void queryVideoControllers(const WmiQueryRunner& run, nlohmann::ordered_json& out) {
    runQuery(run, kVideoControllerQuery, [&](const WmiRow& row) { appendGpuItem(row, out); });
}

void queryMemorySlots(const WmiQueryRunner& run, std::int32_t& slots) {
    runQuery(run, kMemoryArrayQuery, [&](const WmiRow& row) { slots = wmiInt(row, "MemoryDevices", 0); });
}

void appendMemoryStick(const WmiRow& row, MemoryTotals& totals, nlohmann::ordered_json& out) {
    const std::uint64_t capacity = wmiU64(row, "Capacity");
    const std::int32_t speed = wmiInt(row, "Speed", 0);
    const std::int32_t configured = wmiInt(row, "ConfiguredClockSpeed", 0);
    const char* type = memoryTypeName(wmiInt(row, "SMBIOSMemoryType", 0));
    totals.capacityBytes += capacity;
    ++totals.sticks;
    // Rated speed is the largest Speed over all modules, and the configured speed is the smallest
    // positive one. Modules rated 3200 and 3600 and configured at 2400 and 2133 give 3600 rated
    // and 2133 configured.
    if (speed > totals.ratedMHz) totals.ratedMHz = speed;
    if (configured > 0 && (totals.configuredMHz == 0 || configured < totals.configuredMHz)) {
        totals.configuredMHz = configured;
    }
    // memoryTypeName returns "" for unknown codes, so the first module with a known type sets the
    // total.
    if (totals.type.empty()) totals.type = type;
    // Module sizes are binary gigabytes rounded down: 8589934592 bytes give 8.
    out.push_back({{"sizeGB", capacity >> 30},
                   {"speedMHz", speed},
                   {"configMHz", configured},
                   {"type", type},
                   {"mfr", shown(wmiString(row, "Manufacturer"))},
                   {"part", shown(wmiString(row, "PartNumber"))},
                   {"slot", shown(wmiString(row, "DeviceLocator"))}});
}

void queryMemoryDevices(const WmiQueryRunner& run, MemoryTotals& totals, nlohmann::ordered_json& out) {
    runQuery(run, kMemoryDeviceQuery, [&](const WmiRow& row) { appendMemoryStick(row, totals, out); });
}

void queryBaseBoard(const WmiQueryRunner& run, BaseBoardInfo& board) {
    runQuery(run, kBaseBoardQuery, [&](const WmiRow& row) {
        board.mfr = wmiString(row, "Manufacturer");
        board.model = wmiString(row, "Product");
    });
}

void queryBios(const WmiQueryRunner& run, BiosInfo& bios) {
    runQuery(run, kBiosQuery, [&](const WmiRow& row) {
        bios.version = wmiString(row, "SMBIOSBIOSVersion");
        // A WMI date-time starts with yyyymmdd.
        bios.date = firstChars(wmiString(row, "ReleaseDate"), 8);
    });
}

void appendDiskItem(const WmiRow& row, bool& problem, int& statusesRead, nlohmann::ordered_json& out) {
    std::string model = wmiString(row, "Model");
    if (model.empty()) return;
    std::string status = wmiString(row, "Status");
    // An empty status counts as healthy and is shown as "OK". It is not counted as read, so on its
    // own it cannot make the check claim health.
    const bool healthy = status.empty() || status == "OK";
    if (!healthy) problem = true;
    if (!status.empty()) ++statusesRead;
    if (status.empty()) status = "OK";
    // Disk sizes use decimal gigabytes, unlike memory sizes: 512110190592 bytes give 512.
    out.push_back({{"model", shown(model)},
                   {"sizeGB", wmiU64(row, "Size") / 1000000000ULL},
                   {"bus", shown(wmiString(row, "InterfaceType"))},
                   {"status", shown(status)},
                   {"healthy", healthy}});
}

void queryDiskDrives(const WmiQueryRunner& run, bool& problem, int& statusesRead, nlohmann::ordered_json& out) {
    runQuery(run, kDiskDriveQuery, [&](const WmiRow& row) { appendDiskItem(row, problem, statusesRead, out); });
}

void queryOperatingSystem(const WmiQueryRunner& run, OperatingSystemInfo& os) {
    runQuery(run, kOperatingSystemQuery, [&](const WmiRow& row) {
        os.name = wmiString(row, "Caption");
        os.build = wmiInt(row, "BuildNumber", 0);
    });
}

void queryWindowsActivation(const WmiQueryRunner& run, std::int32_t& licenseStatus) {
    runQuery(run, kActivationQuery, [&](const WmiRow& row) {
        std::int32_t status = wmiInt(row, "LicenseStatus", -1);
        // Negative or missing statuses are ignored, so -1 survives only when no row gave a usable
        // value; among several usable rows the last one wins.
        if (status >= 0) licenseStatus = status;
    });
}

void appendCheck(nlohmann::ordered_json& out, const char* label, bool ok, const std::string& detail) {
    out.push_back({{"label", label}, {"ok", ok}, {"detail", detail}});
}

std::string buildPcReport(const WmiQueryRunner& run) {
    using Ordered = nlohmann::ordered_json;
    ProcessorInfo cpu;
    queryProcessor(run, cpu);
    Ordered gpus = Ordered::array();
    queryVideoControllers(run, gpus);
    // Each value starts at its default, 0 slots here and -1 for the license status, so a query
    // that returns no row leaves that default in the report.
    std::int32_t slots = 0;
    queryMemorySlots(run, slots);
    MemoryTotals ram;
    Ordered sticks = Ordered::array();
    queryMemoryDevices(run, ram, sticks);
    BaseBoardInfo board;
    queryBaseBoard(run, board);
    BiosInfo bios;
    queryBios(run, bios);
    bool diskProblem = false;
    int diskStatusesRead = 0;
    Ordered disks = Ordered::array();
    queryDiskDrives(run, diskProblem, diskStatusesRead, disks);
    OperatingSystemInfo os;
    queryOperatingSystem(run, os);
    std::int32_t licenseStatus = -1;
    queryWindowsActivation(run, licenseStatus);

    // The disk check is added in one of its two forms on every call; the memory and activation
    // checks follow only when their data was read.
    Ordered checks = Ordered::array();
    // Health is claimed only from a status Windows gave: with none read the
    // check says so, marked as not known, and claims nothing.
    if (diskProblem || diskStatusesRead > 0)
        appendCheck(checks, "Disk health (SMART)", !diskProblem,
                    diskProblem ? "A drive reports a problem - back up your data" : "All drives report OK");
    else
        checks.push_back({{"label", "Disk health (SMART)"},
                          {"ok", false},
                          {"detail", "No drive reported its health to Windows, so it is not known"},
                          {"known", false}});
    // A zero rated speed means no module reported one, so the check is left out. The configured
    // speed counts as slow only when it is known and below rated, for example 2133 of 3200 MHz.
    if (ram.ratedMHz > 0) {
        const bool slow = ram.configuredMHz > 0 && ram.configuredMHz < ram.ratedMHz;
        appendCheck(checks, "RAM at rated speed", !slow,
                    slow ? "Running at " + std::to_string(ram.configuredMHz) + " of " + std::to_string(ram.ratedMHz) +
                               " MHz - enable XMP/EXPO in BIOS"
                         : "Running at " + std::to_string(ram.ratedMHz) + " MHz");
    }
    // Any status other than 1 is reported as not activated, while a missing status leaves the
    // check out.
    if (licenseStatus >= 0)
        appendCheck(checks, "Windows genuine", licenseStatus == 1, licenseStatus == 1 ? "Activated" : "Not activated");

    // The member order here is the reply's order, since ordered_json keeps insertion order;
    // "activated" is null when no license status was read.
    return dumpOrdered({
        {"cpu",
         {{"name", shown(cpu.name)},
          {"vendor", shown(cpu.vendor)},
          {"cores", cpu.cores},
          {"threads", cpu.threads},
          {"clockMHz", cpu.clockMHz},
          {"l2KB", cpu.l2KB},
          {"l3KB", cpu.l3KB}}},
        {"gpus", std::move(gpus)},
        {"ram",
         {{"slotsTotal", slots},
          {"sticks", std::move(sticks)},
          {"totalGB", ram.capacityBytes >> 30},
          {"type", ram.type},
          {"ratedMHz", ram.ratedMHz},
          {"configMHz", ram.configuredMHz}}},
        {"board", {{"mfr", shown(board.mfr)}, {"model", shown(board.model)}}},
        {"bios", {{"version", shown(bios.version)}, {"date", shown(bios.date)}}},
        {"disks", std::move(disks)},
        {"os",
         {{"name", shown(os.name)},
          {"build", os.build},
          {"activated", licenseStatus < 0 ? Ordered(nullptr) : Ordered(licenseStatus == 1)}}},
        {"checks", std::move(checks)},
    });
}

// On the host build the runner is empty, so this yields the all-default report.
std::string pcReport() { return buildPcReport(platformWmiQuery()); }

}  // namespace tamsel
