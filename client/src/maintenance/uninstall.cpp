// Installed programs: the listing, running an uninstaller and removing a
// dead entry; and the small readings the leftovers and the purge share
// (uninstall_rules.h).
#include "maintenance/uninstall.h"

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/powershell.h"
#include "maintenance/uninstall_rules.h"

namespace tamsel {

namespace uninstall_rules {

// Only space and tab count as blanks here; any other whitespace is treated as part of the text.
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Names, paths and commands from the registry, shown on one line.
std::string shownText(const std::wstring& text) { return oneLine(wideTextToUtf8(text)); }

// Splits at every backslash and keeps empty parts: "a\b" gives two parts, two backslashes in a row
// give an empty part between them, and "" gives one empty part.
std::vector<std::wstring_view> splitKeyPath(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    for (;;) {
        std::size_t cut = path.find(L'\\');
        parts.push_back(path.substr(0, cut));
        if (cut == std::wstring_view::npos) return parts;
        path.remove_prefix(cut + 1);
    }
}

std::optional<std::wstring> canonicalFolder(const std::wstring& path, const Canonicalize& canonicalize) {
    // Gives nullopt for an empty path, a missing callback, or a failed or empty result; otherwise
    // the canonical path with trailing separators trimmed.
    if (path.empty() || !canonicalize) return std::nullopt;
    std::optional<std::wstring> canonical = canonicalize(path);
    if (!canonical || canonical->empty()) return std::nullopt;
    return std::wstring(trimTrailingSeparators(*canonical));
}

// The Run key of a startup source, as the reply shows registry paths.
std::wstring runKeyDisplay(std::string_view source) {
    if (source == "hkcu") return L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    if (source == "hklm32") return L"HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Any other source, "hklm" included, maps to the native machine Run key.
    return L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

bool hasDotComponent(std::wstring_view path) {
    // Separates only at backslashes, which runProgram has already made of every slash. "C:\a\..\b"
    // is caught, while "C:\a..b" is not.
    for (std::wstring_view part : splitKeyPath(path))
        if (part == L"." || part == L"..") return true;
    return false;
}

// The program a Run command starts, as a drive path whose text says where
// it lies ("..", a share or a device would not), or "".
std::wstring runProgram(const std::string& command, const ExpandEnvironment& expand) {
    // The command is cut and expanded as the startup list does, then turned into wide text with
    // backslashes before the path checks.
    std::wstring program = withBackslashes(utf8ToWideText(expandCommandPath(command, expand)));
    if (rawPathRefusal(program) != PathRefusal::none || hasDotComponent(program)) return L"";
    return program;
}

bool underAny(std::wstring_view path, const std::vector<std::wstring>& folders) {
    // An empty folder list gives false.
    for (const auto& folder : folders)
        if (pathIsUnder(path, folder)) return true;
    return false;
}

}  // namespace uninstall_rules

namespace {

using namespace uninstall_rules;

// Both keys end in a backslash so uninstallEntryKey can append the subkey directly; the
// WOW6432Node one is used for machine32 entries.
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kUninstallKey32[] = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool endsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
    // An empty suffix always matches; a suffix longer than the text never does.
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}


bool isHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

bool isGuid(std::wstring_view code) {
    // Requires exactly 38 characters: braces at both ends, dashes at positions 9, 14, 19 and 24,
    // and hex digits everywhere else.
    if (code.size() != 38 || code.front() != L'{' || code.back() != L'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? code[i] != L'-' : !isHexDigit(code[i])) return false;
    }
    return true;
}

// An install location as a program wrote it: blanks and surrounding quotes
}  // namespace

// These tags prefix InstalledApp::regKey, and listedEntryToRemove maps them back; the final return
// only serves an out-of-range enum value.
const wchar_t* uninstallViewTag(UninstallSource source) {
    switch (source) {
        case UninstallSource::machine64: return L"m64";
        case UninstallSource::machine32: return L"m32";
        case UninstallSource::user: return L"u";
    }
    return L"u";
}

const char* uninstallScope(UninstallSource source) {
    // Both machine views report "machine".
    return source == UninstallSource::user ? "user" : "machine";
}

// --- Installed programs ----------------------------------------------------

UninstallRegistry readUninstallRegistry(const EnumerateUninstallSource& enumerate, const ProbePath& probe) {
    UninstallRegistry out;
    std::set<std::wstring> seen;  // lower-cased display names, shared by the sources
    // Sources are read in kUninstallSources order and the seen set spans them, so a display name
    // found in two views is listed only from the first.
    for (UninstallSource source : kUninstallSources) {
        enumerate(source, [&](const std::wstring& subkey, const UninstallValues& values) {
            InstalledApp app;
            app.name = values.text(L"DisplayName");
            app.publisher = values.text(L"Publisher");
            app.installLocation = values.text(L"InstallLocation");
            // all records every subkey, including those filtered out below.
            out.all.push_back({app.name, app.publisher, app.installLocation});

            app.uninstall = values.text(L"UninstallString");
            app.quietCmd = values.text(L"QuietUninstallString");
            std::optional<std::uint32_t> systemComponent = values.number(L"SystemComponent");
            std::wstring releaseType = lowerName(values.text(L"ReleaseType"));
            // Entries without a name, system components, children of another key, updates and
            // hotfixes, and entries with no uninstall command are kept out of the list.
            if (app.name.empty() || systemComponent == 1u || !values.text(L"ParentKeyName").empty() ||
                releaseType == L"update" || releaseType == L"hotfix" || releaseType == L"security update" ||
                (app.uninstall.empty() && app.quietCmd.empty()))
                return;
            // The duplicate check comes after the filters, so a hidden entry never blocks a later
            // visible one of the same lower-cased name.
            if (!seen.insert(lowerName(app.name)).second) return;

            app.version = values.text(L"DisplayVersion");
            app.sizeKb = values.number(L"EstimatedSize").value_or(0);
            app.icon = trimUninstallIcon(values.text(L"DisplayIcon"));
            app.scope = uninstallScope(source);
            // The subkey is prefixed with the view tag, as in "m32|Foo"; listedEntryToRemove
            // splits it at the first bar.
            app.regKey = std::wstring(uninstallViewTag(source)) + L"|" + subkey;
            if (probe)
                app.broken = isBrokenEntry(
                    app.installLocation, classifyUninstallCommand(app.quietCmd.empty() ? app.uninstall : app.quietCmd),
                    probe);
            out.listed.push_back(std::move(app));
        });
    }
    return out;
}

std::wstring classifyUninstallCommand(std::wstring_view command) {
    while (!command.empty() && isBlank(command.front())) command.remove_prefix(1);
    if (command.empty()) return {};
    std::wstring_view path;
    if (command.front() == L'"') {
        std::size_t close = command.find(L'"', 1);
        path = command.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
    } else {
        path = command.substr(0, command.find_first_of(L" \t"));
    }
    std::wstring lower = lowerName(path);
    for (const wchar_t* runner : {L"msiexec", L"rundll32", L".dll"})
        if (lower.find(runner) != std::wstring::npos) return {};
    return std::wstring(path);
}

std::wstring trimUninstallIcon(std::wstring_view icon) {
    // Cuts an icon index after the last comma only when no backslash follows it: "C:\a.exe,0"
    // gives C:\a.exe, while "C:\x,y\a.ico" stays whole.
    std::size_t comma = icon.rfind(L',');
    if (comma == std::wstring_view::npos || icon.find(L'\\', comma + 1) != std::wstring_view::npos)
        return std::wstring(icon);
    return std::wstring(icon.substr(0, comma));
}

bool isBrokenEntry(const std::wstring& installLocation, const std::wstring& programPath, const ProbePath& probe) {
    bool locationGiven = !installLocation.empty();
    bool locationMissing = locationGiven && probe(installLocation) != PathKind::folder;
    bool programGiven = !programPath.empty();
    bool programMissing = programGiven && probe(programPath) != PathKind::file;
    // Broken when the given location is not a folder and the program is absent or not a file, or
    // when there is no location and the given program is not a file. Two empty inputs are never
    // broken, and an existing folder keeps an entry whose program is missing.
    return (locationMissing && (!programGiven || programMissing)) || (!locationGiven && programMissing);
}

std::string installedAppsJson(const std::vector<InstalledApp>& apps) {
    // ordered_json keeps keys in insertion order. Every text field passes through shownText, and
    // broken is sent as 1 or 0.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& app : apps)
        list.push_back({{"name", shownText(app.name)},
                        {"publisher", shownText(app.publisher)},
                        {"version", shownText(app.version)},
                        {"sizeKb", app.sizeKb},
                        {"installLocation", shownText(app.installLocation)},
                        {"uninstall", shownText(app.uninstall)},
                        {"quietCmd", shownText(app.quietCmd)},
                        {"icon", shownText(app.icon)},
                        {"scope", app.scope},
                        {"regKey", shownText(app.regKey)},
                        {"broken", app.broken ? 1 : 0}});
    return dumpOrdered(list);
}

// --- Running an uninstaller --------------------------------------------------

std::string uninstallerStatusJson(UninstallerState state, std::int64_t exitCode) {
    // Only the done state carries the exit code; none and any unknown state give "none".
    switch (state) {
        case UninstallerState::running: return dumpCompact({{"state", "running"}});
        case UninstallerState::done: return dumpCompact({{"state", "done"}, {"code", exitCode}});
        case UninstallerState::timedOut: return dumpCompact({{"state", "timeout"}});
        case UninstallerState::none: break;
    }
    return dumpCompact({{"state", "none"}});
}

bool isRegisteredUninstallCommand(std::wstring_view command, const std::vector<InstalledApp>& listed) {
    // An empty command never matches. Otherwise the match against the uninstall or non-empty quiet
    // command is exact, case included.
    if (command.empty()) return false;
    for (const auto& app : listed)
        if (command == app.uninstall || (!app.quietCmd.empty() && command == app.quietCmd)) return true;
    return false;
}

std::wstring extractProductCode(std::wstring_view command) {
    // Takes the first "{" and the first "}" after it. If that braced part is not a GUID, "" is
    // returned without searching further.
    std::size_t open = command.find(L'{');
    if (open == std::wstring_view::npos) return {};
    std::size_t close = command.find(L'}', open);
    if (close == std::wstring_view::npos) return {};
    std::wstring_view code = command.substr(open, close - open + 1);
    // Anything else between the braces would reach msiexec as more arguments.
    return isGuid(code) ? std::wstring(code) : std::wstring();
}

std::wstring uninstallCommandLine(std::wstring_view command, bool quiet) {
    // Only a quiet request for a command mentioning msiexec with a GUID is rebuilt as a fixed /x
    // ... /qn /norestart line; everything else runs as registered.
    if (quiet && lowerName(command).find(L"msiexec") != std::wstring::npos) {
        std::wstring code = extractProductCode(command);
        if (!code.empty()) return L"msiexec.exe /x" + code + L" /qn /norestart";
    }
    return std::wstring(command);
}

std::optional<UninstallLaunch> resolveUninstallLaunch(const std::wstring& expandedLine, const ProbePath& probe,
                                                      std::wstring_view systemFolder) {
    std::wstring_view line = expandedLine;
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    // A line that is empty or only blanks cannot be launched.
    if (line.empty()) return std::nullopt;
    std::size_t firstBlank = line.find_first_of(L" \t");
    std::wstring_view head = line.substr(0, firstBlank);
    std::wstring_view program = head, rest = line.substr(head.size());
    // A quoted program is the text between the quotes, and rest starts after the closing quote; an
    // unclosed quote takes the whole line and leaves rest empty.
    if (line.front() == L'"') {
        std::size_t close = line.find(L'"', 1);
        program = line.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
        rest = close == std::wstring_view::npos ? std::wstring_view() : line.substr(close + 1);
    }
    // A bare name is looked for in the program's own folder and the current
    // one before the system's: it runs from the system folder or not at all.
    // msiexec is the system's wherever the line says it is.
    const std::size_t cut = program.find_last_of(L"\\/");
    const std::wstring leaf = lowerName(program.substr(cut == std::wstring_view::npos ? 0 : cut + 1));
    const bool bare = program.find_first_of(L"\\/:") == std::wstring_view::npos;
    const bool msiexec = leaf == L"msiexec" || leaf == L"msiexec.exe";
    if (bare || msiexec) {
        // Fails without a system folder or with an empty program, as in a line that is just two
        // quotes.
        if (systemFolder.empty() || program.empty()) return std::nullopt;
        std::wstring name(msiexec ? std::wstring_view(L"msiexec.exe") : program);
        // ".exe" is added only when there is no dot: "cmd" becomes cmd.exe, and msiexec always
        // resolves to msiexec.exe.
        if (name.find(L'.') == std::wstring::npos) name += L".exe";
        std::wstring full = joinPath(systemFolder, name);
        if (probe(full) != PathKind::file) return std::nullopt;
        return UninstallLaunch{full, L"\"" + full + L"\"" + std::wstring(rest)};
    }
    // A quoted path or a single word: nothing to guess.
    if (line.front() == L'"' || firstBlank == std::wstring_view::npos) return UninstallLaunch{L"", expandedLine};

    std::vector<std::wstring_view> candidates;
    for (std::size_t at = firstBlank; at != std::wstring_view::npos; at = line.find_first_of(L" \t", at + 1))
        candidates.push_back(line.substr(0, at));
    candidates.push_back(line);
    // Only a program file (".exe") is taken: a bare prefix such as C:\Program
    // is exactly what a planted file would sit at.
    for (std::wstring_view candidate : candidates) {
        if (!endsWithNoCase(candidate, L".exe") || candidate.find(L'"') != std::wstring_view::npos) continue;
        std::wstring program(candidate);
        if (probe(program) != PathKind::file) continue;
        // The chosen program is quoted and the rest of the line is kept unchanged after it.
        return UninstallLaunch{program, L"\"" + program + L"\"" + std::wstring(line.substr(candidate.size()))};
    }
    // No existing .exe prefix means no launch.
    return std::nullopt;
}

std::vector<InstalledApp> entriesOfCommand(std::wstring_view command, const std::vector<InstalledApp>& listed) {
    // Same match rule as isRegisteredUninstallCommand, but returns copies of every matching entry.
    std::vector<InstalledApp> out;
    if (command.empty()) return out;
    for (const auto& app : listed)
        if (command == app.uninstall || (!app.quietCmd.empty() && command == app.quietCmd)) out.push_back(app);
    return out;
}

std::wstring vouchedInstallLocation(const std::wstring& name, const std::wstring& location,
                                    const std::vector<InstalledApp>& started) {
    // The location is returned only when a started entry has the same name and location, both
    // compared ignoring case; otherwise "".
    if (location.empty()) return {};
    for (const auto& app : started)
        if (equalsNoCase(app.name, name) && equalsNoCase(app.installLocation, location)) return location;
    return {};
}

// --- Removing a dead entry -----------------------------------------------------

std::optional<EntryRemoval> listedEntryToRemove(std::wstring_view regKey, const std::vector<InstalledApp>& listed) {
    // Only a regKey exactly equal to a listed entry's is accepted, so tag and subkey come from
    // readUninstallRegistry.
    if (regKey.empty()) return std::nullopt;
    bool isListed = false;
    // Every entry is checked; the loop does not stop at the first match.
    for (const auto& app : listed) isListed = isListed || app.regKey == regKey;
    std::size_t bar = regKey.find(L'|');
    if (!isListed || bar == std::wstring_view::npos) return std::nullopt;
    EntryRemoval entry;
    std::wstring_view tag = regKey.substr(0, bar);
    entry.subkey = std::wstring(regKey.substr(bar + 1));
    // An empty subkey or one with a backslash is refused, so the removal stays one level below the
    // Uninstall key.
    if (entry.subkey.empty() || entry.subkey.find(L'\\') != std::wstring::npos) return std::nullopt;
    if (tag == L"u")
        entry.source = UninstallSource::user;
    else if (tag == L"m32")
        entry.source = UninstallSource::machine32;
    else if (tag == L"m64")
        entry.source = UninstallSource::machine64;
    else
        return std::nullopt;
    return entry;
}

std::wstring uninstallEntryKey(const EntryRemoval& entry) {
    // user and machine64 entries share the native Uninstall path; only machine32 uses the
    // WOW6432Node one.
    return (entry.source == UninstallSource::machine32 ? kUninstallKey32 : kUninstallKey) + entry.subkey;
}

std::string removeEntryScript(const EntryRemoval& entry) {
    // Builds the path as "HKLM:\" plus the entry's key, quoted by powerShellString. -LiteralPath
    // keeps wildcard characters in it literal, and -Recurse removes its subkeys too.
    return "Remove-Item -LiteralPath " + powerShellString(wideTextToUtf8(L"HKLM:\\" + uninstallEntryKey(entry))) +
           " -Recurse -Force";
}

}  // namespace tamsel
