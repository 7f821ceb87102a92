/*
 * Windows side of the file seam: resolves final names from open handles, reads a file only after
 * checking where its handle really leads, and saves through a flushed temporary file renamed over
 * the target, with retries while others hold it.
 */
#include <windows.h>

#include <atomic>

#include "base/file_io.h"
#include "base/file_io_win.h"
#include "base/handles_win.h"

namespace tamsel {

std::optional<std::wstring> finalPathOfHandle(HANDLE handle) {
    std::wstring buffer(512, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the length it needs including the terminator,
    // so one retry with n + 1 suffices unless the name grew meanwhile.
    if (n >= buffer.size()) {
        buffer.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    // The long-path prefix is dropped so results compare with ordinary paths: \\?\UNC\srv\s
    // becomes \\srv\s and \\?\C:\x becomes C:\x; other forms stay as the system gave them.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.rfind(L"\\\\?\\", 0) == 0 && buffer.size() >= 6 && buffer[5] == L':') return buffer.substr(4);
    return buffer;
}

std::optional<std::filesystem::path> finalPathOf(const std::filesystem::path& path) {
    // Attribute access with backup semantics opens folders as well as files, and full sharing
    // leaves others' use of the file undisturbed.
    UniqueHandle h(CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    std::optional<std::wstring> name = finalPathOfHandle(h.get());
    if (!name) return std::nullopt;
    return std::filesystem::path(*name);
}

bool readFileInside(const std::filesystem::path& finalFolder, const std::filesystem::path& path, std::string& bytes) {
    UniqueHandle owned(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!owned) return false;
    HANDLE h = owned.get();
    // The size and kind alone (GetFileInformationByHandle also asks the
    // volume for its serial number: a mount manager round trip under Wine).
    FILE_STANDARD_INFO info{};
    // Folders are refused and the size is capped at 0x7fffffff so each ReadFile length fits a
    // DWORD.
    bool ok = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && !info.Directory &&
              info.EndOfFile.QuadPart >= 0 && info.EndOfFile.QuadPart <= 0x7fffffff;
    std::optional<std::wstring> name = ok ? finalPathOfHandle(h) : std::nullopt;
    ok = name && isStrictlyInside(finalFolder, std::filesystem::path(*name));
    std::string data;
    if (ok) {
        data.resize(static_cast<std::size_t>(info.EndOfFile.QuadPart));
        DWORD total = 0;
        while (ok && total < data.size()) {
            DWORD got = 0;
            // A read of zero bytes before the expected size (the file shrank) fails the call
            // instead of looping forever.
            ok = ReadFile(h, data.data() + total, static_cast<DWORD>(data.size() - total), &got, nullptr) && got > 0;
            total += got;
        }
    }
    if (ok) bytes = std::move(data);
    return ok;
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    // The whole content goes to one WriteFile, whose length is a DWORD.
    if (path.empty() || bytes.size() > 0x7fffffffu) return false;
    std::wstring target = path.wstring();
    // A name of this writer's own: two writers (threads, or a second
    // instance) never truncate or rename each other's half-written file.
    static std::atomic<unsigned> counter{0};
    std::wstring tmp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(counter++) + L".tmp";
    UniqueHandle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    DWORD written = 0;
    bool ok = WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    ok = ok && FlushFileBuffers(h.get());
    // The close's own result counts: a failed close can mean the bytes never reached the file.
    ok = h.close() && ok;
    // A reader holding the old file open makes the replace fail for a moment;
    // wait that out (briefly) rather than report a lost save.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        DWORD error = GetLastError();
        // Only the transient sharing, access and lock errors are retried: 101 tries with 10 ms
        // between them, about one second in all, before the save is reported lost.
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
