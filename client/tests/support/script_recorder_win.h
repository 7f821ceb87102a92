/*
 * Swaps a program under the system folder for the recorder, one process at a time, and restores it
 * when the scope ends. The constructor takes a mutex named the same in every process, waits for
 * it, clears the two exchange files beside the target, renames any existing program to ".kept" and
 * copies the recorder in. The destructor undoes these steps in reverse order and then releases the
 * lock. Between the two, tests call setExitCode() to write exit_code.txt and call scripts() or
 * clear() on recorded.txt, both in the target's folder.
 */
#pragma once
// Plants script_recorder.exe (built beside the test programs) in the place of a
// program of the system folder for the length of a scope, under a lock that
// every test program of the prefix takes, and puts the original back after.
#include <windows.h>

#include <string>
#include <vector>

#include "base/command_runner_win.h"

namespace tamsel::test {

class ScopedScriptRecorder {
public:
    // relative: below the system folder ("WindowsPowerShell\\v1.0\\powershell.exe").
    // With planted false, nothing at all stands at that place meanwhile.
    explicit ScopedScriptRecorder(const std::wstring& relative, bool planted = true) {
        // The mutex is created without an owner, so the wait below is what takes it. Every process
        // using this name shares the same mutex.
        lock_ = CreateMutexW(nullptr, FALSE, L"TamselTestScriptRecorder");
        if (!lock_) {
            why_ = "no lock";
            return;
        }
        // The wait gives up after 600000 ms, which is ten minutes. WAIT_ABANDONED means the last
        // holder exited without releasing the mutex, and ownership still passes to this thread.
        DWORD waited = WaitForSingleObject(lock_, 600000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            why_ = "the lock stayed taken";
            return;
        }
        // This flag is set only once the mutex is owned, so the destructor never releases a mutex
        // it does not hold.
        locked_ = true;
        target_ = systemProgramPath(relative);
        if (target_.empty()) {
            why_ = "no system folder";
            return;
        }
        // The folder is the target without its last component, for example
        // "...\WindowsPowerShell\v1.0".
        folder_ = target_.substr(0, target_.find_last_of(L'\\'));
        CreateDirectoryW(folder_.c_str(), nullptr);
        DeleteFileW(file(L"recorded.txt").c_str());
        DeleteFileW(file(L"exit_code.txt").c_str());
        // If no program stands at the target, the move fails and kept_ stays false. The destructor
        // then deletes the target and restores nothing.
        kept_ = MoveFileExW(target_.c_str(), (target_ + L".kept").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        if (planted && !CopyFileW((ownFolder() + L"\\script_recorder.exe").c_str(), target_.c_str(), FALSE)) {
            why_ = "script_recorder.exe could not be copied";
            return;
        }
        ready_ = true;
    }
    ~ScopedScriptRecorder() {
        // An empty target means the constructor stopped before touching any file.
        if (!target_.empty()) {
            DeleteFileW(target_.c_str());
            if (kept_) MoveFileExW((target_ + L".kept").c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING);
            DeleteFileW(file(L"recorded.txt").c_str());
            DeleteFileW(file(L"exit_code.txt").c_str());
        }
        if (locked_) ReleaseMutex(lock_);
        if (lock_) CloseHandle(lock_);
    }
    ScopedScriptRecorder(const ScopedScriptRecorder&) = delete;
    ScopedScriptRecorder& operator=(const ScopedScriptRecorder&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    void setExitCode(int code) const { writeBytes(file(L"exit_code.txt"), std::to_string(code)); }
    // What each run was given, oldest first.
    std::vector<std::string> scripts() const {
        std::vector<std::string> runs;
        std::string all = readBytes(file(L"recorded.txt"));
        // Each run ends with a NUL byte, and text after the last NUL is dropped. For example,
        // "a\0b\0c" yields {"a", "b"}.
        for (std::size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
            runs.push_back(all.substr(at, end - at));
        return runs;
    }
    void clear() const { DeleteFileW(file(L"recorded.txt").c_str()); }

private:
    std::wstring file(const wchar_t* name) const { return folder_ + L"\\" + name; }
    static std::wstring ownFolder() {
        wchar_t path[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring self(path, n);
        return self.substr(0, self.find_last_of(L'\\'));
    }
    static void writeBytes(const std::wstring& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }
    static std::string readBytes(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {};
        std::string bytes;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
        CloseHandle(h);
        return bytes;
    }

    HANDLE lock_ = nullptr;
    bool locked_ = false, kept_ = false, ready_ = false;
    std::wstring target_, folder_;
    std::string why_;
};

}  // namespace tamsel::test
