#pragma once
// Windows test helpers: running one disabled case of a test program as a
// child, and a file put in place (in the system folder) for a scope.
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/command_runner_win.h"

namespace tamsel::test {

inline std::wstring thisExecutable() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// The child's standard output and error (UTF-8) after it ran the one case.
inline std::string runChildCase(const std::wstring& exe, const std::wstring& testCase,
                                std::uint32_t timeoutMs = 120000) {
    return runCommandCaptureUtf8(L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + testCase,
                                 timeoutMs);
}

// The text after "<tag> " on the first output line that starts with it.
inline std::string taggedLine(const std::string& output, const std::string& tag) {
    std::size_t at = output.find(tag + " ");
    if (at == std::string::npos) return {};
    std::size_t end = output.find_first_of("\r\n", at);
    return output.substr(at + tag.size() + 1, end == std::string::npos ? std::string::npos : end - at - tag.size() - 1);
}

// A file copied into place for the scope, removed afterwards; refuses to
// replace a file that is already there.
class ScopedFile {
public:
    ScopedFile(const std::filesystem::path& from, const std::filesystem::path& to) : to_(to) {
        std::error_code ec;
        placed_ = !std::filesystem::exists(to, ec) &&
                  std::filesystem::copy_file(from, to, ec) && !ec;
    }
    ~ScopedFile() {
        std::error_code ec;
        if (placed_) std::filesystem::remove(to_, ec);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    bool placed() const { return placed_; }

private:
    std::filesystem::path to_;
    bool placed_ = false;
};

inline bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace tamsel::test
