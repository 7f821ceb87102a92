// Files: file.search, file.open, file.newFolder and file.delete, and the
// rules of what file.delete may send to the Recycle Bin.
#include "tools/desktop_tool_rules.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/security_fixes.h"

namespace tamsel {

using nlohmann::json;
using namespace desktop_rules;

namespace desktop_rules {

// The last component of a path (after its last backslash).
std::wstring_view leafOf(std::wstring_view path) {
    // Finds the last backslash and returns everything after it, or the whole path when there is
    // none. For example, "C:\a\b.txt" gives "b.txt", and a path that ends in a backslash gives an
    // empty view.
    std::size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

// Groups the refusals that come from how a path is written (device form, share, wildcard,
// relative, empty). It keeps them apart from refusals such as protectedPlace or unresolved, so
// callers can answer those with kFullPathOnly and give the others their own message.
bool isPathFormRefusal(PathRefusal r) {
    return r == PathRefusal::deviceForm || r == PathRefusal::share || r == PathRefusal::wildcard ||
           r == PathRefusal::relative || r == PathRefusal::empty;
}

const char* kFullPathOnly = "I can only work with a full path on this pc's drives, like C:\\Users\\you\\file.txt";

// The extension of a file name from its last ".", lower case; none for a
// name whose only "." is its first character.
std::string lowerExtension(const std::string& name) {
    // The result keeps the dot, so it compares directly with a dotted ext. For example,
    // "Report.PDF" gives ".pdf", "a.tar.gz" gives ".gz", and ".bashrc" gives "".
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lowerAscii(name.substr(dot));
}

// lastWrite is in file-time ticks. It serves both to sort the hits newest first and to work out
// the age shown for each hit.
struct SearchHit {
    std::wstring path;
    std::uint64_t lastWrite = 0;
};

// File time counts 100-nanosecond ticks: 10,000,000 per second times 3600 gives 36,000,000,000 per
// hour.
constexpr std::uint64_t kTicksPerHour = 36000000000ull;

// Counts whole days, rounded down, so 47 hours gives 1. A lastWrite at or after now gives 0, which
// the result prints as "today".
std::uint64_t ageDays(std::uint64_t now, std::uint64_t lastWrite) {
    return now > lastWrite ? (now - lastWrite) / kTicksPerHour / 24 : 0;
}

// Holds references to the caller's folder lister, words and ext, so it must not outlive them.
// examined is one counter kept across every root folder walked, so kFileSearchMaxFiles is a cap on
// the whole search, not per root.
struct SearchWalk {
    const ListFolder& list;
    const std::vector<std::string>& words;
    const std::string& ext;
    std::int32_t days;
    std::uint64_t now;
    std::int32_t examined = 0;
    std::vector<SearchHit> hits;

    // Each folder's entries are listed first and its subfolders are only collected; the recursion
    // runs after the listing ends. A root is level 1, so kFileSearchMaxDepth counts the root
    // itself as one level.
    void walk(const std::wstring& folder, std::int32_t level) {
        if (level > kFileSearchMaxDepth || examined >= kFileSearchMaxFiles) return;
        std::vector<std::wstring> subfolders;
        list(folder, L"*", [&](const DirEntry& e) {
            // Returning false ends the listing of this folder, even partway through, once the cap
            // is reached.
            if (examined >= kFileSearchMaxFiles) return false;
            if (e.isDotOrDotDot() || e.isReparse()) return true;  // links are neither entered nor matched
            if (e.isDir()) {
                subfolders.push_back(joinPath(folder, e.name));
                return true;
            }
            // Only files count toward the cap, not folders or links. They are counted before any
            // filter runs, so files that fail to match still use up the cap.
            ++examined;
            const std::string name = wideTextToUtf8(e.name);
            if (!ext.empty() && lowerExtension(name) != ext) return true;
            const std::string lower = lowerAscii(name);
            // Every word must appear somewhere in the lower-cased name, in any order. For example,
            // the query "tax 2023" matches "2023_Tax_return.pdf".
            for (const auto& w : words)
                if (lower.find(w) == std::string::npos) return true;
            // A file with no write time has no known age, so it is never reported.
            if (e.lastWrite == 0) return true;
            // A days value of zero or less means no age limit. With days = 7, a file 7 whole days
            // old is kept and one 8 days old is skipped.
            if (days > 0 && ageDays(now, e.lastWrite) > static_cast<std::uint64_t>(days)) return true;
            hits.push_back({joinPath(folder, e.name), e.lastWrite});
            return true;
        });
        for (const auto& sub : subfolders) walk(sub, level + 1);
    }
};

// Checks the arguments and builds the search words, picks either the one named folder or the
// port's default folders, walks them under the depth and file caps, then reports up to
// kFileSearchMaxHits matches, newest first.
ToolResult fileSearchToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text},
                                       {"ext", ArgKind::text},
                                       {"days", ArgKind::integer},
                                       {"folder", ArgKind::line}}))
        return *bad;
    const std::string query = lowerArg(args, "query", "");
    std::string ext = lowerArg(args, "ext", "");
    // Both "pdf" and ".pdf" become ".pdf", matching the dotted form that lowerExtension returns.
    if (!ext.empty() && ext.front() != '.') ext = "." + ext;
    const std::int32_t days = jsonIntArg(args, "days", 0);
    const std::string folder = argString(args, "folder", "");
    // A search with no words and no type would match every file, so it is refused.
    if (query.empty() && ext.empty()) return failedResult("need at least a few words of the name or a file type");
    std::vector<std::string> words;
    // Splits on single spaces. Runs of spaces give empty pieces, which are skipped, and std::min
    // turns a find that returns npos into the query's end. For example, "a  b" gives ["a","b"].
    for (std::size_t i = 0; i < query.size();) {
        std::size_t end = std::min(query.find(' ', i), query.size());
        if (end > i) words.push_back(query.substr(i, end - i));
        i = end + 1;
    }
    const DesktopPort p = ports();
    if (!p.list || !p.now || !p.searchFolders || !p.canonical) return unavailable();
    std::vector<std::wstring> folders;
    if (!folder.empty()) {
        const std::wstring raw = utf8ToWideText(folder);
        // The raw text is checked before any port call. The canonical form is checked again below,
        // because resolving the path can turn it into a share or device form.
        PathRefusal refusal = rawPathRefusal(raw);
        if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
        std::optional<std::wstring> checked = p.canonical(raw, true);
        if (!checked || rawPathRefusal(*checked) == PathRefusal::share ||
            rawPathRefusal(*checked) == PathRefusal::deviceForm)
            return failedResult("couldn't find the folder " + folder);
        folders.push_back(*checked);
    } else {
        folders = p.searchFolders();
    }
    // now is read once, so every match's age, and its filtering, uses the same moment.
    SearchWalk walk{p.list, words, ext, days, p.now(), 0, {}};
    for (const auto& f : folders) {
        // The file cap also stops the search from going on to the next root folder.
        if (walk.examined >= kFileSearchMaxFiles) break;
        walk.walk(f, 1);
    }
    if (walk.hits.empty()) return succeeded("no files matching that - try fewer words, or tell me the folder");
    // Sorts newest first. std::stable_sort keeps walk order among files with equal write times.
    std::stable_sort(walk.hits.begin(), walk.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.lastWrite > b.lastWrite; });
    std::string out;
    // Each hit is written as "name - path (Nd ago)", and hits are joined with "; ".
    for (std::size_t i = 0; i < walk.hits.size() && i < kFileSearchMaxHits; ++i) {
        const SearchHit& h = walk.hits[i];
        std::uint64_t age = ageDays(walk.now, h.lastWrite);
        std::wstring_view name = leafOf(h.path);
        if (!out.empty()) out += "; ";
        out += wideTextToUtf8(name) + " - " + wideTextToUtf8(h.path) + " (" +
               (age == 0 ? std::string("today") : std::to_string(age) + "d ago") + ")";
    }
    return succeeded(out);
}

