#pragma once
// The startup manager ("startupList", "startupSet"): the programs Windows
// starts at sign-in, read from the Run keys and the Startup folders, switched
// on and off through Explorer's StartupApproved values. Nothing is ever
// deleted: a switched-off entry stays where it is and Explorer skips it.
//
// Text is UTF-8 here; the Windows side converts at its calls. Everything that
// touches the registry or the disk is reached through StartupPlatform, so the
// list and the switch are the same code on recorded inputs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

struct StartupEntry {
    std::string id;    // "run|<source>|<value name>" or "folder|<source>|<file name>"
    std::string name;  // display name
    std::string path;  // program of a Run value; the shortcut file itself for a folder entry
    std::string type;  // the source's label
    bool on = true;
    std::string impact;  // "low", "med" or "high"
};

enum class StartupRoot { CurrentUser, LocalMachine };
enum class RegistryView { Default, Only64, Only32 };

struct StartupSource {
    std::string_view key;    // "hkcu", "hklm", "hklm32", "user", "common"
    std::string_view kind;   // "run" or "folder"
    std::string_view label;  // the entries' "type"
    StartupRoot root;        // of the Run key and of the approved key
    RegistryView view;       // Run keys only
};

// The five places, in the order the list reads them.
const std::vector<StartupSource>& startupSources();
// The source with this kind and key, or nullptr.
const StartupSource* findStartupSource(std::string_view kind, std::string_view key);

inline constexpr std::string_view kStartupRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Where Explorer keeps the entry's state, under the source's root. The
// 32-bit machine Run values have their own "Run32" key: Windows reads their
// state there, not from "Run".
std::string startupApprovedKey(const StartupSource& source);

struct StartupId {
    std::string kind;
    std::string source;
    std::string name;  // everything after the second "|", which may hold "|" itself
};

// Only what the list produces: kind "run" with hkcu, hklm or hklm32, kind
// "folder" with user or common, and a non-empty name.
std::optional<StartupId> parseStartupId(std::string_view id);

// The approved value's state: missing, empty or longer than 64 bytes reads as
// on; otherwise the lowest bit of byte 0 set means off.
inline constexpr std::size_t kStartupApprovedReadLimit = 64;
bool startupApprovedIsOn(const std::optional<std::string>& value);

// The 12 bytes the switch writes: 2 or 3, three zero bytes, then the FILETIME
// of a switch-off (little-endian) or eight zero bytes.
std::string startupApprovedValue(bool on, std::uint64_t fileTime);

// 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds);

// The program of a Run command: the quoted part, else up to the first ".exe"
// (any case), else up to the first space; then environment variables
// expanded by expand (which answers nullopt when it cannot).
using ExpandEnvironment = std::function<std::optional<std::string>(const std::string&)>;
std::string expandCommandPath(std::string_view command, const ExpandEnvironment& expand);

// A browser's auto-launch value ("MicrosoftEdgeAutoLaunch_<hex>") shown by the
// browser's name; a trailing "_" with 16 or more hexadecimal digits is cut.
std::string browserAutoLaunchName(std::string_view valueName);

// "low" below 25 MiB, "med" below 100 MiB, "high" from there; "missing" when
// the file cannot be found.
std::string startupImpact(std::optional<std::uint64_t> fileSize);

struct RunValue {
    std::string name;
    std::string command;
};

struct StartupFolderListing {
    std::string folder;              // "" when the known folder is missing
    std::vector<std::string> files;  // "*.lnk" file names, directories left out
};

// Everything the list and the switch need from Windows.
struct StartupPlatform {
    // The string values (REG_SZ, REG_EXPAND_SZ) of a Run source, in
    // enumeration order; nothing when the key cannot be opened.
    std::function<std::vector<RunValue>(const StartupSource&)> runValues;
    std::function<StartupFolderListing(const StartupSource&)> folderFiles;
    // The raw approved value, or nullopt when it cannot be read at all.
    std::function<std::optional<std::string>(StartupRoot, const std::string& key, const std::string& name)>
        readApproved;
    // Creates the key when missing; false when it cannot be written.
    std::function<bool(StartupRoot, const std::string& key, const std::string& name, const std::string& bytes)>
        writeApproved;
    ExpandEnvironment expand;
    std::function<std::optional<std::uint64_t>(const std::string& path)> fileSize;
};

// All sources in order, each in its own order; no de-duplication.
std::vector<StartupEntry> collectStartupEntries(const StartupPlatform& platform);

// [{"id","impact","name","on","path","type"},...] in list order.
nlohmann::json startupListJson(const std::vector<StartupEntry>& entries);

// 1 when the approved value was written, 0 for an id the list does not
// produce, an id whose source lists no entry of that name now, or a failed
// write. A switch-off is stamped with the program's clock.
int startupSetWith(const StartupPlatform& platform, std::string_view id, bool on);

// Page commands (Windows; the host build answers "" and 0).
std::string startupList();
int startupSet(const std::string& id, bool on);

}  // namespace tamsel
