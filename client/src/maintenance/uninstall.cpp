#include "maintenance/uninstall.h"

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/delete_look.h"
#include "maintenance/powershell.h"

namespace tamsel {

namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kUninstallKey32[] = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Names, paths and commands from the registry, shown on one line.
std::string shownText(const std::wstring& text) { return oneLine(wideTextToUtf8(text)); }

bool endsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::wstring_view> splitKeyPath(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    for (;;) {
        std::size_t cut = path.find(L'\\');
        parts.push_back(path.substr(0, cut));
        if (cut == std::wstring_view::npos) return parts;
        path.remove_prefix(cut + 1);
    }
}

bool isHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

bool isGuid(std::wstring_view code) {
    if (code.size() != 38 || code.front() != L'{' || code.back() != L'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? code[i] != L'-' : !isHexDigit(code[i])) return false;
    }
    return true;
}

// An install location as a program wrote it: blanks and surrounding quotes
// dropped, forward slashes turned round.
std::wstring cleanLocation(std::wstring_view raw) {
    while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
    if (raw.size() >= 2 && raw.front() == L'"' && raw.back() == L'"') raw = raw.substr(1, raw.size() - 2);
    return std::wstring(trimTrailingSeparators(withBackslashes(raw)));
}

std::optional<std::wstring> canonicalFolder(const std::wstring& path, const Canonicalize& canonicalize) {
    if (path.empty() || !canonicalize) return std::nullopt;
    std::optional<std::wstring> canonical = canonicalize(path);
    if (!canonical || canonical->empty()) return std::nullopt;
    return std::wstring(trimTrailingSeparators(*canonical));
}

// Where the words of a name begin and end: blanks and commas part them.
std::vector<std::pair<std::size_t, std::size_t>> wordSpans(std::wstring_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    auto isGap = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L','; };
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && isGap(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isGap(text[i])) ++i;
        if (i > start) spans.emplace_back(start, i);
    }
    return spans;
}

std::vector<std::wstring> foldedWords(std::wstring_view text) {
    std::vector<std::wstring> words;
    for (auto [start, end] : wordSpans(text)) words.push_back(lowerName(text.substr(start, end - start)));
    return words;
}

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// "3", "3.2.1", "v10", "x64", "(64-bit)", "(x86)": the version or build a
// display name often ends in.
bool isVersionWord(std::wstring_view word) {
    if (word.size() >= 2 && word.front() == L'(' && word.back() == L')') word = word.substr(1, word.size() - 2);
    std::wstring folded = lowerName(word);
    for (const wchar_t* build : {L"x64", L"x86", L"amd64", L"arm64", L"64-bit", L"32-bit", L"64bit", L"32bit"})
        if (folded == build) return true;
    std::wstring_view digits = folded;
    if (!digits.empty() && digits.front() == L'v') digits.remove_prefix(1);
    if (digits.empty() || !isDigit(digits.front())) return false;
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return isDigit(c) || c == L'.'; });
}

// The company form a publisher's name often ends in.
bool isCompanyWord(std::wstring_view word) {
    std::wstring folded = lowerName(word);
    while (!folded.empty() && folded.back() == L'.') folded.pop_back();
    for (const wchar_t* form : {L"inc", L"incorporated", L"llc", L"l.l.c", L"ltd", L"limited", L"corp", L"corporation",
                                L"co", L"company", L"gmbh", L"ag", L"sa", L"s.a", L"bv", L"b.v", L"nv", L"n.v", L"plc",
                                L"pty", L"srl", L"s.r.l", L"oy", L"ab", L"as", L"kg", L"sas", L"spa", L"s.p.a", L"kk"})
        if (folded == form) return true;
    return false;
}

// The text without the trailing words the predicate names, keeping at least
// one word; the whole text when none goes.
std::wstring withoutTrailingWords(std::wstring_view text, bool (*drop)(std::wstring_view)) {
    auto spans = wordSpans(text);
    std::size_t keep = spans.size();
    while (keep > 1 && drop(text.substr(spans[keep - 1].first, spans[keep - 1].second - spans[keep - 1].first))) --keep;
    if (keep == spans.size() || keep == 0) return std::wstring(text);
    return std::wstring(text.substr(0, spans[keep - 1].second));
}