// Types the shell would run rather than show, whatever this machine's
// associations say: risk 0 must never start code.
bool runsAsCodeByName(std::wstring_view path) {
    // These types are matched by name alone, whatever the machine's associations say.
    // fileOpenToolRun also asks the port for its own check on top of this list.
    static const char* const kTypes[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".lnk", ".url", ".hta", ".js",
                                         ".jse", ".vbs", ".vbe", ".wsf", ".wsh", ".msi", ".msp", ".scr", ".cpl",
                                         ".ps1", ".psm1", ".reg", ".jar", ".appref-ms", ".application"};
    std::string name = wideTextToUtf8(leafOf(path));
    // Trailing dots and blanks are dropped by the file system: "x.exe." runs.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // For example, "Setup.EXE. " is trimmed to "Setup.EXE" and gives ".exe".
    const std::string ext = lowerExtension(name);
    return std::find(std::begin(kTypes), std::end(kTypes), ext) != std::end(kTypes);
}

// Refuses badly formed paths, resolves the path and refuses again on its resolved form, then opens
// folders freely. Files are opened only when none of the three code checks fires.
ToolResult fileOpenToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    const std::wstring raw = utf8ToWideText(path);
    PathRefusal refusal = rawPathRefusal(raw);
    if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
    const DesktopPort p = ports();
    if (!p.canonical || !p.isFolder || !p.runsAsCode || !p.shellOpen) return unavailable();
    std::optional<std::wstring> checked = p.canonical(raw, true);
    if (!checked) return failedResult("couldn't find " + path);
    refusal = rawPathRefusal(*checked);
    if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
    std::optional<bool> folder = p.isFolder(*checked);
    if (!folder) return failedResult("couldn't find " + path);
    // The raw name, the resolved name and the machine's own check are all tried. A link or short
    // name that resolves to a program is caught through its resolved form.
    if (!*folder && (runsAsCodeByName(raw) || runsAsCodeByName(*checked) || p.runsAsCode(*checked)))
        return failedResult("I won't open " + path + " - it's a program, script or shortcut that would run");
    if (!p.shellOpen(*checked)) return failedResult("couldn't open " + path);
    return succeeded("opened " + path, true);
}

