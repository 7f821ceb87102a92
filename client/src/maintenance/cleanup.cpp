#include "maintenance/cleanup.h"

#include <algorithm>

#include "base/text.h"

namespace tamsel {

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
        start = comma + 1;
    }
    return ids;
}

std::vector<std::string> cleanupOrder(std::vector<std::string> ids) {
    std::stable_partition(ids.begin(), ids.end(), [](const std::string& id) { return id == "bin"; });
    return ids;
}

namespace {

void addUnder(std::vector<std::wstring>& roots, const std::wstring& base,
              std::initializer_list<const wchar_t*> relative) {
    if (base.empty()) return;
    for (const wchar_t* r : relative) roots.push_back(joinPath(base, r));
}

}  // namespace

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

OldDownloads selectOldDownloads(const std::wstring& folder, std::uint64_t now, const ListFolder& list) {
    OldDownloads result;
    if (folder.empty()) return result;
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot() || e.isDir()) return true;
        if (isOldDownload(now, e.lastWrite)) {
            result.paths.push_back(joinPath(folder, e.name));
            result.sizes.push_back(e.size);
            result.totalBytes += e.size;
        }
        return true;
    });
    return result;
}

std::string oldDownloadsSizeJson(const OldDownloads& old) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < old.paths.size() && i < kMaxListedDownloads; ++i)
        files.push_back({{"path", wideTextToUtf8(old.paths[i])}, {"bytes", i < old.sizes.size() ? old.sizes[i] : 0}});
    return dumpOrdered({{"bytes", old.totalBytes}, {"count", old.paths.size()}, {"files", std::move(files)}});
}

}  // namespace tamsel
