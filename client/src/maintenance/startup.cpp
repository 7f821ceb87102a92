/*
 * Builds the startup list and applies the on/off switch using only the callbacks in a
 * StartupPlatform, so every registry or disk access goes through those functions.
 * collectStartupEntries walks startupSources in their fixed order and turns Run values or
 * Startup-folder shortcut names into StartupEntry records. Each record's id encodes kind, source
 * key and name, and readOn fills in its state from the matching StartupApproved value.
 * startupSetWith takes such an id back, checks it with parseStartupId and entryExists, and writes
 * a fresh value built by startupApprovedValue. A missing callback yields no entries of that kind,
 * default on states, a "missing" impact, or a failed switch.
 */
#include "maintenance/startup.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"

namespace tamsel {
namespace {

// Prefix of the approved keys; startupApprovedKey appends "StartupFolder", "Run" or "Run32" after
// the final backslash, and the key is opened under the source's root.
constexpr std::string_view kApprovedBase = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

// Adds a backslash only when the folder does not already end in one of either kind, so "C:\S" and
// "C:\S\" both give "C:\S\a.lnk" for "a.lnk".
std::string joinFolder(const std::string& folder, const std::string& file) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + file;
    return folder + "\\" + file;
}

// With no readApproved callback every entry shows as on; otherwise the approved value named like
// the Run value or shortcut file decides, and an unreadable value also reads as on.
bool readOn(const StartupPlatform& platform, const StartupSource& source, const std::string& name) {
    if (!platform.readApproved) return true;
    return startupApprovedIsOn(platform.readApproved(source.root, startupApprovedKey(source), name));
}

void appendRunEntries(const StartupPlatform& platform, const StartupSource& source, std::vector<StartupEntry>& out) {
    if (!platform.runValues) return;
    for (const RunValue& value : platform.runValues(source)) {
        StartupEntry e;
        // This is the id startupSetWith parses back: kind, source key, then the raw value name,
        // which may itself contain "|".
        e.id = "run|" + std::string(source.key) + "|" + value.name;
        e.name = browserAutoLaunchName(value.name);
        e.path = expandCommandPath(value.command, platform.expand);
        // Falls back to the whole command when cutting and expanding gave an empty string, e.g. a
        // command that starts with a space.
        if (e.path.empty()) e.path = value.command;
        e.type = source.label;
        e.on = readOn(platform, source, value.name);
        // Without a fileSize callback the size is nullopt, so the impact is "missing".
        e.impact = startupImpact(platform.fileSize ? platform.fileSize(e.path) : std::nullopt);
        out.push_back(std::move(e));
    }
}

void appendFolderEntries(const StartupPlatform& platform, const StartupSource& source,
                         std::vector<StartupEntry>& out) {
    if (!platform.folderFiles) return;
    StartupFolderListing listing = platform.folderFiles(source);
    // An empty folder path means the known folder was not found; no entries are produced then,
    // whatever the listing holds.
    if (listing.folder.empty()) return;
    for (const std::string& file : listing.files) {
        StartupEntry e;
        e.id = "folder|" + std::string(source.key) + "|" + file;
        std::size_t dot = file.rfind('.');
        // The display name drops only the last extension ("Tool.lnk" shows as "Tool"), while the
        // id and the approved value name keep the full file name.
        e.name = dot == std::string::npos ? file : file.substr(0, dot);
        e.path = joinFolder(listing.folder, file);
        e.type = source.label;
        e.on = readOn(platform, source, file);
        // Shortcuts are not sized, so every folder entry is rated low.
        e.impact = "low";
        out.push_back(std::move(e));
    }
}

// Whether the source lists an entry of exactly that name now: the switch
// writes a state only for what the list shows.
bool entryExists(const StartupPlatform& platform, const StartupSource& source, const std::string& name) {
    // Lists the source again through the platform, so the check reflects the state at switch time
    // rather than the list the page last saw; names must match exactly, case included.
    if (source.kind == "run") {
        if (!platform.runValues) return false;
        for (const RunValue& value : platform.runValues(source))
            if (value.name == name) return true;
        return false;
    }
    // Any kind other than "run" is treated as a folder source.
    if (!platform.folderFiles) return false;
    StartupFolderListing listing = platform.folderFiles(source);
    if (listing.folder.empty()) return false;
    return std::find(listing.files.begin(), listing.files.end(), name) != listing.files.end();
}

}  // namespace

const std::vector<StartupSource>& startupSources() {
    // Built once on first call; findStartupSource hands out pointers into this static vector,
    // which stay valid for the rest of the program.
    static const std::vector<StartupSource> sources = {
        {"hkcu", "run", "HKCU Run", StartupRoot::CurrentUser, RegistryView::Default},
        {"hklm", "run", "HKLM Run", StartupRoot::LocalMachine, RegistryView::Only64},
        {"hklm32", "run", "HKLM Run (32-bit)", StartupRoot::LocalMachine, RegistryView::Only32},
        {"user", "folder", "Startup folder", StartupRoot::CurrentUser, RegistryView::Default},
        {"common", "folder", "Startup folder (all users)", StartupRoot::LocalMachine, RegistryView::Default},
    };
    return sources;
}

// Linear search in which both kind and key must match exactly; an unknown pair gives nullptr.
const StartupSource* findStartupSource(std::string_view kind, std::string_view key) {
    for (const StartupSource& s : startupSources())
        if (s.kind == kind && s.key == key) return &s;
    return nullptr;
}

// The "hklm32" source gets "...\Run32", "hkcu" and "hklm" get "...\Run", and both folder sources
// share "...\StartupFolder".
std::string startupApprovedKey(const StartupSource& source) {
    std::string key(kApprovedBase);
    if (source.kind == "folder") return key + "StartupFolder";
    return key + (source.view == RegistryView::Only32 ? "Run32" : "Run");
}

