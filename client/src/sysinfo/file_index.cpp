#include "sysinfo/file_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/text.h"
#include "base/work_pool.h"

namespace tamsel {

namespace {

// Adds one entry whose `units` name units `appendName` appends to the pool;
// false when an offset or a record number would outgrow 32 bits.
template <typename AppendName>
bool appendEntry(DriveIndex& index, std::uint64_t frn, std::uint64_t parent, std::uint8_t flags, std::size_t units,
                 AppendName appendName) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    frn = recordNumber(frn);
    parent = recordNumber(parent);
    if (index.names.size() + units > kMax || index.entries.size() >= kMax || units > kMaxNameUnits ||
        frn > kMax || parent > kMax)
        return false;
    IndexEntry entry;
    entry.parent = static_cast<std::uint32_t>(parent);
    entry.nameOffset = static_cast<std::uint32_t>(index.names.size());
    const std::size_t at = index.entries.size();
    const bool folder = (flags & (kEntryDirectory | kEntryRoot)) != 0;
    // The name goes in last, once nothing else can fail: units in the pool
    // that belong to no entry would lengthen the name before them.
    try {
        if (at % 32 == 0) index.flagBits.resize(at / 32 + 1);  // a fresh word, whatever an earlier build left
        if (folder) index.byFrn.push_back(FrnSlot{static_cast<std::uint32_t>(frn), static_cast<std::uint32_t>(at)});
        index.entries.push_back(entry);
        appendName(index.names);
    } catch (...) {
        index.entries.resize(at);
        index.flagBits.resize((at + 31) / 32);
        if (folder && !index.byFrn.empty() && index.byFrn.back().entry == at) index.byFrn.pop_back();
        throw;
    }
    std::uint64_t& word = index.flagBits[at / 32];
    if (at % 32 == 0) word = 0;
    word |= std::uint64_t{flags & 3u} << (at % 32 * 2);
    return true;
}

}  // namespace

bool appendIndexEntry(DriveIndex& index, std::uint64_t frn, std::uint64_t parent, std::uint8_t flags,
                      std::u16string_view name) {
    return appendEntry(index, frn, parent, flags, name.size(),
                       [&](NamePool& pool) { pool.append(name); });
}

