/*
 * Holds the platform-neutral part of junk cleanup. It splits a request text into category
 * requests, with "bin" always ordered first. It maps folder categories to roots under the known
 * places and selects old downloads through a folder lister. The tokens it builds hash the Recycle
 * Bin contents and the old-downloads list. A size reply carries such a token, the page sends it
 * back with its clean request, and the clean compares it with the contents as they are then. The
 * JSON replies list what the confirmation shows.
 */
#include "maintenance/cleanup.h"

#include <algorithm>

#include "base/text.h"
#include "maintenance/delete_look.h"

namespace tamsel {

// The loop runs while start <= size, so the piece after the last comma is read too. Example "
// temp, ,bin " (12 chars): the comma at 5 gives " temp" → "temp", and the comma at 7 gives " " →
// dropped. No comma is found for the rest, so the piece is "bin " → "bin", and start becomes 13,
// which ends the loop. Empty text gives one empty piece and so no ids.
std::vector<std::string> splitCategoryIds(std::string_view text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (!piece.empty()) ids.emplace_back(piece);
        // When no comma was found, comma equals size, so start becomes size + 1 and the loop ends.
        start = comma + 1;
    }
    return ids;
}

std::vector<std::string> cleanupOrder(std::vector<std::string> ids) {
    // stable_partition keeps the caller's order within both groups: ["down","bin:ab","temp","bin"]
    // becomes ["bin:ab","bin","down","temp"].
    std::stable_partition(ids.begin(), ids.end(),
                          [](const std::string& id) { return id == "bin" || id.starts_with("bin:"); });
    return ids;
}

namespace {

// An empty base adds nothing, so no bare relative path such as "D3DSCache" becomes a root.
void addUnder(std::vector<std::wstring>& roots, const std::wstring& base,
              std::initializer_list<const wchar_t*> relative) {
    if (base.empty()) return;
    for (const wchar_t* r : relative) roots.push_back(joinPath(base, r));
}

}  // namespace

// Any other id, including bin, down and thumb, gives no roots.
std::vector<std::wstring> cleanupCategoryRoots(std::string_view id, const KnownPlaces& p) {
    std::vector<std::wstring> roots;
    if (id == "temp") {
        if (!p.temp.empty()) roots.push_back(p.temp);
        if (!p.windows.empty()) roots.push_back(joinPath(p.windows, L"Temp"));
    } else if (id == "brow") {
        addUnder(roots, p.localAppData,
                 {L"Google\\Chrome\\User Data\\Default\\Cache", L"Google\\Chrome\\User Data\\Default\\Code Cache",
                  L"Microsoft\\Edge\\User Data\\Default\\Cache", L"Microsoft\\Edge\\User Data\\Default\\Code Cache"});
    } else if (id == "wu") {
        if (!p.windows.empty()) roots.push_back(joinPath(p.windows, L"SoftwareDistribution\\Download"));
    } else if (id == "shad") {
        addUnder(roots, p.localAppData, {L"D3DSCache", L"NVIDIA\\DXCache", L"NVIDIA\\GLCache", L"AMD\\DxCache"});
    }
    return roots;
}

// paths and sizes are pushed together, so index i of one matches index i of the other. Folders are
// skipped, so only files directly in the folder count.
OldDownloads selectOldDownloads(const std::wstring& folder, std::uint64_t now, const ListFolder& list) {
    OldDownloads result;
    if (folder.empty()) return result;
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot() || e.isDir()) return true;
        // Both times are in 100 ns units: 90 days × 86 400 s × 10^7 gives kOldDownloadTicks. A
        // lastWrite equal to now or later is never old.
        if (isOldDownload(now, e.lastWrite)) {
            result.paths.push_back(joinPath(folder, e.name));
            result.sizes.push_back(e.size);
            result.totalBytes += e.size;
        }
        return true;
    });
    return result;
}

// Each id is split at its first colon: "temp" gives no token, "bin:abc" gives "abc", and
// "down:x:y" gives id "down" with token "x:y".
std::vector<CategoryRequest> parseCategoryRequests(std::string_view text) {
    std::vector<CategoryRequest> out;
    for (const std::string& piece : cleanupOrder(splitCategoryIds(text))) {
        std::size_t colon = piece.find(':');
        CategoryRequest request;
        request.id = piece.substr(0, colon);
        if (colon != std::string::npos) request.token = piece.substr(colon + 1);
        // "bin:" names a token all the same: one that nothing matches.
        if (colon != std::string::npos && request.token.empty()) request.token.push_back('-');
        out.push_back(std::move(request));
    }
    return out;
}

// Items are sorted by id, so the token does not depend on the order in which the shell listed
// them. The totals are hashed first, so a change in the shell's totals alone also changes the
// token.
std::string binContentsToken(const BinContents& bin) {
    std::vector<const BinItem*> items;
    for (const auto& item : bin.items) items.push_back(&item);
    std::sort(items.begin(), items.end(), [](const BinItem* a, const BinItem* b) { return a->id < b->id; });
    ContentsHash hash;
    hash.add(bin.count);
    hash.add(bin.bytes);
    for (const BinItem* item : items) {
        hash.add(wideTextToUtf8(item->id));
        hash.add(wideTextToUtf8(item->name));
        hash.add(item->bytes);
    }
    return hash.text();
}

// Paths are hashed in listing order. A path with no matching size entry is hashed with 0.
std::string oldDownloadsToken(const OldDownloads& old) {
    ContentsHash hash;
    hash.add(old.totalBytes);
    for (std::size_t i = 0; i < old.paths.size(); ++i) {
        hash.add(wideTextToUtf8(old.paths[i]));
        hash.add(i < old.sizes.size() ? old.sizes[i] : 0);
    }
    return hash.text();
}

// Items are sorted by size, largest first; stable_sort keeps the shell's order for equal sizes.
// Only the first 200 are listed, but the count, the bytes and the token cover every item.
std::string binSizeJson(const BinContents& bin) {
    std::vector<const BinItem*> items;
    for (const auto& item : bin.items) items.push_back(&item);
    std::stable_sort(items.begin(), items.end(), [](const BinItem* a, const BinItem* b) { return a->bytes > b->bytes; });
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < items.size() && i < kMaxListedDownloads; ++i)
        listed.push_back({{"name", wideTextToUtf8(items[i]->name)}, {"bytes", items[i]->bytes}});
    return dumpOrdered({{"bytes", bin.bytes},
                        {"count", bin.count},
                        {"items", std::move(listed)},
                        {"token", binContentsToken(bin)}});
}

// count is the number of all old files, even when only the first 200 appear in files.
std::string oldDownloadsSizeJson(const OldDownloads& old) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < old.paths.size() && i < kMaxListedDownloads; ++i)
        files.push_back({{"path", wideTextToUtf8(old.paths[i])}, {"bytes", i < old.sizes.size() ? old.sizes[i] : 0}});
    return dumpOrdered({{"bytes", old.totalBytes},
                        {"count", old.paths.size()},
                        {"files", std::move(files)},
                        {"token", oldDownloadsToken(old)}});
}

}  // namespace tamsel
