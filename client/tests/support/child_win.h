#pragma once
// Windows test helpers: running one disabled case of a test program as a
// child, a window of a test's own, and a file put in place (in the system
// folder) for a scope.
#include <windows.h>

#include <filesystem>
#include <optional>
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

// One disabled case of a test program started as a child that keeps running
// (a program with a window to find and close); ended at the scope's end if
// it has not ended by then.
class RunningChildCase {
public:
    RunningChildCase(const std::wstring& exe, const std::wstring& testCase) {
        std::wstring line = L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + testCase;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != FALSE;
    }
    ~RunningChildCase() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 3);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    RunningChildCase(const RunningChildCase&) = delete;
    RunningChildCase& operator=(const RunningChildCase&) = delete;
    bool started() const { return started_; }
    // Its visible top-level window of class `className` once it shows, this
    // thread's messages handled meanwhile; nullptr when none showed within
    // `limitMs` (a bound for a hang, not a timing).
    HWND shownWindow(const wchar_t* className, DWORD limitMs = 15000) const {
        const ULONGLONG until = GetTickCount64() + limitMs;
        for (;;) {
            HWND w = FindWindowW(className, nullptr);
            if (w && IsWindowVisible(w)) return w;
            if (GetTickCount64() >= until) return nullptr;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
    }
    // Its exit code once it has ended within `limitMs`; nothing when it runs on.
    std::optional<DWORD> exitCodeWithin(DWORD limitMs) const {
        if (WaitForSingleObject(pi_.hProcess, limitMs) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// A visible top-level window of a class of this program's own, drawn by
// `proc`; nullptr when it could not be made.
inline HWND showTestWindow(WNDPROC proc, const wchar_t* className, const wchar_t* title, RECT at) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, at.left, at.top,
                           at.right - at.left, at.bottom - at.top, nullptr, nullptr, wc.hInstance, nullptr);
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