namespace {

// Stable LSD radix sort on the record number, 16 bits per pass; a pass in
// which every key has the same digit is skipped. Walk ids arrive sorted and
// skip the sort entirely.
void sortSlots(std::vector<FrnSlot>& slots) {
    const auto byFrn = [](const FrnSlot& a, const FrnSlot& b) { return a.frn < b.frn; };
    if (std::is_sorted(slots.begin(), slots.end(), byFrn)) return;
    if (slots.size() < 4096) {
        std::stable_sort(slots.begin(), slots.end(), byFrn);
        return;
    }
    std::vector<FrnSlot> scratch(slots.size());
    FrnSlot* from = slots.data();
    FrnSlot* to = scratch.data();
    const std::size_t n = slots.size();
    for (int shift = 0; shift < 32; shift += 16) {
        std::vector<std::size_t> counts(65537, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = from[i].frn;
            ++counts[((key >> shift) & 0xFFFF) + 1];
        }
        bool trivial = false;
        for (std::size_t d = 1; d <= 65536; ++d) {
            if (counts[d] == n) { trivial = true; break; }
        }
        if (trivial) continue;
        for (std::size_t d = 1; d <= 65536; ++d) counts[d] += counts[d - 1];
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = from[i].frn;
            to[counts[(key >> shift) & 0xFFFF]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != slots.data()) std::memcpy(slots.data(), from, n * sizeof(FrnSlot));
}

}  // namespace

namespace {

void setBit(std::uint64_t* words, std::uint32_t bit) { words[bit >> 6] |= std::uint64_t{1} << (bit & 63); }

// Regions are independent (a region holds whole blocks), so each is one part
// of a parallel build.
void buildSketch(DriveIndex& index) {
    const char16_t* lower = lowerTable();
    const std::size_t count = index.entries.size();
    const std::size_t regions = (count + kRegionEntries - 1) / kRegionEntries;
    const std::size_t sketchWords = sketchWordsFor(count);
    index.nameSketch.clear();
    index.nameSketch.reserve(sketchWords);
    prefaultAddressSpace(index.nameSketch.data(), sketchWords * sizeof(std::uint64_t));
    index.nameSketch.assign(sketchWords, 0);
    index.regionTrigrams.assign(regions * kRegionWords, 0);
    const char16_t* pool = index.names.data();
    runParts(regions, defaultThreads(), [&](std::size_t r) {
        std::uint64_t* region = &index.regionTrigrams[r * kRegionWords];
        const std::size_t begin = r * std::size_t{kRegionEntries};
        const std::size_t end = std::min(count, begin + kRegionEntries);
        const std::size_t words = sketchSliceWords(end - begin);
        std::uint64_t* slices = &index.nameSketch[sketchSlice(count, static_cast<std::uint32_t>(r), 0)];
        for (std::size_t i = begin; i < end; ++i) {
            const IndexEntry& e = index.entries[i];
            const std::size_t block = (i - begin) / kSketchEntries;
            std::uint64_t* word = slices + block / 64;
            const std::uint64_t mask = std::uint64_t{1} << (block % 64);
            const char16_t* name = pool + e.nameOffset;
            const std::uint32_t length = entryNameEnd(index, static_cast<std::uint32_t>(i)) - e.nameOffset;
            char16_t a = 0, b = length ? lower[name[0]] : 0;
            for (std::uint32_t k = 1; k < length; ++k) {
                const char16_t c = lower[name[k]];
                word[nameBigramBit(b, c) * words] |= mask;
                if (k >= 2) {
                    const std::uint32_t triple = nameTrigramBit(a, b, c);
                    setBit(region, triple);
                    word[blockTrigramBit(triple) * words] |= mask;
                }
                a = b;
                b = c;
            }
        }
    });
}

std::uint32_t folderEntry(const DriveIndex& index, std::uint64_t frn) {
    auto it = std::lower_bound(index.byFrn.begin(), index.byFrn.end(), frn,
                               [](const FrnSlot& s, std::uint64_t key) { return s.frn < key; });
    return it == index.byFrn.end() || it->frn != frn ? kNoEntry : it->entry;
}

// Each entry's folder, from its record number to the folder's entry, after
// which the folders' numbers are dropped: a path then goes entry to entry,
// and the index holds no table of numbers. Where two folders share a number
// the first met is the folder, whatever the order of the records.
void resolveParents(DriveIndex& index) {
    IndexEntry* entries = index.entries.data();
    const std::size_t count = index.entries.size();
    std::uint32_t maxFrn = 0;
    for (const FrnSlot& slot : index.byFrn) maxFrn = std::max(maxFrn, slot.frn);
    const unsigned threads = count >= (std::size_t{1} << 18) ? defaultThreads() : 1;
    const std::size_t parts = threads > 1 ? std::size_t{threads} * 4 : 1;
    const auto eachPart = [&](auto resolve) {
        runParts(parts, threads, [&](std::size_t part) {
            const std::size_t begin = count * part / parts, end = count * (part + 1) / parts;
            for (std::size_t i = begin; i < end; ++i) entries[i].parent = resolve(entries[i].parent);
        });
    };
    // Record numbers are dense on a volume (and walk ids are 1, 2, ...): a
    // table indexed by number, a few bytes per entry for a moment. Numbers
    // spread far apart are looked up in the sorted slots instead.
    if (!index.byFrn.empty() && std::size_t{maxFrn} <= 4 * count + (std::size_t{1} << 16)) {
        std::vector<std::uint32_t> table(std::size_t{maxFrn} + 1, kNoEntry);
        for (const FrnSlot& slot : index.byFrn)
            if (table[slot.frn] == kNoEntry) table[slot.frn] = slot.entry;
        eachPart([&](std::uint32_t frn) { return frn <= maxFrn ? table[frn] : kNoEntry; });
    } else {
        sortSlots(index.byFrn);
        eachPart([&](std::uint32_t frn) { return folderEntry(index, frn); });
    }
    std::vector<FrnSlot>().swap(index.byFrn);
    index.parentsResolved = true;
}

}  // namespace

void finalizeDriveIndex(DriveIndex& index, std::int64_t now) {
    if (!index.parentsResolved) resolveParents(index);
    buildSketch(index);
    index.entries.shrink_to_fit();
    index.flagBits.shrink_to_fit();
    index.names.shrink_to_fit();  // gives back the pages past the names; nothing moves
    index.builtAt = now;
}

namespace {

void prefetchLine(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

}  // namespace

void readAheadFolders(const DriveIndex& index, const std::vector<std::uint32_t>& entries) {
    std::vector<std::uint32_t> level;
    for (const std::uint32_t e : entries) {
        if (e >= index.entries.size()) continue;
        prefetchLine(&index.flagBits[e / 32]);
        level.push_back(e);
    }
    for (int depth = 0; depth < 64 && !level.empty(); ++depth) {
        std::size_t kept = 0;
        for (const std::uint32_t e : level) {
            const IndexEntry& entry = index.entries[e];
            prefetchLine(index.names.data() + entry.nameOffset);
            if ((entryFlags(index, e) & kEntryRoot) || entry.parent >= index.entries.size()) continue;
            prefetchLine(&index.entries[entry.parent]);
            prefetchLine(&index.flagBits[entry.parent / 32]);
            level[kept++] = entry.parent;
        }
        // A folder above several entries stays in the level once for each:
        // its repeats find it in the cache, and cost less than sorting every
        // level to drop them.
        level.resize(kept);
    }
}

void writeIndexEntryPath(const DriveIndex& index, std::uint32_t entry, std::u16string& path,
                         std::vector<std::uint32_t>& chain) {
    path = index.drive;
    if (entry >= index.entries.size()) return;
    chain.clear();
    std::uint32_t current = entry;
    int steps = 0;
    for (;;) {
        const IndexEntry& e = index.entries[current];
        if (entryFlags(index, current) & kEntryRoot) break;
        chain.push_back(current);
        const std::uint32_t next = e.parent;
        if (next == current || next >= index.entries.size()) break;
        if (++steps >= 64) break;
        current = next;
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        path += u'\\';
        path += entryName(index, *at);
    }
}

std::u16string indexEntryPath(const DriveIndex& index, std::uint32_t entry) {
    std::u16string path;
    std::vector<std::uint32_t> chain;
    writeIndexEntryPath(index, entry, path, chain);
    return path;
}

std::u16string normalizeDriveArg(std::string_view arg) {
    const std::u16string wide = utf8ToUtf16(arg);
    if (wide.empty()) return {};
    const char16_t c = lowerTable()[wide[0]];
    if (c < u'a' || c > u'z') return {};
    return std::u16string{static_cast<char16_t>(c - 32), u':'};
}

// ---- The change-journal enumeration ------------------------------------------

namespace {

template <typename T>
T readField(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// USN_RECORD_V2 field offsets.
constexpr std::size_t kRecLength = 0, kRecFrn = 8, kRecParent = 16, kRecAttributes = 52,
                      kRecNameLength = 56, kRecNameOffset = 58;
constexpr std::size_t kRecMinBytes = 64;

}  // namespace

std::size_t parseUsnBatch(DriveIndex& index, const unsigned char* data, std::size_t size,
                          std::size_t returned, std::uint64_t& nextStart) {
    returned = std::min(returned, size);
    if (returned < 8) return 0;
    nextStart = readField<std::uint64_t>(data);
    std::size_t added = 0;
    for (std::size_t at = 8; returned - at >= kRecMinBytes;) {
        const unsigned char* rec = data + at;
        const std::uint32_t length = readField<std::uint32_t>(rec + kRecLength);
        if (length == 0 || length > returned - at) break;
        const std::size_t nameBytes = readField<std::uint16_t>(rec + kRecNameLength);
        const std::size_t nameOffset = readField<std::uint16_t>(rec + kRecNameOffset);
        const std::size_t units = nameBytes / 2;
        if (units != 0 && units <= kUsnMaxNameUnits && nameOffset + nameBytes <= length) {
            const std::uint64_t frn = readField<std::uint64_t>(rec + kRecFrn);
            const std::uint64_t parent = readField<std::uint64_t>(rec + kRecParent);
            const std::uint32_t attributes = readField<std::uint32_t>(rec + kRecAttributes);
            std::uint8_t flags = 0;
            if (attributes & kAttributeDirectory) flags |= kEntryDirectory;
            if (frn == parent) flags |= kEntryRoot;
            // Straight from the record into the pool.
            const unsigned char* from = rec + nameOffset;
            const std::size_t readable = size - (at + nameOffset);
            auto appendName = [&](NamePool& pool) { pool.appendUnitsFrom(from, units, readable); };
            if (appendEntry(index, frn, parent, flags, units, appendName)) ++added;
        }
        at += length;
    }
    return added;
}

bool enumUsnRecords(DriveIndex& index, const UsnFetch& fetch, std::string& error, std::size_t expectedRecords) {
    // Capacity only ever grows here, so a second pass over the same index
    // never shrinks what an earlier one reserved. With the volume's record
    // count the entries take one slot per record and never move; the folders'
    // slots start at an eighth of that, and the name pool commits memory as
    // names come without ever moving, so no guess of how long names run (the
    // first batch's names are often the drive's longest) is needed. A count
    // no volume has is not trusted.
    const std::size_t expected = std::min(expectedRecords, kMaxExpectedRecords);
    auto reserveAll = [&index](std::size_t entries, std::size_t folders, std::size_t units) {
        try {
            if (index.names.capacity() < units) index.names.reserve(units);
            if (index.entries.capacity() < entries) index.entries.reserve(entries);
            if (index.flagBits.capacity() < (entries + 31) / 32) index.flagBits.reserve((entries + 31) / 32);
            if (index.byFrn.capacity() < folders) index.byFrn.reserve(folders);
        } catch (const std::bad_alloc&) {
            // The containers grow as records come instead.
        }
    };
    reserveAll(262144, 32768, 4194304);
    reserveAll(expected, expected / 8, 0);
    // The entries' room is written once, front to back: its pages are made
    // present together rather than faulted in one by one (the pool does the
    // same for its own).
    prefaultAddressSpace(index.entries.data() + index.entries.size(),
                         (index.entries.capacity() - index.entries.size()) * sizeof(IndexEntry));
    prefaultAddressSpace(index.flagBits.data() + index.flagBits.size(),
                         (index.flagBits.capacity() - index.flagBits.size()) * sizeof(std::uint64_t));
    prefaultAddressSpace(index.byFrn.data() + index.byFrn.size(),
                         (index.byFrn.capacity() - index.byFrn.size()) * sizeof(FrnSlot));
    std::vector<unsigned char> buffer(kUsnBufferBytes, 0);
    std::uint64_t start = 0;
    std::size_t returned = 0;
    if (fetch(start, buffer.data(), buffer.size(), returned)) {
        while (returned > 8 && returned <= buffer.size()) {
            parseUsnBatch(index, buffer.data(), buffer.size(), returned, start);
            returned = 0;
            if (!fetch(start, buffer.data(), buffer.size(), returned)) break;
        }
    }
    if (index.entries.empty()) {
        error = "empty";
        return false;
    }
    return true;
}

// ---- The folder walk ----------------------------------------------------------

void walkDirectoryIndex(DriveIndex& index, const std::u16string& folder, std::uint64_t parentId,
                        std::uint64_t& counter, int depth, const FolderLister& list) {
    if (depth > kWalkMaxDepth) return;
    list(folder, [&](std::u16string_view name, std::uint32_t attributes) {
        if (name == u"." || name == u"..") return;
        if (attributes & kAttributeReparsePoint) return;
        const bool dir = (attributes & kAttributeDirectory) != 0;
        const std::uint64_t id = ++counter;
        if (!appendIndexEntry(index, id, parentId, dir ? kEntryDirectory : 0, name)) return;
        if (dir) {
            std::u16string child = folder;
            child += u'\\';
            child += name;
            walkDirectoryIndex(index, child, id, counter, depth + 1, list);
        }
    });
}

// ---- One drive's build ---------------------------------------------------------

namespace {

bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    const char16_t* lower = lowerTable();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower[a[i]] != lower[b[i]]) return false;
    return true;
}

}  // namespace

bool buildDriveIndex(const std::u16string& drive, DriveIndex& index, std::string& error,
                     const VolumeAccess& volume, std::int64_t now) {
    index.drive = drive;
    std::u16string fsName;
    const bool known = volume.fileSystemName && volume.fileSystemName(drive + u"\\", fsName);
    index.ntfs = known && equalsNoCase(fsName, u"NTFS");
    if (index.ntfs && volume.enumNtfs) {
        if (volume.enumNtfs(index, drive, error)) {
            finalizeDriveIndex(index, now);
            return true;
        }
        if (error == "access_denied") return false;
    }
    // A half-filled table from a failed enumeration must not mix with the
    // walk's ids.
    index.entries.clear();
    index.byFrn.clear();
    index.flagBits.clear();
    index.parentsResolved = false;
    index.names.clear();
    index.nameSketch.clear();
    index.regionTrigrams.clear();
    std::uint64_t counter = 0;
    if (volume.listFolder) walkDirectoryIndex(index, drive, 0, counter, 0, volume.listFolder);
    if (index.entries.empty()) return false;
    finalizeDriveIndex(index, now);
    return true;
}

Guarded<DriveIndexMap>& driveIndexes() {
    static Guarded<DriveIndexMap> indexes;
    return indexes;
}

}  // namespace tamsel