// The sanitized text and, when it differs and is not empty, the shortened one.
std::vector<std::wstring> tokensOf(std::wstring_view text, bool (*drop)(std::wstring_view)) {
    std::vector<std::wstring> tokens;
    std::wstring whole = sanitizeFolderName(text);
    if (whole.empty()) return tokens;
    tokens.push_back(whole);
    std::wstring shorter = sanitizeFolderName(withoutTrailingWords(whole, drop));
    if (!shorter.empty() && !equalsNoCase(shorter, whole)) tokens.push_back(shorter);
    return tokens;
}

// The folders a registered program has a claim on in the places the search
// looks at: one named after any of its tokens, and its publisher's folder
// for it.
std::vector<std::wstring> claimedFolders(const std::vector<RegisteredProgram>& registered,
                                         const std::vector<const std::wstring*>& bases) {
    std::vector<std::wstring> out;
    for (const auto& program : registered) {
        std::vector<std::wstring> names = leftoverNameTokens(program.name);
        std::vector<std::wstring> publishers = leftoverPublisherTokens(program.publisher);
        for (const std::wstring* base : bases) {
            if (base->empty()) continue;
            for (const auto& token : names) out.push_back(joinPath(*base, token));
            for (const auto& publisher : publishers) {
                out.push_back(joinPath(*base, publisher));
                for (const auto& token : names) out.push_back(joinPath(joinPath(*base, publisher), token));
            }
        }
    }
    return out;
}

// A path names the program when one of its components is a name token, or
// its last component holds one.
bool pathNamesProgram(std::wstring_view path, const std::vector<std::wstring>& nameTokens) {
    std::vector<std::wstring_view> parts = splitKeyPath(trimTrailingSeparators(path));
    std::wstring last = lowerName(parts.back());
    for (const auto& token : nameTokens) {
        if (last.find(lowerName(token)) != std::wstring::npos) return true;
        for (auto part : parts)
            if (equalsNoCase(part, token)) return true;
    }
    return false;
}

// The Run key of a startup source, as the reply shows registry paths.
std::wstring runKeyDisplay(std::string_view source) {
    if (source == "hkcu") return L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    if (source == "hklm32") return L"HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
    return L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

bool hasDotComponent(std::wstring_view path) {
    for (std::wstring_view part : splitKeyPath(path))
        if (part == L"." || part == L"..") return true;
    return false;
}

// The program a Run command starts, as a drive path whose text says where
// it lies ("..", a share or a device would not), or "".
std::wstring runProgram(const std::string& command, const ExpandEnvironment& expand) {
    std::wstring program = withBackslashes(utf8ToWideText(expandCommandPath(command, expand)));
    if (rawPathRefusal(program) != PathRefusal::none || hasDotComponent(program)) return L"";
    return program;
}

bool underAny(std::wstring_view path, const std::vector<std::wstring>& folders) {
    for (const auto& folder : folders)
        if (pathIsUnder(path, folder)) return true;
    return false;
}

}  // namespace

const wchar_t* uninstallViewTag(UninstallSource source) {
    switch (source) {
        case UninstallSource::machine64: return L"m64";
        case UninstallSource::machine32: return L"m32";
        case UninstallSource::user: return L"u";
    }
    return L"u";
}

const char* uninstallScope(UninstallSource source) {
    return source == UninstallSource::user ? "user" : "machine";
}

// --- Installed programs ----------------------------------------------------

