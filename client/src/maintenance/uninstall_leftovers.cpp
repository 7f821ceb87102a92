// What an uninstalled program leaves behind: the search for its folders,
// keys and startup entries, and the rules of what may never be offered.
#include "maintenance/uninstall.h"

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/uninstall_rules.h"

namespace tamsel {

namespace {

using namespace uninstall_rules;

// dropped, forward slashes turned round.
std::wstring cleanLocation(std::wstring_view raw) {
    while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
    // Blanks are trimmed before quotes are looked at, so `  "C:\App"  ` loses both. A quote is
    // stripped only when both ends hold one: `"C:\App` keeps its lone quote. Blanks inside the
    // quotes stay.
    if (raw.size() >= 2 && raw.front() == L'"' && raw.back() == L'"') raw = raw.substr(1, raw.size() - 2);
    return std::wstring(trimTrailingSeparators(withBackslashes(raw)));
}

// Where the words of a name begin and end: blanks and commas part them.
std::vector<std::pair<std::size_t, std::size_t>> wordSpans(std::wstring_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Only space, tab and comma part words; hyphens and dots stay inside one. So "Foo-Bar, Inc."
    // gives the two words "Foo-Bar" and "Inc.".
    auto isGap = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L','; };
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && isGap(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isGap(text[i])) ++i;
        // Only non-empty spans are kept, so leading, trailing or repeated gaps add nothing, and
        // blank text gives no spans.
        if (i > start) spans.emplace_back(start, i);
    }
    return spans;
}

std::vector<std::wstring> foldedWords(std::wstring_view text) {
    std::vector<std::wstring> words;
    // Each word is folded on its own, so later comparisons match whole words regardless of case.
    for (auto [start, end] : wordSpans(text)) words.push_back(lowerName(text.substr(start, end - start)));
    return words;
}

// Only ASCII digits count; other scripts' digits are not version numbers here.
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// "3", "3.2.1", "v10", "x64", "(64-bit)", "(x86)": the version or build a
// display name often ends in.
bool isVersionWord(std::wstring_view word) {
    // Parentheses are dropped only as a pair, so "(x86)" is compared as "x86" and "(x86" is not.
    if (word.size() >= 2 && word.front() == L'(' && word.back() == L')') word = word.substr(1, word.size() - 2);
    std::wstring folded = lowerName(word);
    for (const wchar_t* build : {L"x64", L"x86", L"amd64", L"arm64", L"64-bit", L"32-bit", L"64bit", L"32bit"})
        if (folded == build) return true;
    std::wstring_view digits = folded;
    // One leading "v" is allowed: "v10" is read as "10", while "v" alone leaves nothing and fails
    // below.
    if (!digits.empty() && digits.front() == L'v') digits.remove_prefix(1);
    if (digits.empty() || !isDigit(digits.front())) return false;
    // The text must start with a digit and hold only digits and dots: "3.2.1" and "3." pass, "1a"
    // and "x" fail.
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
    // keep is 0 only when the text has no words at all.
    if (keep == spans.size() || keep == 0) return std::wstring(text);
    // The text is cut at the end of the last kept word, so inner gaps stay: "Foo Bar 3.2" gives
    // "Foo Bar".
    return std::wstring(text.substr(0, spans[keep - 1].second));
}

// The sanitized text and, when it differs and is not empty, the shortened one.
std::vector<std::wstring> tokensOf(std::wstring_view text, bool (*drop)(std::wstring_view)) {
    std::vector<std::wstring> tokens;
    std::wstring whole = sanitizeFolderName(text);
    if (whole.empty()) return tokens;
    tokens.push_back(whole);
    // The shortened text is sanitized again because its new last word can end in a dot. "Foo Bar.
    // 2" shortens to "Foo Bar.", which becomes "Foo Bar".
    std::wstring shorter = sanitizeFolderName(withoutTrailingWords(whole, drop));
    // When no trailing word went, the shorter text equals the whole and is not added twice.
    if (!shorter.empty() && !equalsNoCase(shorter, whole)) tokens.push_back(shorter);
    return tokens;
}

