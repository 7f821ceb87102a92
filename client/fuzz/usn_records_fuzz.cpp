// libFuzzer target: the change-journal record parser, and the index it fills.
// The input is one query length byte, that many bytes of query text, then one
// returned batch. Every entry added lies inside the name pool, every path is
// bounded, and the sketch-guided name search finds exactly the entries a plain
// scan of the lower-cased names finds.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "sysinfo/file_index.h"
#include "sysinfo/name_scan.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    if (size < 1) return 0;
    const std::size_t queryBytes = std::min<std::size_t>(data[0], size - 1);
    std::string_view query(reinterpret_cast<const char*>(data + 1), queryBytes);
    // A copy of exactly the batch, so that the sanitizer sees any read past it.
    std::vector<unsigned char> batch(data + 1 + queryBytes, data + size);

    DriveIndex index;
    index.drive = u"C:";
    std::uint64_t next = 0;
    const std::size_t added = parseUsnBatch(index, batch.data(), batch.size(), batch.size(), next);
    check(added == index.entries.size());
    if (batch.size() >= 8) check(next == [&] { std::uint64_t v; std::memcpy(&v, batch.data(), 8); return v; }());
    // Parsing a shorter returned count never adds more.
    DriveIndex shorter;
    check(parseUsnBatch(shorter, batch.data(), batch.size(), batch.size() / 2, next) <= added);

    finalizeDriveIndex(index, 0);
    // Every parent is a folder's entry or none.
    check(index.byFrn.empty());
    for (const IndexEntry& e : index.entries)
        check(e.parent == kNoEntry ||
              (e.parent < index.entries.size() && (entryFlags(index, e.parent) & (kEntryDirectory | kEntryRoot)) != 0));
    // Names lie back to back in entry order, from the pool's start to its end.
    check(index.flagBits.size() == (index.entries.size() + 31) / 32);
    check(index.entries.empty() ? index.names.size() == 0 : index.entries[0].nameOffset == 0);
    for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
        check(entryNameLength(index, i) >= 1 && entryNameLength(index, i) <= kUsnMaxNameUnits);
        check(entryNameEnd(index, i) <= index.names.size());
        std::u16string path = indexEntryPath(index, i);
        check(path.starts_with(u"C:") && path.size() <= 2 + 64 * (1 + kUsnMaxNameUnits));
    }

    const std::vector<std::u16string> tokens = tokenizeQuery(query);
    std::vector<SearchHit> hits;
    searchDriveIndex(index, tokens, index.entries.size() + 1, hits, 1);
    const char16_t* lower = lowerTable();
    std::vector<std::uint32_t> plain;
    // An empty query finds nothing.
    for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
        std::u16string name(entryName(index, i));
        for (char16_t& c : name) c = lower[c];
        if (!tokens.empty() && std::all_of(tokens.begin(), tokens.end(), [&](const std::u16string& t) { return name.find(t) != std::u16string::npos; }))
            plain.push_back(i);
    }
    std::vector<std::uint32_t> found;
    for (const SearchHit& h : hits) found.push_back(h.entry);
    check(found == plain);
    // Split over threads in small parts and cut at a cap: a prefix of the same.
    const std::size_t cap = plain.size() / 2 + 1;
    std::vector<SearchHit> split;
    searchDriveIndex(index, tokens, cap, split, 3, 16);
    check(split.size() == std::min(cap, plain.size()));
    for (std::size_t i = 0; i < split.size(); ++i) check(split[i].entry == plain[i]);
    return 0;
}
