#include <windows.h>

#include <atomic>

#include "base/file_io.h"

namespace tamsel {

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || bytes.size() > 0x7fffffffu) return false;
    std::wstring target = path.wstring();
    // A name of this writer's own: two writers (threads, or a second
    // instance) never truncate or rename each other's half-written file.
    static std::atomic<unsigned> counter{0};
    std::wstring tmp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(counter++) + L".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    ok = ok && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    // A reader holding the old file open makes the replace fail for a moment;
    // wait that out (briefly) rather than report a lost save.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        DWORD error = GetLastError();
        if (attempt >= 100 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
                               error != ERROR_LOCK_VIOLATION)) {
            ok = false;
            break;
        }
        Sleep(10);
    }
    if (!ok) DeleteFileW(tmp.c_str());
    return ok;
}

bool moveAside(const std::filesystem::path& path) {
    std::wstring from = path.wstring();
    std::wstring to = from + L".bad";
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace tamsel
