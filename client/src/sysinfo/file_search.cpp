#include "sysinfo/file_search.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/app_data.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_scratch.h"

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

namespace {

// Writes one unit (or a joined surrogate pair) as UTF-8 at p; returns the end.
char* putUtf8(char* p, char32_t c) {
    if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
    return p;
}

}  // namespace

void appendJsonString(std::string& out, std::u16string_view text) {
    // Written in pieces: a reply holds thousands of these strings, and
    // growing the reply to each one's longest form and cutting it back would
    // clear that room first, several times the bytes written.
    TextPieces pieces(out);
    char*& p = pieces.p;
    *p++ = '"';
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        pieces.room(16);  // a step below writes fewer
#if defined(__SSE2__)
        // Printable ASCII, most of any path, goes eight units at a time: all
        // eight are narrowed and stored, and the pointer moves past the
        // plain ones only; the first other unit is written below.
        if (i + 8 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            // Units from 0x8000 read as negative here, so "below 0x20" takes them.
            const __m128i other =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F))),
                             _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(other));
            if (mask == 0) {
                p += 8;
                i += 8;
                continue;
            }
            const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
            p += plain;
            i += plain;
        }
#endif
        const char16_t u = text[i++];
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            *p++ = static_cast<char>(u);
        } else if (u < 0x80) {
            p = putJsonEscape(p, u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            p = putUtf8(p, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            p = putUtf8(p, 0xFFFD);  // an unpaired surrogate, as utf16ToUtf8 writes it
        } else {
            p = putUtf8(p, u);
        }
    }
    *p++ = '"';
    pieces.flush();
}

namespace {
constexpr std::size_t kKeptReplyRoom = std::size_t{1} << 20;
}  // namespace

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
    // By rank, then name length, then entry. Hits arrive drive by drive in
    // entry order, and their place of arrival breaks full ties, so ties across
    // drives stay in drive order. Each hit's key is worked out once (a name's
    // length takes two reads) and the keys sorted as plain numbers.
    static_assert(kMaxNameUnits < (1u << 24));
    if (hits.size() > 1) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> order(hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const SearchHit& h = hits[i];
            const auto rank = static_cast<std::uint8_t>(h.rank);
            order[i] = {std::uint64_t{rank} << 56 | std::uint64_t{entryNameLength(*h.index, h.entry)} << 32 | h.entry,
                        static_cast<std::uint32_t>(i)};
        }
        std::sort(order.begin(), order.end());
        std::vector<SearchHit> sorted;
        sorted.reserve(hits.size());
        for (const auto& [key, at] : order) sorted.push_back(hits[at]);
        hits.swap(sorted);
    }
    const std::size_t count = std::min<std::size_t>(hits.size(), static_cast<std::size_t>(shown));
    {
        std::map<const DriveIndex*, std::vector<std::uint32_t>> shownEntries;
        for (std::size_t i = 0; i < count; ++i) shownEntries[hits[i].index].push_back(hits[i].entry);
        for (const auto& [index, entries] : shownEntries) readAheadFolders(*index, entries);
    }
    // Written straight out, as dumpCompact would write the same object: a
    // tree of JSON values for a thousand items costs more than the search.
    // It is written into this thread's reply text, which keeps its room from
    // one reply to the next, and copied out once at its final size: tens of
    // kilobytes of fresh memory for every reply cost more in page faults than
    // the writing itself, and under Wine more than the rest of a short query.
    struct ReplyText;
    std::string& reply = threadScratch<std::string, ReplyText>();
    reply.assign(R"({"capped":)");
    reply += capped ? "true" : "false";
    reply += R"(,"items":[)";
    std::u16string path;
    std::vector<std::uint32_t> chain;
    char number[24];
    const auto appendNumber = [&](auto value) {
        const auto [end, ec] = std::to_chars(number, number + sizeof number, value);
        reply.append(number, end);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const SearchHit& h = hits[i];
        writeIndexEntryPath(*h.index, h.entry, path, chain);
        FileStat stat;
        std::uint64_t bytes = 0;
        std::int64_t modified = 0;
        if (platform.fileStat(path, stat)) {
            bytes = stat.bytes;
            modified = modifiedSeconds(stat.lastWrite);
        }
        reply += i ? R"(,{"bytes":)" : R"({"bytes":)";
        appendNumber(bytes);
        reply += (entryFlags(*h.index, h.entry) & kEntryDirectory) ? R"(,"dir":true,"drive":)" : R"(,"dir":false,"drive":)";
        appendJsonString(reply, h.index->drive);
        reply += R"(,"modified":)";
        appendNumber(modified);
        reply += R"(,"name":)";
        appendJsonString(reply, entryName(*h.index, h.entry));
        reply += R"(,"path":)";
        appendJsonString(reply, path);
        reply += '}';
    }
    reply += R"(],"ms":)";
    reply += std::to_string(platform.steadyMs() - start);
    reply += R"(,"ok":true,"query":)";
    appendJsonString(reply, utf8ToUtf16(query));
    reply += R"(,"shown":)";
    reply += std::to_string(count);
    reply += R"(,"total":)";
    reply += std::to_string(hits.size());
    reply += '}';
    std::string text(reply);
    // The room of a rare huge reply (a thousand items of long paths) is not kept.
    if (reply.capacity() > kKeptReplyRoom) std::string().swap(reply);
    return text;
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
