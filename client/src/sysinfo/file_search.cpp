#include "sysinfo/file_search.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/app_data.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {

using nlohmann::json;

// ---- Platform and process-wide state -------------------------------------------

namespace {

struct PlatformHolder {
    SearchPlatform platform;
    bool set = false;
};

Guarded<PlatformHolder>& platformHolder() {
    static Guarded<PlatformHolder> holder;
    return holder;
}

SearchPlatform currentPlatform() {
    auto h = platformHolder().lock();
    if (!h->set) {
        h->platform = platformSearch();
        h->set = true;
    }
    return h->platform;
}

unsigned threadCount(const SearchPlatform& p) { return p.threads ? p.threads : defaultThreads(); }

json errorReply(const char* error) { return json{{"error", error}, {"ok", false}}; }

std::int64_t modifiedSeconds(std::uint64_t lastWrite) {
    return static_cast<std::int64_t>(lastWrite / 10000000ull) - 11644473600ll;
}

}  // namespace

void setSearchPlatform(SearchPlatform platform) {
    SearchPlatform base = platformSearch();
    if (!platform.fixedDrives) platform.fixedDrives = base.fixedDrives;
    if (!platform.buildDrive) platform.buildDrive = base.buildDrive;
    if (!platform.fileStat) platform.fileStat = base.fileStat;
    if (!platform.steadyMs) platform.steadyMs = base.steadyMs;
    auto h = platformHolder().lock();
    h->platform = std::move(platform);
    h->set = true;
}

void clearDriveIndexes() { driveIndexes().lock()->clear(); }

// ---- Search ---------------------------------------------------------------------

std::string searchIndex(const std::u16string& driveFilter, std::string_view query, std::int32_t limit) {
    const std::int32_t shown = limit < 1 ? 200 : std::min<std::int32_t>(limit, 1000);
    const std::size_t cap = 5 * static_cast<std::size_t>(shown);
    const std::vector<std::u16string> tokens = tokenizeQuery(query);
    if (tokens.empty()) {
        return dumpCompact(json{{"capped", false}, {"items", json::array()}, {"ms", 0}, {"ok", true},
                                {"query", ""}, {"shown", 0}, {"total", 0}});
    }
    const SearchPlatform platform = currentPlatform();
    const std::int64_t start = platform.steadyMs();
    const auto locked = driveIndexes().lock();
    const DriveIndexMap& map = *locked;
    if (map.empty()) return dumpCompact(errorReply("not_indexed"));
    std::vector<SearchHit> hits;
    hits.reserve(cap);
    bool visited = false, capped = false;
    try {
        for (const auto& [drive, index] : map) {
            if (!driveFilter.empty() && drive != driveFilter) continue;
            visited = true;
            if (searchDriveIndex(index, tokens, cap, hits, threadCount(platform), 0, platform.partStarted)) {
                capped = true;
                break;
            }
        }
    } catch (...) {
        // Some part of the index went unsearched: the hits are not the answer.
        logCaught("file search", "a part of the index could not be searched; answered search_failed");
        return dumpCompact(errorReply("search_failed"));
    }
    if (!visited) return dumpCompact(errorReply("not_indexed"));
    // Hits arrive drive by drive in entry order, so a stable sort leaves full
    // ties across drives in drive order.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        const std::uint32_t la = a.index->entries[a.entry].nameLength();
        const std::uint32_t lb = b.index->entries[b.entry].nameLength();
        if (la != lb) return la < lb;
        return a.entry < b.entry;
    });
    json items = json::array();
    const std::size_t count = std::min<std::size_t>(hits.size(), static_cast<std::size_t>(shown));
    std::map<const DriveIndex*, FolderLookups> lookups;
    {
        std::map<const DriveIndex*, std::vector<std::uint32_t>> shownEntries;
        for (std::size_t i = 0; i < count; ++i) shownEntries[hits[i].index].push_back(hits[i].entry);
        for (const auto& [index, entries] : shownEntries) resolveFolders(*index, entries, lookups[index]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SearchHit& h = hits[i];
        const IndexEntry& e = h.index->entries[h.entry];
        const std::u16string path = indexEntryPath(*h.index, h.entry, &lookups[h.index]);
        FileStat stat;
        std::uint64_t bytes = 0;
        std::int64_t modified = 0;
        if (platform.fileStat(path, stat)) {
            bytes = stat.bytes;
            modified = modifiedSeconds(stat.lastWrite);
        }
        items.push_back(json{{"bytes", bytes},
                             {"dir", (e.flags() & kEntryDirectory) != 0},
                             {"drive", utf16ToUtf8(h.index->drive)},
                             {"modified", modified},
                             {"name", utf16ToUtf8(entryName(*h.index, e))},
                             {"path", utf16ToUtf8(path)}});
    }
    return dumpCompact(json{{"capped", capped},
                            {"items", std::move(items)},
                            {"ms", platform.steadyMs() - start},
                            {"ok", true},
                            {"query", utf16ToUtf8(utf8ToUtf16(query))},
                            {"shown", static_cast<std::int64_t>(count)},
                            {"total", static_cast<std::uint64_t>(hits.size())}});
}