ToolResult fileNewFolderToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    // Slashes become backslashes and trailing separators are dropped. For example, "C:/x/new/"
    // becomes "C:\x\new", so leafOf sees "new".
    const std::wstring raw(trimTrailingSeparators(withBackslashes(utf8ToWideText(path))));
    PathRefusal refusal = rawPathRefusal(raw);
    // Only form refusals get the full-path message. Any other refusal falls through to the generic
    // "couldn't create" below.
    if (isPathFormRefusal(refusal)) return failedResult(kFullPathOnly);
    const DesktopPort p = ports();
    if (!p.canonical || !p.createFolder) return unavailable();
    const std::wstring_view parent = parentOf(raw);
    // For example, "C:\x\new" gives the parent "C:\x" and the leaf "new". With no parent, the leaf
    // is left empty, so the path is refused.
    const std::wstring leaf(parent.empty() ? std::wstring_view() : leafOf(raw));
    if (refusal != PathRefusal::none || parent.empty() || leaf.empty() || leaf == L"." || leaf == L"..")
        return failedResult("couldn't create " + path);
    // Only the parent is resolved, since the new folder does not exist yet. The leaf is then
    // joined onto the resolved parent.
    std::optional<std::wstring> home = p.canonical(std::wstring(parent), true);
    if (!home) return failedResult("couldn't create " + path + " - its parent folder isn't there");
    const std::wstring target = joinPath(*home, leaf);
    // The resolved parent joined with the leaf is checked again, since the result is a different
    // path from the one checked before.
    if (rawPathRefusal(target) != PathRefusal::none) return failedResult(kFullPathOnly);
    if (!p.createFolder(target)) return failedResult("couldn't create " + path);
    return succeeded("created " + path);
}

// The undo of a new folder: the folder goes only while nothing is in it, so
// files the user has put there since are never taken with it.
std::optional<ToolResult> notAnEmptyFolder(const DesktopPort& p, const std::string& path) {
    // Returns nothing only when the path is an existing folder with no entries; otherwise it
    // returns the failure to send back. It calls p.canonical and p.isFolder without checking them,
    // so it relies on its caller having done so.
    if (!p.list) return unavailable();
    const std::wstring raw(trimTrailingSeparators(withBackslashes(utf8ToWideText(path))));
    std::optional<std::wstring> folder = p.canonical(raw, true);
    std::optional<bool> isFolder = folder ? p.isFolder(*folder) : std::nullopt;
    if (!isFolder) return failedResult("couldn't find " + path);
    if (!*isFolder) return failedResult(path + " isn't a folder, so I left it alone");
    bool empty = true;
    // The callback ends the listing at the first entry other than "." and "..", since one entry is
    // enough to show the folder is in use.
    const bool listed = p.list(*folder, L"*", [&](const DirEntry& e) {
        if (e.name == L"." || e.name == L"..") return true;
        empty = false;
        return false;
    });
    if (!listed) return failedResult("couldn't look inside " + path + ", so I left it alone");
    if (!empty)
        return failedResult(path + " has things in it now - I won't remove it with your files inside, so I left it",
                            path + " has things in it now, so I left it where it is");
    return std::nullopt;
}

