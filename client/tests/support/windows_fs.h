#pragma once
// Windows test helpers for links and the environment (Windows tests only).
#include <windows.h>

#include <filesystem>
#include <string>

namespace tamsel::test {

// As the folder's listing reports it (Wine's GetFileAttributesW follows links).
inline bool isReparse(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path.wstring().c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Linux path of a Windows path under Wine ("" elsewhere).
inline std::string unixPathOf(const std::filesystem::path& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return "";
    char* unix = fn(path.wstring().c_str());
    if (!unix) return "";
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// A directory link at `link` to `target`: a symbolic link when the system
// makes one, else (Wine, whose CreateSymbolicLinkW makes nothing) a Linux
// symbolic link, which Wine lists as a reparse point. Empty text when it
// worked, else why not.
inline std::string makeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (isReparse(link)) return "";
    std::string unixLink = unixPathOf(link), unixTarget = unixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return "this system makes no directory link";
    std::wstring command = L"ln -sfn \"" + std::filesystem::path(unixTarget).wstring() + L"\" \"" +
                           std::filesystem::path(unixLink).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(L"\\\\?\\unix\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // Wine hands a Linux program over and may report it ended before it ran.
        for (int i = 0; i < 1200 && !isReparse(link); ++i) Sleep(50);
    }
    return isReparse(link) ? "" : "neither CreateSymbolicLinkW nor /bin/ln made a directory link";
}

// Removes a link made by makeDirectoryLink before its folder is removed (the
// library's recursive removal loops on Wine's Linux links).
struct LinkRemover {
    std::filesystem::path link;
    ~LinkRemover() {
        if (!RemoveDirectoryW(link.wstring().c_str())) DeleteFileW(link.wstring().c_str());
    }
};

// Sets an environment variable (or removes it, with nullptr) for the scope's
// length.
struct EnvOverride {
    std::wstring name;
    std::wstring old;
    bool had;
    EnvOverride(const wchar_t* n, const wchar_t* value) : name(n) {
        std::wstring buffer(32767, L'\0');
        DWORD got = GetEnvironmentVariableW(n, buffer.data(), static_cast<DWORD>(buffer.size()));
        had = got > 0 && got < buffer.size();
        if (had) old.assign(buffer.data(), got);
        SetEnvironmentVariableW(n, value);
    }
    EnvOverride(const wchar_t* n, const std::wstring& value) : EnvOverride(n, value.c_str()) {}
    ~EnvOverride() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
};

}  // namespace tamsel::test