// The folders a registered program has a claim on in the places the search
// looks at: one named after any of its tokens, and its publisher's folder
// for it.
std::vector<std::wstring> claimedFolders(const std::vector<RegisteredProgram>& registered,
                                         const std::vector<const std::wstring*>& bases) {
    // The result combines three kinds of path for each registered program in each place:
    // base\name, base\publisher and base\publisher\name. A candidate folder that holds any of them
    // is refused. For example, a program "Acme" by "Acme Inc" under C:\ProgramData yields
    // C:\ProgramData\Acme, C:\ProgramData\Acme Inc and C:\ProgramData\Acme Inc\Acme, each with
    // every shortened token too.
    std::vector<std::wstring> out;
    for (const auto& program : registered) {
        std::vector<std::wstring> names = leftoverNameTokens(program.name);
        std::vector<std::wstring> publishers = leftoverPublisherTokens(program.publisher);
        for (const std::wstring* base : bases) {
            // A place that is unknown on this machine adds no claims.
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
    // The last component is tested by substring, the others only by whole-name equality. With
    // token "Foo", C:\Program Files\FooApp and C:\Foo\bin both name the program, but C:\Tools\Bin
    // does not.
    std::vector<std::wstring_view> parts = splitKeyPath(trimTrailingSeparators(path));
    std::wstring last = lowerName(parts.back());
    for (const auto& token : nameTokens) {
        if (last.find(lowerName(token)) != std::wstring::npos) return true;
        for (auto part : parts)
            if (equalsNoCase(part, token)) return true;
    }
    return false;
}

}  // namespace

// --- Leftovers -------------------------------------------------------------

std::wstring sanitizeFolderName(std::wstring_view text) {
    // No folder's name holds one, and a key's would be cut at a NUL where
    // Windows reads it: such a name names nothing the search may offer.
    if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }))
        return {};
    // Here one forbidden character does not refuse the whole name; the characters Windows forbids
    // in a file name are just removed, so "Foo: Bar" becomes "Foo Bar".
    std::wstring out;
    for (wchar_t c : text)
        if (std::wstring_view(L"\"*/:<>?\\|").find(c) == std::wstring_view::npos) out += c;
    while (!out.empty() && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
    return out;
}

// "Foo 3.2 (x64)" yields "Foo 3.2 (x64)" and "Foo", the names its folders and keys are most often
// given.
std::vector<std::wstring> leftoverNameTokens(std::wstring_view name) { return tokensOf(name, isVersionWord); }

std::vector<std::wstring> leftoverPublisherTokens(std::wstring_view publisher) {
    // "Acme Software, Inc." is sanitized to "Acme Software, Inc" and also shortened to "Acme
    // Software".
    return tokensOf(publisher, isCompanyWord);
}

bool tokenClaimedByAnother(std::wstring_view token, const std::vector<RegisteredProgram>& registered) {
    // The test is word by word: a token is claimed when its words, folded, are the leading words
    // of another program's sanitized name or publisher. Token "Acme" is claimed by "Acme Tools 2",
    // but "Acme Tools" is not claimed by "Acme", and "Acm" by nothing.
    const std::vector<std::wstring> words = foldedWords(token);
    if (words.empty()) return false;
    for (const auto& program : registered)
        for (const std::wstring* text : {&program.name, &program.publisher}) {
            // The other side is sanitized the same way tokens are, so "Acme, Inc." and "Acme Inc"
            // give the same words.
            std::vector<std::wstring> theirs = foldedWords(sanitizeFolderName(*text));
            if (theirs.size() >= words.size() && std::equal(words.begin(), words.end(), theirs.begin())) return true;
        }
    return false;
}

