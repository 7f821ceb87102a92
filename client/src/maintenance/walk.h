#pragma once
// Folder walks over an injected listing, so that budgets and skipping rules are
// the same on Windows and in the host tests. Paths are wide strings; the
// Windows listing (walk_win.cpp) never enters a folder that is, or has become,
// a reparse point.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tamsel {

constexpr std::uint32_t kAttrReadOnly = 0x1;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrReparsePoint = 0x400;

// 100 ns ticks, the unit of a FILETIME.
constexpr std::uint64_t kTicksPerDay = 864000000000ull;

struct DirEntry {
    std::wstring_view name;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;  // FILETIME ticks
    bool isDir() const { return (attributes & kAttrDirectory) != 0; }
    bool isReparse() const { return (attributes & kAttrReparsePoint) != 0; }
    bool isDotOrDotDot() const { return name == L"." || name == L".."; }
};

// Calls onEntry for every entry of folder that matches pattern, in the order
// the system returns them ("." and ".." included when it returns them);
// onEntry returns false to stop. False when the folder could not be listed.
using EntryVisitor = std::function<bool(const DirEntry&)>;
using ListFolder =
    std::function<bool(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry)>;

// What keeps a listed folder as it was checked (on Windows its handle, open
// without letting the folder be renamed or deleted) for as long as it is
// held; empty when nothing does.
using FolderHold = std::shared_ptr<void>;
// A listing that also hands over the folder's hold, so that a walk listing
// ahead can keep each folder in place until it has left it.
using ListAndHold = std::function<bool(const std::wstring& folder, std::wstring_view pattern,
                                       const EntryVisitor& onEntry, FolderHold& hold)>;

// The whole tree's size; reparse points are neither counted nor followed.
std::uint64_t treeSizeBytes(const std::wstring& folder, const ListFolder& list);

// The budgeted size walk of the deep scan: every listed entry ("." and ".."
// too) takes one from budget, and a folder stops being listed when the budget
// drops below 1. files counts the files that were added.
std::uint64_t budgetedTreeSize(const std::wstring& folder, std::uint64_t& files, std::int64_t& budget,
                               const ListFolder& list);

}  // namespace tamsel
