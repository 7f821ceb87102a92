/*
 * Writes a file through a sibling ".tmp" that is flushed and then renamed over the target, so the
 * target holds either its old bytes or the new ones whole. moveAside renames a file to ".bad",
 * replacing an earlier one.
 */
#include <windows.h>

#include "app/file_io.h"

namespace tamsel {

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    // WriteFile takes a DWORD count, so larger inputs are refused before any file is touched.
    if (path.empty() || bytes.size() > 0x7fffffffu) return false;
    std::wstring target = path.wstring();
    std::wstring tmp = target + L".tmp";
    // No sharing: a second writer (another instance) fails here instead of
    // interleaving its bytes with ours.
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    // The bytes reach the disk before the rename makes them the target's.
    ok = ok && FlushFileBuffers(h);
    // Close runs even after a failed write, since it is evaluated first.
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(tmp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // The target is untouched on any failure, and no ".tmp" stays behind.
    if (!ok) DeleteFileW(tmp.c_str());
    return ok;
}

bool moveAside(const std::filesystem::path& path) {
    std::wstring from = path.wstring();
    std::wstring to = from + L".bad";
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace tamsel