UninstallRegistry readUninstallRegistry(const EnumerateUninstallSource& enumerate, const ProbePath& probe) {
    UninstallRegistry out;
    std::set<std::wstring> seen;  // lower-cased display names, shared by the sources
    for (UninstallSource source : kUninstallSources) {
        enumerate(source, [&](const std::wstring& subkey, const UninstallValues& values) {
            InstalledApp app;
            app.name = values.text(L"DisplayName");
            app.publisher = values.text(L"Publisher");
            app.installLocation = values.text(L"InstallLocation");
            out.all.push_back({app.name, app.publisher, app.installLocation});

            app.uninstall = values.text(L"UninstallString");
            app.quietCmd = values.text(L"QuietUninstallString");
            std::optional<std::uint32_t> systemComponent = values.number(L"SystemComponent");
            std::wstring releaseType = lowerName(values.text(L"ReleaseType"));
            if (app.name.empty() || systemComponent == 1u || !values.text(L"ParentKeyName").empty() ||
                releaseType == L"update" || releaseType == L"hotfix" || releaseType == L"security update" ||
                (app.uninstall.empty() && app.quietCmd.empty()))
                return;
            if (!seen.insert(lowerName(app.name)).second) return;

            app.version = values.text(L"DisplayVersion");
            app.sizeKb = values.number(L"EstimatedSize").value_or(0);
            app.icon = trimUninstallIcon(values.text(L"DisplayIcon"));
            app.scope = uninstallScope(source);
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
    return (locationMissing && (!programGiven || programMissing)) || (!locationGiven && programMissing);
}

std::string installedAppsJson(const std::vector<InstalledApp>& apps) {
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
    switch (state) {
        case UninstallerState::running: return dumpCompact({{"state", "running"}});
        case UninstallerState::done: return dumpCompact({{"state", "done"}, {"code", exitCode}});
        case UninstallerState::timedOut: return dumpCompact({{"state", "timeout"}});
        case UninstallerState::none: break;
    }
    return dumpCompact({{"state", "none"}});
}

bool isRegisteredUninstallCommand(std::wstring_view command, const std::vector<InstalledApp>& listed) {
    if (command.empty()) return false;
    for (const auto& app : listed)
        if (command == app.uninstall || (!app.quietCmd.empty() && command == app.quietCmd)) return true;
    return false;
}

std::wstring extractProductCode(std::wstring_view command) {
    std::size_t open = command.find(L'{');
    if (open == std::wstring_view::npos) return {};
    std::size_t close = command.find(L'}', open);
    if (close == std::wstring_view::npos) return {};
    std::wstring_view code = command.substr(open, close - open + 1);
    // Anything else between the braces would reach msiexec as more arguments.
    return isGuid(code) ? std::wstring(code) : std::wstring();
}

std::wstring uninstallCommandLine(std::wstring_view command, bool quiet) {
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
    if (line.empty()) return std::nullopt;
    std::size_t firstBlank = line.find_first_of(L" \t");
    std::wstring_view head = line.substr(0, firstBlank);
    std::wstring_view program = head, rest = line.substr(head.size());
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
        if (systemFolder.empty() || program.empty()) return std::nullopt;
        std::wstring name(msiexec ? std::wstring_view(L"msiexec.exe") : program);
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
        return UninstallLaunch{program, L"\"" + program + L"\"" + std::wstring(line.substr(candidate.size()))};
    }
    return std::nullopt;
}

// --- Leftovers -------------------------------------------------------------

std::wstring sanitizeFolderName(std::wstring_view text) {
    std::wstring out;
    for (wchar_t c : text)
        if (std::wstring_view(L"\"*/:<>?\\|").find(c) == std::wstring_view::npos) out += c;
    while (!out.empty() && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
    return out;
}

std::vector<std::wstring> leftoverNameTokens(std::wstring_view name) { return tokensOf(name, isVersionWord); }

std::vector<std::wstring> leftoverPublisherTokens(std::wstring_view publisher) {
    return tokensOf(publisher, isCompanyWord);
}

bool tokenClaimedByAnother(std::wstring_view token, const std::vector<RegisteredProgram>& registered) {
    const std::vector<std::wstring> words = foldedWords(token);
    if (words.empty()) return false;
    for (const auto& program : registered)
        for (const std::wstring* text : {&program.name, &program.publisher}) {
            std::vector<std::wstring> theirs = foldedWords(sanitizeFolderName(*text));
            if (theirs.size() >= words.size() && std::equal(words.begin(), words.end(), theirs.begin())) return true;
        }
    return false;
}

bool isSafeToDeletePath(const std::wstring& canonical, const LeftoverPlaces& places) {
    if (rawPathRefusal(canonical) != PathRefusal::none) return false;
    std::wstring_view path = trimTrailingSeparators(canonical);
    if (path.size() >= 260 || path.size() <= 3) return false;  // a drive root
    for (const auto& place : places.shared)
        if (!place.empty() && pathIsUnder(place, path)) return false;
    for (const auto* trees : {&places.trees, &places.userContent})
        for (const auto& tree : *trees)
            if (!tree.empty() && (pathIsUnder(path, tree) || pathIsUnder(tree, path))) return false;
    std::wstring_view parent = parentOf(path);
    for (const auto& profiles : places.profileParents)
        if (!profiles.empty() && samePath(parent, profiles)) return false;
    return true;
}

std::vector<std::wstring> registeredLocations(const std::vector<RegisteredProgram>& registered,
                                              const Canonicalize& canonicalize) {
    std::vector<std::wstring> out;
    for (const auto& program : registered) {
        std::wstring location = cleanLocation(program.installLocation);
        if (location.empty()) continue;
        if (auto canonical = canonicalFolder(location, canonicalize); canonical && !samePath(*canonical, location))
            out.push_back(*canonical);
        out.push_back(std::move(location));
    }
    return out;
}

bool holdsRegisteredLocation(const std::wstring& canonical, const std::vector<std::wstring>& locations) {
    for (const auto& location : locations)
        if (pathIsUnder(location, canonical)) return true;
    return false;
}

bool isUnderUserProfile(const std::wstring& canonical, const LeftoverPlaces& places) {
    for (const std::wstring* folder : {&places.localAppData, &places.roamingAppData, &places.profile})
        if (!folder->empty() && pathIsUnder(canonical, *folder)) return true;
    return false;
}

bool isProtectedRegistryKey(std::wstring_view path) {
    std::vector<std::wstring_view> parts = splitKeyPath(path);
    for (auto part : parts)
        if (part.empty()) return true;
    if (parts.size() < 3) return true;  // a hive, or a key right below it
    std::wstring hive = lowerName(parts[0]);
    if ((hive != L"hkcu" && hive != L"hklm") || lowerName(parts[1]) != L"software") return true;
    std::size_t own = 2;
    if (lowerName(parts[2]) == L"wow6432node") {
        if (parts.size() < 4) return true;
        own = 3;
    }
    std::wstring name = lowerName(parts[own]);
    for (const wchar_t* shared : {L"microsoft", L"classes", L"policies", L"wow6432node", L"registeredapplications",
                                  L"clients"})
        if (name == shared) return true;
    return false;
}

namespace {

// The startup entries that start a program in the program's own folders,
// appended to the search's items (see scanUninstallLeftovers).
void addRunLeftovers(std::vector<LeftoverItem>& items, std::set<std::wstring>& seen, const std::wstring& installLocation,
                     const std::vector<std::wstring>& nameTokens, const LeftoverSeams& seams,
                     const std::vector<std::wstring>& locations, const std::vector<std::wstring>& othersFolders) {
    if (!seams.runValues) return;
    const LeftoverPlaces& places = seams.places;
    // The program's own folders: none that is shared, the user's, or holds
    // what another registered program has a claim on.
    std::vector<std::wstring> own;
    auto addOwn = [&](const std::wstring& folder) {
        if (rawPathRefusal(folder) != PathRefusal::none || hasDotComponent(folder) ||
            !isSafeToDeletePath(folder, places) || holdsRegisteredLocation(folder, locations) ||
            holdsRegisteredLocation(folder, othersFolders))
            return;
        own.push_back(folder);
        if (auto canonical = canonicalFolder(folder, seams.canonicalize); canonical && !samePath(*canonical, folder))
            own.push_back(*canonical);
    };
    if (!installLocation.empty()) addOwn(cleanLocation(installLocation));
    const std::wstring localPrograms = places.localAppData.empty() ? L"" : joinPath(places.localAppData, L"Programs");
    for (const auto& token : nameTokens)
        for (const std::wstring* base : {&places.localAppData, &localPrograms, &places.roamingAppData,
                                         &places.programData, &places.programFiles, &places.programFilesX86})
            if (!base->empty()) addOwn(joinPath(*base, token));
    if (own.empty()) return;

    std::vector<std::wstring> offeredFolders;
    for (const auto& item : items)
        if (item.type == "dir" && item.ticked) offeredFolders.push_back(item.path);
    for (const StartupSource& source : startupSources()) {
        if (source.kind != "run") continue;
        for (const RunValue& value : seams.runValues(source)) {
            const std::wstring program = runProgram(value.command, seams.expand);
            if (program.empty() || !underAny(program, own) || underAny(program, locations)) continue;
            // A program still there is left while its folder stays.
            if (seams.probe(program) != PathKind::missing && !underAny(program, offeredFolders)) continue;
            std::wstring display = runKeyDisplay(source.key) + L"\\" + utf8ToWideText(value.name);
            if (!seen.insert(lowerName(display)).second) continue;
            LeftoverItem item{display, "reg", source.root == StartupRoot::CurrentUser ? "user" : "system", 0, true};
            item.run = LeftoverItem::RunEntry{std::string(source.key), value.name, value.command};
            items.push_back(std::move(item));
        }
    }
}

}  // namespace

std::vector<LeftoverItem> scanUninstallLeftovers(const std::wstring& name, const std::wstring& publisher,
                                                 const std::wstring& installLocation, const LeftoverSeams& seams) {
    std::vector<LeftoverItem> items;
    // Its entry is still there: whatever its folders hold is still in use.
    for (const auto& listed : seams.listedNames)
        if (!name.empty() && equalsNoCase(listed, name)) return items;

    const LeftoverPlaces& places = seams.places;
    const std::wstring localPrograms = places.localAppData.empty() ? L"" : joinPath(places.localAppData, L"Programs");
    const std::pair<const std::wstring*, const char*> bases[] = {
        {&places.localAppData, "user"}, {&localPrograms, "user"},           {&places.roamingAppData, "user"},
        {&places.programData, "system"}, {&places.programFiles, "system"}, {&places.programFilesX86, "system"},
    };
    std::vector<const std::wstring*> basePaths;
    for (const auto& base : bases) basePaths.push_back(base.first);
    const std::vector<std::wstring> locations = registeredLocations(seams.registered, seams.canonicalize);
    const std::vector<std::wstring> othersFolders = claimedFolders(seams.registered, basePaths);
    std::set<std::wstring> seen;  // folded canonical folders and key paths

    auto addFolderLeftover = [&](const std::wstring& path, const char* scope, bool ticked) {
        // A relative path would be read against whatever the current folder is.
        if (rawPathRefusal(path) != PathRefusal::none || seams.probe(path) != PathKind::folder) return;
        std::optional<std::wstring> canonical = canonicalFolder(path, seams.canonicalize);
        if (!canonical || !isSafeToDeletePath(*canonical, places) || holdsRegisteredLocation(*canonical, locations) ||
            holdsRegisteredLocation(*canonical, othersFolders))
            return;
        if (!seen.insert(lowerName(*canonical)).second) return;
        items.push_back({path, "dir", scope, seams.folderSizeKb(*canonical), ticked,
                         seams.folderStamp ? seams.folderStamp(*canonical) : std::string()});
    };
    auto addRegistryLeftover = [&](RegistryHive hive, const wchar_t* rootName, const std::wstring& subkey, bool view32,
                                   const char* scope, bool ticked) {
        std::wstring display = rootName + (L"\\" + subkey);
        if (isProtectedRegistryKey(display) || !seams.keyExists(hive, subkey, view32)) return;
        if (!seen.insert(lowerName(display)).second) return;
        items.push_back({display, "reg", scope, 0, ticked});
    };

    const std::vector<std::wstring> names = leftoverNameTokens(name);
    std::vector<std::wstring> publishers;
    for (auto& token : leftoverPublisherTokens(publisher))
        if (std::find(names.begin(), names.end(), token) == names.end()) publishers.push_back(std::move(token));
    // The publisher's folders hold all its programs' data: while another of
    // them is registered, none is the uninstalled program's alone.
    bool publisherClaimed = false;
    for (const auto& token : publishers) publisherClaimed = publisherClaimed || tokenClaimedByAnother(token, seams.registered);
    struct Token {
        std::wstring text;
        bool isName;
    };
    std::vector<Token> tokens;
    for (const auto& token : names)
        if (!tokenClaimedByAnother(token, seams.registered)) tokens.push_back({token, true});
    if (!publisherClaimed)
        for (const auto& token : publishers) tokens.push_back({token, false});

    if (!installLocation.empty()) addFolderLeftover(installLocation, "system", pathNamesProgram(installLocation, names));
    for (const auto& token : tokens)
        for (const auto& [base, scope] : bases)
            if (!base->empty()) addFolderLeftover(joinPath(*base, token.text), scope, token.isName);
    for (const auto& token : tokens) {
        addRegistryLeftover(RegistryHive::currentUser, L"HKCU", L"Software\\" + token.text, false, "user", token.isName);
        addRegistryLeftover(RegistryHive::localMachine, L"HKLM", L"Software\\" + token.text, false, "system",
                            token.isName);
        addRegistryLeftover(RegistryHive::localMachine, L"HKLM", L"Software\\WOW6432Node\\" + token.text, true,
                            "system", token.isName);
    }
    // The program's own key under its publisher's is its own, whoever else
    // the publisher makes.
    for (const auto& p : leftoverPublisherTokens(publisher))
        for (const auto& token : tokens) {
            if (!token.isName) continue;
            addRegistryLeftover(RegistryHive::currentUser, L"HKCU", L"Software\\" + p + L"\\" + token.text, false,
                                "user", true);
            addRegistryLeftover(RegistryHive::localMachine, L"HKLM", L"Software\\" + p + L"\\" + token.text, false,
                                "system", true);
        }
    std::vector<std::wstring> ownNames;
    for (const auto& token : tokens)
        if (token.isName) ownNames.push_back(token.text);
    addRunLeftovers(items, seen, installLocation, ownNames, seams, locations, othersFolders);
    return items;
}

std::string leftoversJson(const std::vector<LeftoverItem>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(
            {{"path", shownText(item.path)}, {"type", item.type}, {"scope", item.scope}, {"sizeKb", item.sizeKb},
             {"ticked", item.ticked ? 1 : 0}});
        if (!item.stamp.empty()) list.back()["stamp"] = item.stamp;
    }
    return dumpOrdered(list);
}

// --- Purge -------------------------------------------------------------------

std::optional<std::wstring> parseUserHiveKey(std::wstring_view path) {
    if (!path.starts_with(L"HKCU\\")) return std::nullopt;
    return std::wstring(path.substr(5));
}

std::wstring toPowerShellRegistryPath(std::wstring_view path) {
    if (path.starts_with(L"HKLM\\")) return L"Registry::HKEY_LOCAL_MACHINE\\" + std::wstring(path.substr(5));
    if (path.starts_with(L"HKCU\\")) return L"Registry::HKEY_CURRENT_USER\\" + std::wstring(path.substr(5));
    return L"Registry::" + std::wstring(path);
}

PurgePlan planPurge(const std::wstring& lines, const std::vector<LeftoverItem>& lastReply, const LeftoverSeams& seams) {
    PurgePlan plan;
    std::vector<bool> taken(lastReply.size(), false);
    std::optional<std::vector<std::wstring>> locations;

    auto takeItem = [&](std::wstring_view piece) -> const LeftoverItem* {
        bool isKey = piece.starts_with(L"REG:");
        std::wstring_view wanted = isKey ? piece.substr(4) : piece;
        for (std::size_t i = 0; i < lastReply.size(); ++i) {
            if (taken[i] || lastReply[i].type != (isKey ? "reg" : "dir") || lastReply[i].path != wanted) continue;
            taken[i] = true;
            return &lastReply[i];
        }
        return nullptr;
    };
    auto wasTaken = [&](std::wstring_view piece) {
        bool isKey = piece.starts_with(L"REG:");
        std::wstring_view wanted = isKey ? piece.substr(4) : piece;
        for (std::size_t i = 0; i < lastReply.size(); ++i)
            if (taken[i] && lastReply[i].type == (isKey ? "reg" : "dir") && lastReply[i].path == wanted) return true;
        return false;
    };
    auto planKey = [&](const std::wstring& path) {
        if (isProtectedRegistryKey(path)) return;
        if (auto subkey = parseUserHiveKey(path))
            plan.userKeys.push_back(*subkey);
        else if (path.starts_with(L"HKLM\\"))
            plan.elevatedKeys.push_back(toPowerShellRegistryPath(path));
    };
    auto planFolder = [&](const LeftoverItem& item, const std::string& confirmed) {
        std::optional<std::wstring> canonical = canonicalFolder(item.path, seams.canonicalize);
        // What the user confirmed, read again now: changed or gone since, it
        // is left as it is and named.
        if (seams.folderStamp && !confirmed.empty() && (!canonical || seams.folderStamp(*canonical) != confirmed)) {
            plan.changed.push_back(item.path);
            return;
        }
        if (!canonical || !isSafeToDeletePath(*canonical, seams.places)) return;
        if (!locations) locations = registeredLocations(seams.registered, seams.canonicalize);
        if (holdsRegisteredLocation(*canonical, *locations)) return;
        (isUnderUserProfile(*canonical, seams.places) ? plan.userFolders : plan.elevatedFolders).push_back(*canonical);
    };

    // Only the value offered, still holding the command it held then.
    auto planRunValue = [&](const LeftoverItem::RunEntry& run) {
        const StartupSource* source = findStartupSource("run", run.source);
        if (!source || !seams.runValues) return;
        bool unchanged = false;
        for (const RunValue& value : seams.runValues(*source))
            unchanged = unchanged || (value.name == run.name && value.command == run.command);
        const std::wstring program = runProgram(run.command, seams.expand);
        if (!unchanged || program.empty()) return;
        if (!locations) locations = registeredLocations(seams.registered, seams.canonicalize);
        if (underAny(program, *locations)) return;
        (source->root == StartupRoot::CurrentUser ? plan.userRunValues : plan.elevatedRunValues)
            .push_back({run.source, run.name});
    };

    for (const ListedItem& line : parseListedItems(lines)) {
        const std::wstring_view piece = line.path;
        const LeftoverItem* item = takeItem(piece);
        if (!item) {
            // The same item twice is still the page's choice; anything else
            // was never offered.
            if (wasTaken(piece)) continue;
            return PurgePlan{};
        }
        if (item->run)
            planRunValue(*item->run);
        else if (item->type == "reg")
            planKey(item->path);
        else
            planFolder(*item, line.stamped ? line.stamp : item->stamp);
    }
    return plan;
}

std::string elevatedPurgeScript(const PurgePlan& plan) {
    std::string script;
    auto add = [&script](std::string command) {
        if (!script.empty()) script += "; ";
        script += command;
    };
    for (const auto& folder : plan.elevatedFolders)
        add("[IO.Directory]::Delete(" + powerShellString(wideTextToUtf8(folder)) + ", $true)");
    for (const auto& key : plan.elevatedKeys)
        add("Remove-Item -LiteralPath " + powerShellString(wideTextToUtf8(key)) + " -Recurse -Force");
    for (const auto& value : plan.elevatedRunValues)
        add("Remove-ItemProperty -LiteralPath " +
            powerShellString(wideTextToUtf8(toPowerShellRegistryPath(runKeyDisplay(value.source)))) + " -Name " +
            powerShellString(value.name) + " -Force");
    return script;
}

bool deleteTreeNoFollow(const std::wstring& folder, std::uint32_t attributes, const TreeDeleteOps& ops) {
    if (attributes & kAttrReparsePoint) return ops.removeLink(folder);
    bool listed = ops.list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot()) return true;
        std::wstring child = joinPath(folder, e.name);
        if (e.isDir() || e.isReparse())
            deleteTreeNoFollow(child, e.attributes, ops);
        else
            ops.removeFile(child, e.attributes);
        return true;
    });
    // Not listed: no longer a real folder (perhaps swapped for a link), so it
    // is left alone.
    return listed && ops.removeFolder(folder);
}

