#include <windows.h>

#include <vector>

#include "base/handles_win.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "maintenance/walk_win.h"

namespace tamsel {

namespace {

bool enumerate(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileExW(joinPath(folder, pattern).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return false;
    do {
        DirEntry e;
        e.name = data.cFileName;
        e.attributes = data.dwFileAttributes;
        e.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        e.lastWrite = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
        if (!onEntry(e)) break;
    } while (FindNextFileW(find.get(), &data));
    return true;
}

}  // namespace

// Lists the folder through the handle that was checked, so what is listed is
// exactly the folder that was found not to be a link (and one open per folder
// instead of two).
bool listOpenFolder(void* dir, const EntryVisitor& onEntry) {
    // One buffer per level: the visitor recurses into subfolders while this
    // listing is still being read. Each call is a round trip under Wine: 64
    // KiB takes most folders whole in one.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
    bool any = false;
    while (GetFileInformationByHandleEx(dir, cls, buffer.data(), bytes)) {
        cls = FileFullDirectoryInfo;
        any = true;
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            DirEntry e;
            e.name = std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t));
            e.attributes = info->FileAttributes;
            e.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
            e.lastWrite = static_cast<std::uint64_t>(info->LastWriteTime.QuadPart);
            if (!onEntry(e)) return true;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    return any || GetLastError() == ERROR_NO_MORE_FILES;
}

bool listRealFolderHeld(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry,
                        FolderHold& hold) {
    // Every walk lists folder by folder through here: once the program is
    // quitting, each next folder reads as unlistable and the walk unwinds.
    if (folder.empty() || shutdownRequested()) return false;
    HANDLE dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    // Without FILE_SHARE_DELETE the folder cannot be renamed away and
    // replaced by a link while the handle is open: it stays open during the
    // listing, and for as long as the caller keeps the hold.
    hold = FolderHold(dir, [](void* h) { UniqueHandle owned(h); });
    // The basic information only: GetFileInformationByHandle also asks for
    // the volume's serial number, a round trip per folder that the check does
    // not need.
    FILE_BASIC_INFO info{};
    const bool real = GetFileInformationByHandleEx(dir, FileBasicInfo, &info, sizeof(info)) &&
                      (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!real) {
        hold.reset();
        return false;
    }
    return pattern == L"*" ? listOpenFolder(dir, onEntry) : enumerate(folder, pattern, onEntry);
}

bool listRealFolder(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
    FolderHold hold;
    return listRealFolderHeld(folder, pattern, onEntry, hold);
}

bool listAnyFolder(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
    return !folder.empty() && enumerate(folder, pattern, onEntry);
}

const ListFolder& realFolderLister() {
    static const ListFolder lister = listRealFolder;
    return lister;
}

std::optional<bool> pathIsFolder(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t pathSizeBytes(const std::wstring& path, bool folder) {
    if (folder) return treeSizeBytes(path, realFolderLister());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

const ListAndHold& realFolderHoldingLister() {
    static const ListAndHold lister = listRealFolderHeld;
    return lister;
}

std::uint64_t fileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace tamsel