bool isSafeToDeletePath(const std::wstring& canonical, const LeftoverPlaces& places) {
    if (rawPathRefusal(canonical) != PathRefusal::none) return false;
    std::wstring_view path = trimTrailingSeparators(canonical);
    // 260 is the classic Windows path limit. Three characters or fewer is a drive such as "C:\" or
    // "C:".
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
        // Each location is cleaned first, so quoted or padded registry values compare like plain
        // paths.
        std::wstring location = cleanLocation(program.installLocation);
        if (location.empty()) continue;
        // The canonical form is added as well when it differs. That way a candidate reached
        // through a link or another spelling of the same folder is still seen to hold the
        // location.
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
    // Unknown places are skipped. A match here sends a folder to the user's own purge instead of
    // the elevated one.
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
    // Only the short hive names are accepted, and only for keys under Software;
    // "HKEY_LOCAL_MACHINE\..." or HKCU\Environment is refused.
    if ((hive != L"hkcu" && hive != L"hklm") || lowerName(parts[1]) != L"software") return true;
    std::size_t own = 2;
    if (lowerName(parts[2]) == L"wow6432node") {
        if (parts.size() < 4) return true;
        // Under WOW6432Node the vendor level sits one deeper, so HKLM\Software\WOW6432Node alone
        // is refused and its children are judged like Software's.
        own = 3;
    }
    std::wstring name = lowerName(parts[own]);
    for (const wchar_t* shared : {L"microsoft", L"classes", L"policies", L"wow6432node", L"registeredapplications",
                                  L"clients"})
        if (name == shared) return true;
    return false;
}

