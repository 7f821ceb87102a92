#pragma once
// What a delete the user confirms takes: each item is read again when the
// confirmation opens (still there, its size now, a folder's size and file
// count), and the reading leaves a stamp. The delete takes an item only while
// a fresh reading still gives the stamp the confirmation showed; anything
// that changed or went in between is left as it is and named in the reply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "maintenance/walk.h"

namespace tamsel {

// FNV-1a, 64 bits, over the pieces fed to it; text() is 16 hex digits.
struct ContentsHash {
    std::uint64_t h = 1469598103934665603ull;
    void add(std::string_view text);
    void add(std::uint64_t n);
    std::string text() const;
};

// An entry's own facts, as the system reads them from the entry itself.
struct EntryFacts {
    bool dir = false;
    std::uint64_t bytes = 0;      // a file's size
    std::uint64_t lastWrite = 0;  // FILETIME ticks
    std::uint64_t fileId = 0;     // the file system's number for it
};

struct ItemLook {
    bool exists = false;
    bool dir = false;
    std::uint64_t bytes = 0;  // a folder's: the whole tree's
    std::uint64_t files = 0;  // a folder's files, the whole tree
    std::string stamp;        // empty when it is not there
};

// A file: its size, last write and id make the stamp, so one grown, rewritten
// or replaced by another of that name reads as changed.
ItemLook lookAtFile(const EntryFacts& own);
// A folder: its own facts and every entry of its tree (relative name, size,
// last write; links as themselves, never followed), in name order.
ItemLook lookAtFolder(const std::wstring& folder, const EntryFacts& own, const ListFolder& list);

// 16 lower-case hex digits, as ContentsHash writes them.
bool isItemStamp(std::string_view text);

// One line of a confirmed delete: "path", or "path" TAB "stamp" (a file name
// holds no tab). A line that has a tab is stamped, whatever follows it.
struct ListedItem {
    std::wstring path;
    std::string stamp;
    bool stamped = false;
};
// The non-empty lines, trailing blanks and carriage returns cut.
std::vector<ListedItem> parseListedItems(std::wstring_view text);

// {"path","exists":true,"dir","bytes","files","stamp"} or {"path","exists":false}.
nlohmann::ordered_json itemLookJson(const std::string& path, const ItemLook& look);

// The most lines one "deleteLook" reads; the rest are left out of its reply.
constexpr std::size_t kMaxLookedItems = 1000;

// Page command: the lines' items read now, one reply row a line, in order;
// a path that is no drive path reads as not there.
std::string deleteLook(const std::string& lines);

}  // namespace tamsel