// Hands the path to recycleFile through seams built from the port. The guards wrapped in those
// seams record the last refusal, and the folder test records whether the path was found, so the
// protected outcome can be explained as a missing path, a badly formed path or a protected place.
ToolResult fileDeleteToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}, {"only_if_empty", ArgKind::boolean}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    const DesktopPort p = ports();
    if (!p.canonical || !p.protectedPlaces || !p.isFolder || !p.size || !p.binKeeps || !p.recycle)
        return unavailable();
    // The emptiness test runs first. The path still goes through every deletion guard afterwards,
    // like any other path.
    if (argBool(args, "only_if_empty", false))
        if (auto refused = notAnEmptyFolder(p, path)) return *refused;
    // The protected places are read once, and both guards share them.
    const ProtectedPlaces places = p.protectedPlaces();
    PathRefusal refusal = PathRefusal::none;
    bool gone = false;
    RecycleSeams seams;
    // Applies the file deletion check, then turns an otherwise allowed path into protectedPlace if
    // it holds a protected fragment. The refusal is kept for the switch below.
    seams.guardFile = [&](const std::wstring& raw) {
        CheckedPath c = checkFileForDeletion(raw, places, [&](const std::wstring& x) { return p.canonical(x, false); });
        if (c.ok() && hasProtectedFragment(c.path)) c.refusal = PathRefusal::protectedPlace;
        refusal = c.refusal;
        return c;
    };
    seams.guardFolder = [&](const std::wstring& raw) {
        CheckedPath c = checkFolderForDeletion(raw, places, [&](const std::wstring& x) { return p.canonical(x, true); });
        if (c.ok() && hasProtectedFragment(c.path)) c.refusal = PathRefusal::protectedPlace;
        refusal = c.refusal;
        return c;
    };
    // gone is set whenever the folder query cannot answer, so a protected outcome for a path that
    // is not there reads as "couldn't find".
    seams.isFolder = [&](const std::wstring& x) {
        std::optional<bool> f = p.isFolder(x);
        gone = !f;
        return f;
    };
    seams.size = p.size;
    seams.binKeeps = p.binKeeps;
    seams.shellRecycle = p.recycle;
    // The assistant never raises an elevation prompt of its own: what the
    // shell cannot recycle stays where it is.
    seams.run = [](std::string_view) { return std::uint32_t{1}; };
    switch (recycleFile(path, seams)) {
        case kRecycleDone: return succeeded("moved to the recycle bin: " + path);
        case kRecycleEmptyPath: return failedResult("no path");
        case kRecycleNotKept:
            return failedResult("the Recycle Bin wouldn't keep " + path +
                                " - it would be gone for good, so I left it alone");
        case kRecycleProtected:
            // kRecycleProtected also covers paths that are missing or badly formed, so the refusal
            // recorded by the guards picks the message.
            if (gone || refusal == PathRefusal::unresolved) return failedResult("couldn't find " + path);
            if (isPathFormRefusal(refusal)) return failedResult(kFullPathOnly);
            return failedResult("that's a protected system location - I won't delete " + path +
                                ". It's not something a cleanup should touch.");
        default: return failedResult("couldn't delete " + path);
    }
}

}  // namespace desktop_rules

// Slashes are turned to backslashes and the path is lower-cased first. Any substring matches, so
// "D:\Backup\System32old" also counts as protected.
bool hasProtectedFragment(std::wstring_view canonicalPath) {
    static const char* const kFragments[] = {"\\system32",           "\\syswow64",
                                             "\\appdata\\local\\microsoft", "\\appdata\\roaming\\microsoft",
                                             "\\appdata\\locallow\\microsoft", "\\appdata\\local\\packages"};
    const std::string lower = lowerAscii(wideTextToUtf8(withBackslashes(canonicalPath)));
    return std::any_of(std::begin(kFragments), std::end(kFragments),
                       [&](const char* f) { return lower.find(f) != std::string::npos; });
}

// The user folders are taken out for the inner check. Once that check passes, each non-empty user
// folder is tested here with pathIsUnder against the resolved path, and a hit turns the result
// into protectedPlace.
CheckedPath checkFolderForDeletion(const std::wstring& raw, const ProtectedPlaces& places,
                                   const Canonicalize& canonicalize) {
    ProtectedPlaces inner = places;
    inner.userFolders.clear();
    CheckedPath out = checkFolderToEmpty(raw, inner, canonicalize);
    if (!out.ok()) return out;
    for (const auto& folder : places.userFolders)
        if (!folder.empty() && pathIsUnder(folder, out.path)) out.refusal = PathRefusal::protectedPlace;
    return out;
}

}  // namespace tamsel