namespace {

using namespace uninstall_rules;

// The startup entries that start a program in the program's own folders,
// appended to the search's items (see scanUninstallLeftovers).
void addRunLeftovers(std::vector<LeftoverItem>& items, std::set<std::wstring>& seen, const std::wstring& installLocation,
                     const std::vector<std::wstring>& nameTokens, const LeftoverSeams& seams,
                     const std::vector<std::wstring>& locations, const std::vector<std::wstring>& othersFolders) {
    // Without a way to read startup values, no startup entry is offered.
    if (!seams.runValues) return;
    const LeftoverPlaces& places = seams.places;
    // The program's own folders: none that is shared, the user's, or holds
    // what another registered program has a claim on.
    std::vector<std::wstring> own;
    auto addOwn = [&](const std::wstring& folder) {
        // A folder that would hold another program's install or claimed folder is refused here
        // just as it is for folder leftovers. A startup entry pointing there stays.
        if (rawPathRefusal(folder) != PathRefusal::none || hasDotComponent(folder) ||
            !isSafeToDeletePath(folder, places) || holdsRegisteredLocation(folder, locations) ||
            holdsRegisteredLocation(folder, othersFolders))
            return;
        own.push_back(folder);
        // The canonical form is kept too, so a command written with either spelling of the folder
        // matches.
        if (auto canonical = canonicalFolder(folder, seams.canonicalize); canonical && !samePath(*canonical, folder))
            own.push_back(*canonical);
    };
    if (!installLocation.empty()) addOwn(cleanLocation(installLocation));
    // An unknown local app data folder gives an empty base, which the loop below skips.
    const std::wstring localPrograms = places.localAppData.empty() ? L"" : joinPath(places.localAppData, L"Programs");
    for (const auto& token : nameTokens)
        for (const std::wstring* base : {&places.localAppData, &localPrograms, &places.roamingAppData,
                                         &places.programData, &places.programFiles, &places.programFilesX86})
            if (!base->empty()) addOwn(joinPath(*base, token));
    // With no folder of the program's own, no command can be judged its leftover.
    if (own.empty()) return;

    std::vector<std::wstring> offeredFolders;
    for (const auto& item : items)
        if (item.type == "dir" && item.ticked) offeredFolders.push_back(item.path);
    for (const StartupSource& source : startupSources()) {
        if (source.kind != "run") continue;
        for (const RunValue& value : seams.runValues(source)) {
            const std::wstring program = runProgram(value.command, seams.expand);
            // The command's program must lie in one of the program's own folders and in no
            // registered location.
            if (program.empty() || !underAny(program, own) || underAny(program, locations)) continue;
            // A program still there is left while its folder stays.
            if (seams.probe(program) != PathKind::missing && !underAny(program, offeredFolders)) continue;
            // The value's name is UTF-8 and is widened so the shown path is all wide text.
            std::wstring display = runKeyDisplay(source.key) + L"\\" + utf8ToWideText(value.name);
            // seen is shared with folders and keys. A value already offered under the same key
            // path, in any case, is skipped.
            if (!seen.insert(lowerName(display)).second) continue;
            // Startup entries carry no size and are always ticked; the scope follows the hive of
            // the key they live in.
            LeftoverItem item{display, "reg", source.root == StartupRoot::CurrentUser ? "user" : "system", 0, true};
            // The source, name and command are kept so a purge can check that the value still
            // holds the command offered.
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
    // Each place carries the scope its leftovers are shown with: user for app data, system for
    // shared program folders.
    const std::pair<const std::wstring*, const char*> bases[] = {
        {&places.localAppData, "user"}, {&localPrograms, "user"},           {&places.roamingAppData, "user"},
        {&places.programData, "system"}, {&places.programFiles, "system"}, {&places.programFilesX86, "system"},
    };
    std::vector<const std::wstring*> basePaths;
    for (const auto& base : bases) basePaths.push_back(base.first);
    const std::vector<std::wstring> locations = registeredLocations(seams.registered, seams.canonicalize);
    // Both lists are computed once per scan and used for every candidate below.
    const std::vector<std::wstring> othersFolders = claimedFolders(seams.registered, basePaths);
    std::set<std::wstring> seen;  // folded canonical folders and key paths

    auto addFolderLeftover = [&](const std::wstring& path, const char* scope, bool ticked) {
        // A relative path would be read against whatever the current folder is.
        if (rawPathRefusal(path) != PathRefusal::none || seams.probe(path) != PathKind::folder) return;
        std::optional<std::wstring> canonical = canonicalFolder(path, seams.canonicalize);
        if (!canonical || !isSafeToDeletePath(*canonical, places) || holdsRegisteredLocation(*canonical, locations) ||
            holdsRegisteredLocation(*canonical, othersFolders))
            return;
        // Two routes to one folder, such as a token folder that is also the install location, give
        // one item.
        if (!seen.insert(lowerName(*canonical)).second) return;
        // The item shows the path as found, while size and stamp are read from the canonical
        // folder. The stamp stays empty without the stamp seam.
        items.push_back({path, "dir", scope, seams.folderSizeKb(*canonical), ticked,
                         seams.folderStamp ? seams.folderStamp(*canonical) : std::string()});
    };
    auto addRegistryLeftover = [&](RegistryHive hive, const wchar_t* rootName, const std::wstring& subkey, bool view32,
                                   const char* scope, bool ticked) {
        std::wstring display = rootName + (L"\\" + subkey);
        // Protection is judged on the shown path, and existence is checked through the seam, with
        // the 32-bit view when asked.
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
    // A single claimed publisher token withholds all of them: the publisher's folders and keys are
    // then not offered at all.
    for (const auto& token : publishers) publisherClaimed = publisherClaimed || tokenClaimedByAnother(token, seams.registered);
    struct Token {
        // isName decides whether the leftover is offered ticked: name matches are, publisher
        // matches are offered unticked.
        std::wstring text;
        bool isName;
    };
    std::vector<Token> tokens;
    for (const auto& token : names)
        if (!tokenClaimedByAnother(token, seams.registered)) tokens.push_back({token, true});
    if (!publisherClaimed)
        for (const auto& token : publishers) tokens.push_back({token, false});

    // The install location is ticked only when its path names the program, so a generic folder
    // such as C:\Tools is offered unticked.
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
    // Startup entries come last, so they can see which folders have already been offered ticked.
    addRunLeftovers(items, seen, installLocation, ownNames, seams, locations, othersFolders);
    return items;
}

std::string leftoversJson(const std::vector<LeftoverItem>& items) {
    // The ordered JSON keeps each item's fields in the order written. ticked is sent as 1 or 0.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        list.push_back(
            {{"path", shownText(item.path)}, {"type", item.type}, {"scope", item.scope}, {"sizeKb", item.sizeKb},
             {"ticked", item.ticked ? 1 : 0}});
        // The stamp is written only when the scan read one.
        if (!item.stamp.empty()) list.back()["stamp"] = item.stamp;
    }
    return dumpOrdered(list);
}

}  // namespace tamsel
