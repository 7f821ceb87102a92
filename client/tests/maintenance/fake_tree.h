#pragma once
// An in-memory folder tree behind the ListFolder seam, listing "." and ".."
// first as the system does for every folder but a drive root.
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "maintenance/walk.h"

namespace tamsel::test {

struct FakeEntry {
    std::wstring name;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
};

struct FakeTree {
    std::map<std::wstring, std::vector<FakeEntry>> folders;
    int listings = 0;

    void addFile(const std::wstring& folder, const std::wstring& name, std::uint64_t size, std::uint64_t lastWrite = 0,
                 std::uint32_t attributes = 0) {
        folders[folder].push_back({name, attributes, size, lastWrite});
    }
    // Adds the folder under its parent and makes it listable.
    void addFolder(const std::wstring& parent, const std::wstring& name, std::uint32_t extra = 0) {
        folders[parent].push_back({name, kAttrDirectory | extra, 0, 0});
        if (!(extra & kAttrReparsePoint)) folders[joinPath(parent, name)];
    }

    ListFolder lister() {
        return [this](const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
            auto it = folders.find(folder);
            if (it == folders.end()) return false;
            ++listings;
            std::vector<FakeEntry> all{{L".", kAttrDirectory}, {L"..", kAttrDirectory}};
            all.insert(all.end(), it->second.begin(), it->second.end());
            for (const auto& f : all) {
                if (pattern != L"*" && f.name != L"." && f.name != L"..") continue;
                DirEntry e{f.name, f.attributes, f.size, f.lastWrite};
                if (!onEntry(e)) break;
            }
            return true;
        };
    }
};

}  // namespace tamsel::test