std::vector<InstalledApp> entriesOfCommand(std::wstring_view command, const std::vector<InstalledApp>& listed) {
    std::vector<InstalledApp> out;
    if (command.empty()) return out;
    for (const auto& app : listed)
        if (command == app.uninstall || (!app.quietCmd.empty() && command == app.quietCmd)) out.push_back(app);
    return out;
}

std::wstring vouchedInstallLocation(const std::wstring& name, const std::wstring& location,
                                    const std::vector<InstalledApp>& started) {
    if (location.empty()) return {};
    for (const auto& app : started)
        if (equalsNoCase(app.name, name) && equalsNoCase(app.installLocation, location)) return location;
    return {};
}

// --- Removing a dead entry -----------------------------------------------------

std::optional<EntryRemoval> listedEntryToRemove(std::wstring_view regKey, const std::vector<InstalledApp>& listed) {
    if (regKey.empty()) return std::nullopt;
    bool isListed = false;
    for (const auto& app : listed) isListed = isListed || app.regKey == regKey;
    std::size_t bar = regKey.find(L'|');
    if (!isListed || bar == std::wstring_view::npos) return std::nullopt;
    EntryRemoval entry;
    std::wstring_view tag = regKey.substr(0, bar);
    entry.subkey = std::wstring(regKey.substr(bar + 1));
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
    return (entry.source == UninstallSource::machine32 ? kUninstallKey32 : kUninstallKey) + entry.subkey;
}

std::string removeEntryScript(const EntryRemoval& entry) {
    return "Remove-Item -LiteralPath " + powerShellString(wideTextToUtf8(L"HKLM:\\" + uninstallEntryKey(entry))) +
           " -Recurse -Force";
}

}  // namespace tamsel
