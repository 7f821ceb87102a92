/*
 * Builds and reads the stamps behind a confirmed delete. A file's stamp hashes its own facts. A
 * folder's stamp also hashes its whole tree, listed through the given lister in name order, and
 * sums the tree's file sizes and count as it goes. parseListedItems splits a confirmation's text
 * into path and stamp lines. itemLookJson shapes one reply row.
 */
#include "maintenance/delete_look.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace tamsel {

// Each piece ends with the byte 0xff, so the pieces "ab","c" and "a","bc" hash differently even
// though their bytes run together the same.
void ContentsHash::add(std::string_view text) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= 0xff;  // a separator no text holds
    h *= 1099511628211ull;
}

// A number is hashed as its decimal text, so 12 feeds "12" and then the separator.
void ContentsHash::add(std::uint64_t n) { add(std::to_string(n)); }

std::string ContentsHash::text() const {
    // 16 hex digits plus the terminating zero.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

namespace {

// The kind, size, last write and file id all feed the stamp, so an entry replaced by another of
// the same name, with a new id, reads as changed.
void addOwn(ContentsHash& hash, const EntryFacts& own) {
    hash.add(own.dir ? "dir" : "file");
    hash.add(own.bytes);
    hash.add(own.lastWrite);
    hash.add(own.fileId);
}

struct TreeEntry {
    std::wstring name;
    std::uint32_t attributes;
    std::uint64_t size;
    std::uint64_t lastWrite;
};

// Names are relative to the top folder and begin with a backslash: a file "a.txt" inside "sub" is
// hashed as "\sub\a.txt". Only files add to look.bytes and look.files; a folder adds its entries,
// not a size of its own.
void addTree(const std::wstring& folder, const std::string& relative, const ListFolder& list, ContentsHash& hash,
             ItemLook& look) {
    std::vector<TreeEntry> entries;
    bool listed = list(folder, L"*", [&](const DirEntry& e) {
        if (!e.isDotOrDotDot()) entries.push_back({std::wstring(e.name), e.attributes, e.size, e.lastWrite});
        return true;
    });
    // A folder that could no longer be read (gone, or swapped for a link)
    // reads differently from an empty one.
    hash.add(listed ? "listed" : "unread");
    // The sort is by code unit, so the stamp does not depend on the order the lister returns
    // entries.
    std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    for (const TreeEntry& e : entries) {
        const std::string name = relative + "\\" + wideTextToUtf8(e.name);
        const bool reparse = (e.attributes & kAttrReparsePoint) != 0;
        const bool dir = (e.attributes & kAttrDirectory) != 0;
        hash.add(name);
        hash.add(reparse ? "link" : dir ? "dir" : "file");
        hash.add(e.lastWrite);
        // A link is hashed by name, kind and last write only and never descended, so a target's
        // tree never enters the stamp.
        if (reparse) continue;
        if (dir) {
            addTree(joinPath(folder, e.name), name, list, hash, look);
        } else {
            hash.add(e.size);
            look.bytes += e.size;
            ++look.files;
        }
    }
}

}  // namespace

ItemLook lookAtFile(const EntryFacts& own) {
    ItemLook look;
    look.exists = true;
    // A file's look leaves files at 0.
    look.bytes = own.bytes;
    ContentsHash hash;
    addOwn(hash, own);
    look.stamp = hash.text();
    return look;
}

ItemLook lookAtFolder(const std::wstring& folder, const EntryFacts& own, const ListFolder& list) {
    ItemLook look;
    look.exists = true;
    look.dir = true;
    ContentsHash hash;
    addOwn(hash, own);
    addTree(folder, "", list, hash, look);
    look.stamp = hash.text();
    return look;
}

bool isItemStamp(std::string_view text) {
    // Upper-case hex is refused, since text() writes lower case only.
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<ListedItem> parseListedItems(std::wstring_view text) {
    std::vector<ListedItem> out;
    for (std::size_t start = 0; start < text.size();) {
        // With no newline left, find gives npos, and min turns it into the text's end for the last
        // line.
        std::size_t end = std::min(text.find(L'\n', start), text.size());
        std::wstring_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        ListedItem item;
        // The last tab splits the line. For example "C:\a.txt<TAB>00ff…\r" has its carriage return
        // cut first, then gives path "C:\a.txt" and stamp "00ff…". A line that is only "<TAB>x"
        // leaves an empty path and is dropped.
        std::size_t tab = line.rfind(L'\t');
        if (tab == std::wstring_view::npos) {
            item.path = std::wstring(line);
        } else {
            item.stamped = true;
            item.path = std::wstring(line.substr(0, tab));
            item.stamp = wideTextToUtf8(line.substr(tab + 1));
        }
        if (!item.path.empty()) out.push_back(std::move(item));
    }
    return out;
}

nlohmann::ordered_json itemLookJson(const std::string& path, const ItemLook& look) {
    // A missing item carries no dir, bytes, files or stamp keys.
    if (!look.exists) return {{"path", path}, {"exists", false}};
    return {{"path", path},   {"exists", true},         {"dir", look.dir},
            {"bytes", look.bytes}, {"files", look.files}, {"stamp", look.stamp}};
}

}  // namespace tamsel
