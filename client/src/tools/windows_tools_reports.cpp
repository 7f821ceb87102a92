// The five read-only reports: win.systemInfo, win.diskSpace,
// win.topProcesses, win.startupList and win.bloatAudit.
#include "tools/windows_tool_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"

namespace tamsel::windows_tool_rules {
namespace {

// Read under both HKCU and HKLM by startupList.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Binary gigabytes: a value of 2147483648 bytes prints as 2.0 GB.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Lowercase substrings matched against lowercased display names. A short keyword such as "avg"
// matches any name that contains those letters.
constexpr std::array<const char*, 14> kSuiteKeywords = {
    "avast",      "avg",         "norton",         "mcafee",         "kaspersky", "bitdefender", "avira",
    "malwarebytes", "ccleaner",  "driver booster", "iobit",          "advanced systemcare", "reimage", "pc cleaner"};

struct InstalledRecord {
    std::string name;
    // Taken from EstimatedSize, or 0 when that value is absent, so unsized installs sort last.
    std::uint32_t sizeKb = 0;
};

}  // namespace


ToolResult systemInfo(Call& call) {
    const SystemPort& system = call.ports.system;
    // A missing port and an empty name both print as "unknown".
    std::string cpu = system.processorName ? system.processorName() : std::string();
    if (cpu.empty()) cpu = "unknown";
    unsigned long cores = system.logicalProcessors ? system.logicalProcessors() : 0;
    // Without a memory reading, a zeroed MemoryStatus prints as 0.0 GB total and 0% in use, not as
    // a failure.
    MemoryStatus memory = (system.memory ? system.memory() : std::nullopt).value_or(MemoryStatus{});
    // snprintf truncates at 512 bytes if the processor name is very long.
    char text[512];
    std::snprintf(text, sizeof(text), "cpu: %s (%lu cores); ram: %.1f GB total, %.1f GB free (%lu%% in use)",
                  cpu.c_str(), cores, static_cast<double>(memory.totalBytes) / kGiB,
                  static_cast<double>(memory.availableBytes) / kGiB, static_cast<unsigned long>(memory.loadPercent));
    return okResult(text);
}

ToolResult diskSpace(Call& call) {
    std::string detail;
    if (call.ports.system.fixedDrives)
        for (const auto& d : call.ports.system.fixedDrives()) {
            char piece[128];
            std::snprintf(piece, sizeof(piece), "%c: %.0f GB free of %.0f GB; ", d.letter,
                          static_cast<double>(d.freeBytes) / kGiB, static_cast<double>(d.totalBytes) / kGiB);
            detail += piece;
        }
    if (detail.empty()) return failedResult("couldn't read the drives");
    return okResult(detail);
}

ToolResult topProcesses(Call& call, std::int64_t requested) {
    // The requested count is held to the range 1 to 15. For example, 0 becomes 1 and 40 becomes
    // 15.
    const std::int64_t count = std::clamp<std::int64_t>(requested, 1, 15);
    const ProcessPort& processes = call.ports.processes;
    std::optional<std::vector<ProcessEntry>> list = processes.list ? processes.list(true) : std::nullopt;
    if (!list) return failedResult("couldn't list processes");
    std::vector<ProcessEntry> measured;
    for (auto& p : *list)
        if (p.workingSet) measured.push_back(p);
    std::stable_sort(measured.begin(), measured.end(),
                     [](const ProcessEntry& a, const ProcessEntry& b) { return *a.workingSet > *b.workingSet; });
    std::string detail;
    for (std::size_t i = 0; i < measured.size() && i < static_cast<std::size_t>(count); ++i) {
        char piece[128];
        // Names are cut to 100 UTF-8 bytes so each entry fits the 128-byte buffer.
        std::snprintf(piece, sizeof(piece), "%s %.0f MB; ", cutUtf8(measured[i].exeName, 100).c_str(),
                      static_cast<double>(*measured[i].workingSet) / (1024.0 * 1024.0));
        detail += piece;
    }
    return okResult(detail.empty() ? "nothing notable" : detail);
}

ToolResult startupList(Call& call) {
    std::string detail;
    const RegistryPort& registry = call.ports.registry;
    if (registry.valueNames)
        for (RegRoot root : {HKCU, HKLM})
            if (auto names = registry.valueNames(root, kRunKey))
                for (const auto& n : *names) detail += n + "; ";
    return okResult(detail.empty() ? "nothing launches at startup" : detail);
}


ToolResult bloatAudit(Call& call) {
    std::string report;
    // startupList is reused. Its "nothing launches" text has no semicolon and counts as 0.
    const std::string startup = startupList(call).detail;
    // One ';' per entry, since each name is followed by "; ". A name that itself contains ';'
    // counts extra. Six or more entries is reported as heavy.
    const auto entries = std::count(startup.begin(), startup.end(), ';');
    if (entries >= 6)
        report += std::to_string(entries) + " apps launch at startup (" + cutUtf8(startup, 160) + "). ";
    else
        report += "startup looks lean (" + std::to_string(entries) + " apps). ";

    // Every entry of the three sources, in their order: a name registered in
    // two places counts twice, as it takes room twice.
    std::vector<InstalledRecord> installed;
    if (call.ports.system.uninstallSources)
        for (UninstallSource source : kUninstallSources)
            call.ports.system.uninstallSources(source, [&](const std::wstring&, const UninstallValues& values) {
                // Entries marked SystemComponent 1 are skipped. The name is cut to 255 wide
                // characters before the emptiness check.
                if (values.number && values.number(L"SystemComponent") == 1u) return;
                std::wstring name = values.text ? values.text(L"DisplayName") : std::wstring();
                if (name.size() > 255) name.resize(255);
                if (name.empty()) return;
                std::optional<std::uint32_t> size = values.number ? values.number(L"EstimatedSize") : std::nullopt;
                installed.push_back({makeValidUtf8(wideTextToUtf8(name)), size.value_or(0)});
            });
    // Sorted largest first and stable, so equal sizes keep source order. The top five are listed.
    std::stable_sort(installed.begin(), installed.end(),
                     [](const InstalledRecord& a, const InstalledRecord& b) { return a.sizeKb > b.sizeKb; });
    if (!installed.empty()) {
        report += "biggest installs: ";
        for (std::size_t i = 0; i < installed.size() && i < 5; ++i) {
            if (i) report += ", ";
            // Integer division by 1024 turns KB into MB. For example, 1500 KB prints as 1 MB.
            report += installed[i].name + " (" + std::to_string(installed[i].sizeKb / 1024) + " MB)";
        }
        report += ". ";
    }
    std::vector<std::string> suites;
    // Every install is scanned, not just the top five. A suite registered in two sources is pushed
    // twice and alone reaches the threshold of two.
    for (const auto& rec : installed) {
        const std::string lower = lowerAscii(rec.name);
        bool isSuite = std::any_of(kSuiteKeywords.begin(), kSuiteKeywords.end(),
                                   [&](const char* k) { return lower.find(k) != std::string::npos; });
        if (isSuite) suites.push_back(rec.name);
    }
    if (suites.size() >= 2) {
        report += "heads up - multiple security/cleaner suites installed (";
        // At most four suite names are listed.
        for (std::size_t i = 0; i < suites.size() && i < 4; ++i) report += (i ? ", " : "") + suites[i];
        report += "); they fight each other and eat RAM. ";
    }
    // The RAM sentence is added only when the memory port exists and returns a reading.
    if (call.ports.system.memory)
        if (auto memory = call.ports.system.memory())
            report += "RAM is at " + std::to_string(memory->loadPercent) + "% right now.";
    return okResult(report);
}

}  // namespace tamsel::windows_tool_rules
