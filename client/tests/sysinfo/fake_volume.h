#pragma once
// Synthetic volumes for the index tests: change-journal batches built byte by
// byte, and folder trees served by an in-memory lister.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sysinfo/file_index.h"

namespace tamsel::test {

// One batch as the enumeration returns it: 8 bytes of next start reference,
// then USN_RECORD_V2 records.
struct UsnBatch {
    std::vector<unsigned char> bytes;

    explicit UsnBatch(std::uint64_t nextStart = 0) { put(nextStart); }

    template <typename T>
    void put(T value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    template <typename T>
    void patch(std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }

    // Appends a record and returns its start. Lengths may be overridden to
    // make broken records.
    std::size_t record(std::uint64_t frn, std::uint64_t parent, std::uint32_t attributes, const std::u16string& name) {
        const std::size_t start = bytes.size();
        const std::size_t nameBytes = name.size() * 2;
        const auto length = static_cast<std::uint32_t>((60 + nameBytes + 7) / 8 * 8);
        put<std::uint32_t>(length);
        put<std::uint16_t>(2);
        put<std::uint16_t>(0);
        put<std::uint64_t>(frn);
        put<std::uint64_t>(parent);
        put<std::int64_t>(0);  // Usn
        put<std::int64_t>(0);  // TimeStamp
        put<std::uint32_t>(0);  // Reason
        put<std::uint32_t>(0);  // SourceInfo
        put<std::uint32_t>(0);  // SecurityId
        put<std::uint32_t>(attributes);
        put<std::uint16_t>(static_cast<std::uint16_t>(nameBytes));
        put<std::uint16_t>(60);
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        bytes.insert(bytes.end(), p, p + nameBytes);
        bytes.resize(start + length, 0);
        return start;
    }
};

// Folder path ("F:", "F:\a", ...) to its items, in listing order.
struct FakeTree {
    std::map<std::u16string, std::vector<std::pair<std::u16string, std::uint32_t>>> folders;
    std::vector<std::u16string> listed;

    void add(const std::u16string& folder, const std::u16string& name, bool dir = false, std::uint32_t extra = 0) {
        folders[folder].push_back({name, (dir ? kAttributeDirectory : 0u) | extra});
    }

    FolderLister lister() {
        return [this](const std::u16string& folder, const FolderItem& onItem) {
            listed.push_back(folder);
            auto it = folders.find(folder);
            if (it == folders.end()) return false;
            for (const auto& [name, attributes] : it->second) onItem(name, attributes);
            return true;
        };
    }
};

}  // namespace tamsel::test
