#pragma once
// In-memory index of every file and folder name of a fixed drive.
//
// Portable: names are UTF-16 (char16_t), and the two Windows sources of
// records (the volume's change-journal enumeration and a folder walk) reach
// this code through injected functions, so the parser, the walk, the path
// rebuild and the whole search run and are tested on the host as well. Names
// match by base's case rule (lowerTable).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/case_fold.h"
#include "base/guarded.h"
#include "sysinfo/name_pool.h"

namespace tamsel {

constexpr std::uint8_t kEntryDirectory = 1;
constexpr std::uint8_t kEntryRoot = 2;

// No file system names a file with more units than this (Windows: 255); a
// longer name is refused rather than kept.
constexpr std::uint32_t kMaxNameUnits = (1u << 14) - 1;

// A folder is known by its record number: the low 48 bits of its change-journal
// reference, without the sequence number above them (no two live records
// share a number), or its walk id. A volume holds fewer than 2^32 files, so
// the number takes 32 bits.
inline std::uint64_t recordNumber(std::uint64_t reference) { return reference & 0xFFFFFFFFFFFFull; }

// Millions of these live at once, so an entry holds only what cannot be
// derived: its name ends where the next entry's begins (names are appended in
// entry order), and its flags live in DriveIndex::flagBits.
struct IndexEntry {
    // The containing folder: its record number (walk: its id, 0 for the
    // root) while the index is built, its entry (kNoEntry when absent) once
    // it is finished.
    std::uint32_t parent = 0;
    std::uint32_t nameOffset = 0;  // in UTF-16 units, inside DriveIndex::names
};
static_assert(sizeof(IndexEntry) == 8);

struct FrnSlot {
    std::uint32_t frn = 0;  // the folder's record number
    std::uint32_t entry = 0;
};

struct DriveIndex {
    std::u16string drive;              // "C:"
    std::vector<IndexEntry> entries;   // in the order the records were met
    NamePool names;                    // every name back to back, case as stored
    // The folders' record numbers (the root's too) while the index is built;
    // the finish turns every parent into its folder's entry and empties it.
    // Only a folder is ever a parent, and files are most of a drive.
    std::vector<FrnSlot> byFrn;
    // Each entry's kEntry* flags, two bits an entry, 32 entries a word
    // (entryFlags): a quarter of a byte beside each entry rather than the
    // bytes a field in it would take.
    std::vector<std::uint64_t> flagBits;
    bool parentsResolved = false;
    bool ntfs = false;
    std::int64_t builtAt = 0;          // Unix seconds
    // Derived by finalizeDriveIndex for the search. Per block of
    // kSketchEntries entries, kSketchBits bits mark the pairs of adjacent
    // lower-cased units met in those names (nameBigramBit) and the runs of
    // three (blockTrigramBit); per region of kRegionEntries entries,
    // kRegionWords words mark the runs of three (nameTrigramBit). A query
    // passes over every region that lacks one of its runs of three and every
    // block that lacks one of its pairs or runs without reading their names.
    // The block bits are stored sliced, region by region: for each sketch bit,
    // one bit per block of the region (sketchSlice), so a query reads only
    // the slices of its own bits, a few kilobytes a region, and ANDs them.
    std::vector<std::uint64_t> nameSketch;
    std::vector<std::uint64_t> regionTrigrams;
};

constexpr std::uint32_t kSketchEntries = 8;
// Pairs get the first kPairBits bits of a block, runs of three the rest: a
// token of three units or more is held by its runs of three, and those are
// far rarer than pairs, so giving them the larger share keeps a block's bits
// sparse where it matters. (With half each, a block of ordinary names had
// half its run bits set, and a query of two common words let one block in
// thirty through.)
constexpr std::uint32_t kSketchBits = 512;
constexpr unsigned kPairBitsLog2 = 7;
constexpr std::uint32_t kPairBits = 1u << kPairBitsLog2;
constexpr std::uint32_t kRegionEntries = 1u << 16;
constexpr std::uint32_t kRegionWords = (1u << 18) / 64;
constexpr std::uint32_t kRegionBlocks = kRegionEntries / kSketchEntries;

// Words of one sketch slice of a region of `entries` entries (one bit per
// block), the words the whole sliced sketch needs for `count` entries, and
// where the slice of `bit` of region `region` starts in nameSketch.
inline std::size_t sketchSliceWords(std::size_t entries) {
    return ((entries + kSketchEntries - 1) / kSketchEntries + 63) / 64;
}
inline std::size_t sketchWordsFor(std::size_t count) {
    const std::size_t full = count / kRegionEntries;
    return (full * sketchSliceWords(kRegionEntries) + sketchSliceWords(count % kRegionEntries)) * kSketchBits;
}
inline std::size_t sketchSlice(std::size_t count, std::uint32_t region, unsigned bit) {
    const std::size_t regionEntries = std::min<std::size_t>(kRegionEntries, count - std::size_t{region} * kRegionEntries);
    const std::size_t words = sketchSliceWords(regionEntries);
    return std::size_t{region} * sketchSliceWords(kRegionEntries) * kSketchBits + bit * words;
}

// The sketch bit (below kPairBits) of two adjacent lower-cased units.
inline unsigned nameBigramBit(char16_t a, char16_t b) {
    return static_cast<unsigned>(((std::uint64_t(a) << 16 | b) * 0x9E3779B97F4A7C15ull) >> (64 - kPairBitsLog2));
}

// The region bit (below kRegionWords * 64) of three adjacent lower-cased units.
inline std::uint32_t nameTrigramBit(char16_t a, char16_t b, char16_t c) {
    return static_cast<std::uint32_t>(((std::uint64_t(a) << 32 | std::uint64_t(b) << 16 | c) * 0x9E3779B97F4A7C15ull) >> 46);
}

// The block sketch bit (kPairBits to kSketchBits - 1) of a run of three with
// that region bit.
inline unsigned blockTrigramBit(std::uint32_t regionBit) {
    return kPairBits + static_cast<unsigned>((std::uint64_t{regionBit} * (kSketchBits - kPairBits)) >> 18);
}

// Names are appended to the pool in entry order, and nothing else is, so
// nameOffset never decreases along `entries` and each name ends where the
// next begins; the search and every name's length rely on that.
// Returns false (and adds nothing) when the pool or the entry count would
// outgrow their 32-bit offsets, the name kMaxNameUnits, or a record number
// (of the entry or its parent) 32 bits. Only entries flagged kEntryDirectory
// or kEntryRoot can be found as a parent.
bool appendIndexEntry(DriveIndex& index, std::uint64_t frn, std::uint64_t parent, std::uint8_t flags,
                      std::u16string_view name);

// Turns parents into entries (dropping byFrn), builds the name sketch,
// releases spare capacity and stamps builtAt.
void finalizeDriveIndex(DriveIndex& index, std::int64_t now);

constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

// Full path of one entry of a finished index: the drive text, then "\" and
// each name from the topmost folder reached down to the entry (at most 64
// names).
std::u16string indexEntryPath(const DriveIndex& index, std::uint32_t entry);
// The same path into `path`, reusing its room and `chain`'s (a reply writes
// a thousand of them).
void writeIndexEntryPath(const DriveIndex& index, std::uint32_t entry, std::u16string& path,
                         std::vector<std::uint32_t>& chain);

// Reads ahead the entries and names of these entries' folders and of every
// folder above them, one level of all of them at a time: the paths of a whole
// answer then cost a few rounds of memory waits instead of several per path.
void readAheadFolders(const DriveIndex& index, const std::vector<std::uint32_t>& entries);

// An entry's name, where it ends in the pool (the next entry's start; the
// pool's end for the last entry), its length and its kEntry* flags. `entry`
// is below index.entries.size().
inline std::uint32_t entryNameEnd(const DriveIndex& index, std::uint32_t entry) {
    return entry + 1 < index.entries.size() ? index.entries[entry + 1].nameOffset
                                            : static_cast<std::uint32_t>(index.names.size());
}
inline std::uint32_t entryNameLength(const DriveIndex& index, std::uint32_t entry) {
    return entryNameEnd(index, entry) - index.entries[entry].nameOffset;
}
inline std::u16string_view entryName(const DriveIndex& index, std::uint32_t entry) {
    const std::uint32_t begin = index.entries[entry].nameOffset;
    return {index.names.data() + begin, std::size_t{entryNameEnd(index, entry) - begin}};
}
inline std::uint8_t entryFlags(const DriveIndex& index, std::uint32_t entry) {
    return static_cast<std::uint8_t>(index.flagBits[entry / 32] >> (entry % 32 * 2) & 3);
}

// The page's drive argument to "C:" form from its first character, or empty
// text when that character is not a letter.
std::u16string normalizeDriveArg(std::string_view arg);

// ---- The change-journal enumeration ------------------------------------------

constexpr std::size_t kUsnBufferBytes = 1 << 20;
constexpr std::size_t kUsnMaxNameUnits = 1023;

// Adds the records of one returned batch (bytes 0-7: the next start reference;
// USN_RECORD_V2 records from byte 8). `returned` is clamped to `size`. A record
// is used only when it lies inside the returned bytes and its name inside the
// record; a zero or overrunning length ends the batch. Returns the number of
// entries added; `nextStart` receives the first 8 bytes (when returned >= 8).
std::size_t parseUsnBatch(DriveIndex& index, const unsigned char* data, std::size_t size,
                          std::size_t returned, std::uint64_t& nextStart);

// One enumeration call: start reference in, bytes out. False when the call
// fails (the end of the table is reported that way).
using UsnFetch = std::function<bool(std::uint64_t start, unsigned char* buffer, std::size_t size,
                                    std::size_t& returned)>;

// Reads batches until a call fails or returns 8 bytes or fewer. False with
// error "empty" when no named record was found. `expectedRecords`, the
// volume's record count when known (0 otherwise), sizes the containers.
bool enumUsnRecords(DriveIndex& index, const UsnFetch& fetch, std::string& error, std::size_t expectedRecords = 0);
constexpr std::size_t kMaxExpectedRecords = std::size_t{1} << 27;

// ---- The folder walk ----------------------------------------------------------

constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;
constexpr int kWalkMaxDepth = 24;

// Lists one folder: calls onItem for each item met (".." and "." included, as
// the platform gives them); returns false when the folder cannot be opened.
using FolderItem = std::function<void(std::u16string_view name, std::uint32_t attributes)>;
using FolderLister = std::function<bool(const std::u16string& folder, const FolderItem& onItem)>;

void walkDirectoryIndex(DriveIndex& index, const std::u16string& folder, std::uint64_t parentId,
                        std::uint64_t& counter, int depth, const FolderLister& list);

// ---- One drive's build ---------------------------------------------------------

struct VolumeAccess {
    // The file-system name of a root such as "C:\"; false when unreadable.
    std::function<bool(const std::u16string& root, std::u16string& fsName)> fileSystemName;
    // The change-journal enumeration; error "access_denied", "open_failed" or "empty".
    std::function<bool(DriveIndex& index, const std::u16string& drive, std::string& error)> enumNtfs;
    FolderLister listFolder;
};

bool buildDriveIndex(const std::u16string& drive, DriveIndex& index, std::string& error,
                     const VolumeAccess& volume, std::int64_t now);

// ---- The process-wide indexes ----------------------------------------------------

// Ordered by drive text, so "all drives" results come out in letter order.
using DriveIndexMap = std::map<std::u16string, DriveIndex>;
Guarded<DriveIndexMap>& driveIndexes();

// ---- The platform ---------------------------------------------------------------

// What the index builds and the search commands need from the platform; tests
// replace it.
struct FileStat {
    std::uint64_t bytes = 0;
    std::uint64_t lastWrite = 0;  // 100-ns units since 1601
};
struct SearchPlatform {
    std::function<std::vector<std::u16string>()> fixedDrives;  // "C:" ..., letter order
    std::function<bool(const std::u16string& drive, DriveIndex& index, std::string& error)> buildDrive;
    std::function<bool(const std::u16string& path, FileStat& stat)> fileStat;
    std::function<std::int64_t()> steadyMs;
    unsigned threads = 0;  // 0: as many as the processor has, at most 8
    // Called as each part of a search starts, on its thread (tests).
    std::function<void(std::size_t part)> partStarted;
};
SearchPlatform platformSearch();  // the real one (Windows) or the host's

}  // namespace tamsel