std::string searchQuery(std::string_view drive, std::string_view query, std::int32_t limit) {
    const std::u16string d = normalizeDriveArg(drive);
    if (d.empty()) return dumpCompact(errorReply("bad_drive"));
    return searchIndex(d, query, limit);
}

std::string searchQueryAll(std::string_view query, std::int32_t limit) { return searchIndex({}, query, limit); }

// ---- Builds ---------------------------------------------------------------------

namespace {

struct BuildOutcome {
    bool ok = false;
    std::uint64_t files = 0;
    bool ntfs = false;
    std::string error;
};

BuildOutcome buildAndStore(const SearchPlatform& platform, const std::u16string& drive) {
    BuildOutcome out;
    DriveIndex index;
    if (!platform.buildDrive(drive, index, out.error)) {
        if (out.error.empty()) out.error = "empty";
        return out;
    }
    out.ok = true;
    out.files = index.entries.size();
    out.ntfs = index.ntfs;
    DriveIndex old;
    {
        old = std::exchange((*driveIndexes().lock())[drive], std::move(index));
    }
    // The replaced index is freed here, outside the lock.
    return out;
}

}  // namespace

std::string searchBuild(std::string_view drive) {
    const std::u16string d = normalizeDriveArg(drive);
    if (d.empty()) return dumpCompact(errorReply("bad_drive"));
    const SearchPlatform platform = currentPlatform();
    const std::int64_t start = platform.steadyMs();
    const BuildOutcome b = buildAndStore(platform, d);
    if (!b.ok) return dumpCompact(json{{"error", b.error}, {"ok", false}});
    return dumpCompact(json{{"drive", utf16ToUtf8(d)},
                            {"files", b.files},
                            {"ms", platform.steadyMs() - start},
                            {"ntfs", b.ntfs},
                            {"ok", true}});
}

std::string searchBuildAll() {
    const SearchPlatform platform = currentPlatform();
    const std::int64_t start = platform.steadyMs();
    const std::vector<std::u16string> drives = platform.fixedDrives();
    if (drives.empty()) return dumpCompact(errorReply("no_drives"));
    json list = json::array();
    std::uint64_t total = 0;
    std::int64_t indexed = 0;
    for (const std::u16string& d : drives) {
        const BuildOutcome b = buildAndStore(platform, d);
        if (b.ok) {
            total += b.files;
            ++indexed;
            list.push_back(json{{"drive", utf16ToUtf8(d)}, {"files", b.files}, {"ntfs", b.ntfs}, {"ok", true}});
        } else {
            list.push_back(json{{"drive", utf16ToUtf8(d)}, {"error", b.error}, {"ok", false}});
        }
    }
    return dumpCompact(json{{"drives", std::move(list)},
                            {"files", total},
                            {"indexed", indexed},
                            {"ms", platform.steadyMs() - start},
                            {"ok", indexed > 0}});
}

// ---- Status ---------------------------------------------------------------------

std::string searchStatus(std::string_view drive) {
    const std::u16string d = normalizeDriveArg(drive);
    if (d.empty()) return dumpCompact(json{{"error", "bad_drive"}, {"indexed", false}});
    const auto locked = driveIndexes().lock();
    const DriveIndexMap& map = *locked;
    auto it = map.find(d);
    if (it == map.end()) return dumpCompact(json{{"drive", utf16ToUtf8(d)}, {"indexed", false}});
    const DriveIndex& index = it->second;
    return dumpCompact(json{{"age_s", nowUnixSeconds() - index.builtAt},
                            {"drive", utf16ToUtf8(d)},
                            {"files", static_cast<std::uint64_t>(index.entries.size())},
                            {"indexed", true},
                            {"ntfs", index.ntfs}});
}

std::string searchStatusAll() {
    const auto locked = driveIndexes().lock();
    const DriveIndexMap& map = *locked;
    if (map.empty()) return dumpCompact(json{{"drives", 0}, {"indexed", false}});
    const std::int64_t now = nowUnixSeconds();
    std::int64_t age = 0;
    std::uint64_t files = 0;
    json drives = json::array();
    for (const auto& [drive, index] : map) {
        age = std::max(age, now - index.builtAt);
        files += index.entries.size();
        drives.push_back(utf16ToUtf8(drive));
    }
    return dumpCompact(json{{"age_s", age}, {"drives", std::move(drives)}, {"files", files}, {"indexed", true}});
}

}  // namespace tamsel