// Splits at the first two bars, so "run|hkcu|A|B" gives kind "run", source "hkcu" and name "A|B".
// Fewer than two bars, an empty name, or a kind/key pair not in startupSources gives nullopt.
std::optional<StartupId> parseStartupId(std::string_view id) {
    std::size_t first = id.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = id.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    StartupId parsed{std::string(id.substr(0, first)), std::string(id.substr(first + 1, second - first - 1)),
                     std::string(id.substr(second + 1))};
    if (parsed.name.empty() || !findStartupSource(parsed.kind, parsed.source)) return std::nullopt;
    return parsed;
}

bool startupApprovedIsOn(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > kStartupApprovedReadLimit) return true;
    // Only byte 0 is examined: the 2 that the switch writes for on reads as on, and the 3 it
    // writes for off has the low bit set and reads as off.
    return (static_cast<unsigned char>((*value)[0]) & 1u) == 0;
}

// Bytes 1 to 3 stay zero. For off, bytes 4 to 11 hold fileTime least-significant byte first, so
// 0x0102 puts 0x02 at byte 4 and 0x01 at byte 5. For on, fileTime is ignored and those bytes stay
// zero.
std::string startupApprovedValue(bool on, std::uint64_t fileTime) {
    std::string bytes(12, '\0');
    bytes[0] = on ? 2 : 3;
    if (!on)
        for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<char>((fileTime >> (8 * i)) & 0xffu);
    return bytes;
}

std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds) {
    constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600;
    std::int64_t since1601 = seconds + kUnixEpochIn1601Seconds;
    // Times at or before 1601 clamp to 0. Unix second 0 becomes 11644473600 seconds, times 10^7,
    // giving 116444736000000000.
    return since1601 <= 0 ? 0 : static_cast<std::uint64_t>(since1601) * 10000000u;
}

std::string expandCommandPath(std::string_view command, const ExpandEnvironment& expand) {
    std::string_view path;
    // "\"C:\A B\x.exe\" /s" gives C:\A B\x.exe, and a quote that is never closed takes the rest of
    // the command. For "C:\P F\Y.EXE -q", the offset of ".exe" found in the lower-cased copy cuts
    // the original just after Y.EXE. "notepad /a" gives notepad.
    if (!command.empty() && command.front() == '"') {
        std::string_view rest = command.substr(1);
        path = rest.substr(0, rest.find('"'));
    } else if (std::size_t exe = lowerAscii(command).find(".exe"); exe != std::string::npos) {
        path = command.substr(0, exe + 4);
    } else {
        path = command.substr(0, command.find(' '));
    }
    std::string result(path);
    // When expand is absent or answers nullopt, the unexpanded path is returned.
    if (expand)
        if (auto expanded = expand(result)) result = std::move(*expanded);
    return result;
}

std::string browserAutoLaunchName(std::string_view valueName) {
    std::string_view name = valueName;
    // Only the part after the last underscore is tested: it must be at least 16 characters, each
    // accepted by hexDigitValue. "Foo_abc" keeps its suffix, and a non-browser name only loses a
    // qualifying suffix.
    std::size_t underscore = name.rfind('_');
    if (underscore != std::string_view::npos) {
        std::string_view suffix = name.substr(underscore + 1);
        bool allHex = suffix.size() >= 16;
        for (char c : suffix) allHex = allHex && hexDigitValue(c) >= 0;
        if (allHex) name = name.substr(0, underscore);
    }
    if (name.starts_with("MicrosoftEdgeAutoLaunch")) return "Microsoft Edge";
    if (name.starts_with("GoogleChromeAutoLaunch")) return "Google Chrome";
    return std::string(name);
}

std::string startupImpact(std::optional<std::uint64_t> fileSize) {
    // Nothing is started when the file is not there: the entry is shown as
    // pointing at a missing file, never given an impact.
    if (!fileSize) return "missing";
    // The thresholds are 25 MiB and 100 MiB in bytes; a 30 MiB file is "med", and exactly 100 MiB
    // is "high".
    if (*fileSize < 26214400u) return "low";
    if (*fileSize < 104857600u) return "med";
    return "high";
}

std::vector<StartupEntry> collectStartupEntries(const StartupPlatform& platform) {
    std::vector<StartupEntry> entries;
    for (const StartupSource& source : startupSources()) {
        // Entries keep source order and then each source's own order; any kind other than "run" is
        // read as a folder.
        if (source.kind == "run")
            appendRunEntries(platform, source, entries);
        else
            appendFolderEntries(platform, source, entries);
    }
    return entries;
}

nlohmann::json startupListJson(const std::vector<StartupEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const StartupEntry& e : entries)
        list.push_back({{"id", e.id}, {"name", e.name}, {"path", e.path}, {"type", e.type}, {"on", e.on},
                        {"impact", e.impact}});
    return list;
}

int startupSetWith(const StartupPlatform& platform, std::string_view id, bool on) {
    auto parsed = parseStartupId(id);
    // A missing write callback fails before anything is listed. The dereference below relies on
    // parseStartupId having already rejected any kind/key pair not in startupSources.
    if (!parsed || !platform.writeApproved) return 0;
    const StartupSource& source = *findStartupSource(parsed->kind, parsed->source);
    if (!entryExists(platform, source, parsed->name)) return 0;
    // The clock is read even when switching on, but startupApprovedValue ignores the time in that
    // case.
    std::string bytes = startupApprovedValue(on, fileTimeFromUnixSeconds(nowUnixSeconds()));
    return platform.writeApproved(source.root, startupApprovedKey(source), parsed->name, bytes) ? 1 : 0;
}

}  // namespace tamsel
