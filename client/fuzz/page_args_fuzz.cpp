// libFuzzer target: the page's argument readers that stand before a change:
// a startup entry's id, the leftover lines to purge, a dead entry's key, the
// cleanup categories, the elevated purge step's request (its command line),
// and the typed reading of every command's arguments. The input is lines. Any text reads without fault, and what a reader lets
// through is only what it promises: an id of the list's own shape, purge
// items taken from the last reply alone and once, a removal of a listed
// entry, categories without blanks around them or empty ones, an elevated
// request of machine keys the purge may delete and sources of the machine.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/page_command.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "maintenance/cleanup.h"
#include "maintenance/startup.h"
#include "maintenance/uninstall.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    using fuzz::check;
    fuzz::Input in = fuzz::input(data, size);
    const std::uint8_t kinds = in.byte();
    const std::string_view whole = in.rest;
    const std::vector<std::string_view> lines = in.lines(8);
    const std::string first = lines.empty() ? std::string() : std::string(lines[0]);

    if (auto id = parseStartupId(first)) {
        check(!id->name.empty() && (id->kind == "run" || id->kind == "folder"));
        check(first == id->kind + "|" + id->source + "|" + id->name);
    }

    for (const std::string& piece : splitCategoryIds(whole)) {
        check(!piece.empty() && piece.front() != ' ' && piece.back() != ' ' && piece.find(',') == std::string::npos);
    }

    // The last reply: the second and third lines as a folder and a key.
    std::vector<LeftoverItem> last;
    if (lines.size() > 1) last.push_back({utf8ToWideText(lines[1]), "dir", "user", 1});
    if (lines.size() > 2) last.push_back({utf8ToWideText(lines[2]), "reg", "user", 0});
    LeftoverSeams seams;
    seams.places.profile = L"C:\\Users\\me";
    seams.places.localAppData = L"C:\\Users\\me\\AppData\\Local";
    seams.probe = [](const std::wstring&) { return PathKind::folder; };
    seams.canonicalize = [](const std::wstring& raw) { return std::optional<std::wstring>(raw); };
    seams.keyExists = [](RegistryHive, const std::wstring&, bool) { return true; };
    seams.folderSizeKb = [](const std::wstring&) { return std::uint64_t{1}; };
    const PurgePlan plan = planPurge(utf8ToWideText(whole), last, seams);
    check(plan.userFolders.size() + plan.elevatedFolders.size() <= 1);
    check(plan.userKeys.size() + plan.elevatedKeys.size() <= 1);
    for (const auto& folder : plan.userFolders) check(!last.empty() && folder.size() > seams.places.profile.size());

    // The elevated step's request, as its hex and as the JSON inside it.
    for (const std::string& request : {first, hexEncode(whole)}) {
        const std::optional<PurgePlan> elevated = readElevatedPurgeRequest(request);
        if (!elevated) continue;
        check(elevated->elevatedStamps.size() == elevated->elevatedFolders.size());
        check(elevated->userFolders.empty() && elevated->userKeys.empty() && elevated->userRunValues.empty());
        for (const auto& key : elevated->elevatedKeys)
            check(key.starts_with(L"Registry::HKEY_LOCAL_MACHINE\\") &&
                  !isProtectedRegistryKey(L"HKLM\\" + key.substr(29)));
        for (const auto& value : elevated->elevatedRunValues) check(value.source == "hklm" || value.source == "hklm32");
        // No text of a request that is read holds a control character.
        auto clean = [](const std::wstring& text) {
            return std::none_of(text.begin(), text.end(),
                                [](wchar_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); });
        };
        for (const std::wstring* text : {&elevated->program.name, &elevated->program.publisher,
                                         &elevated->program.installLocation})
            check(clean(*text));
        for (const auto& folder : elevated->elevatedFolders) check(clean(folder));
        for (const auto& key : elevated->elevatedKeys) check(clean(key));
        for (const auto& value : elevated->elevatedRunValues) check(clean(utf8ToWideText(value.name)));
        const std::optional<PurgePlan> again = readElevatedPurgeRequest(elevatedPurgeRequest(*elevated));
        check(again && again->elevatedFolders == elevated->elevatedFolders &&
              again->elevatedStamps == elevated->elevatedStamps && again->elevatedKeys == elevated->elevatedKeys &&
              again->program.name == elevated->program.name &&
              again->program.installLocation == elevated->program.installLocation &&
              again->elevatedRunValues.size() == elevated->elevatedRunValues.size());
    }

    std::vector<InstalledApp> listed(1);
    listed[0].regKey = lines.size() > 1 ? utf8ToWideText(lines[1]) : L"u|Name";
    if (auto removal = listedEntryToRemove(utf8ToWideText(first), listed)) {
        check(utf8ToWideText(first) == listed[0].regKey);
        check(!removal->subkey.empty() && removal->subkey.find(L'\\') == std::wstring::npos);
    }

    std::vector<ArgKind> argKinds;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        argKinds.push_back(static_cast<ArgKind>((kinds >> (2 * (i % 4))) % 4));
        args.emplace_back(lines[i]);
    }
    (void)readArgs(argKinds, args);
    (void)readIntArg(first);
    (void)readUnsignedArg(first);
    (void)readInt64Arg(first);
    return 0;
}
