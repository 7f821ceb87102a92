#include <windows.h>

#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/logon_task_win.h"
#include "maintenance/startup.h"

namespace tamsel {
namespace {

void removeRunValue() {
    UniqueRegKey run;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, utf8ToWide(kStartupRunKey).c_str(), 0, KEY_SET_VALUE, run.put()) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(run.get(), utf8ToWide(kLogonTaskName).c_str());
}

// The text a Windows call writes into a buffer of `chars` characters
// (call(buffer, chars) answers the length); "" when the call fails or the
// text does not fit.
template <typename Call>
std::wstring boundedText(DWORD chars, Call call) {
    std::wstring text(chars, L'\0');
    DWORD n = call(text.data(), chars);
    if (n == 0 || n >= chars) return {};
    text.resize(n);
    return text;
}

std::wstring environmentValue(const wchar_t* name) {
    return boundedText(256, [name](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(name, b, n); });
}

std::wstring ownProgramPath() {
    return boundedText(520, [](wchar_t* b, DWORD n) { return GetModuleFileNameW(nullptr, b, n); });
}

// Ends in a backslash.
std::wstring tempFolder() {
    return boundedText(260, [](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
}

// Creates a file of its own with a random name in folder and writes bytes to
// it. CREATE_NEW never opens what is already there, so a link planted under
// a known name cannot redirect the write. "" when nothing could be written.
std::wstring writeNewTaskFile(const std::wstring& folder, const std::string& bytes) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto suffix = systemRandomBytes(8);
        if (!suffix) return {};
        std::wstring path = folder + utf8ToWide(logonTaskFileName(hexEncode(*suffix)));
        UniqueHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return {};
        }
        DWORD written = 0;
        BOOL ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        file.reset();
        if (ok && written == bytes.size()) return path;
        DeleteFileW(path.c_str());
        return {};
    }
    return {};
}

}  // namespace

bool runProcessAndWait(const std::wstring& program, const std::wstring& commandLine, std::uint32_t timeoutMs) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;  // CreateProcessW may write into it
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        logEvent("logon task", "could not start a program", GetLastError());
        return false;
    }
    OwnedProcess started(pi);
    DWORD code = 1;
    if (WaitForSingleObject(started.process.get(), timeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.process.get(), &code))
        code = 1;
    return code == 0;
}

bool setStartWithWindows(bool on) {
    removeRunValue();
    const std::wstring schtasks = systemProgramPath(L"schtasks.exe");
    const std::string program = wideToUtf8(schtasks);
    if (!on) {
        if (!schtasks.empty())
            runProcessAndWait(schtasks, utf8ToWide(schtasksDeleteCommandLine(program)), kLogonTaskWaitMs);
        return true;
    }
    if (schtasks.empty()) return false;
    const std::wstring self = ownProgramPath();
    if (self.empty()) return false;
    const std::string userId =
        logonTaskUserId(wideToUtf8(environmentValue(L"USERDOMAIN")), wideToUtf8(environmentValue(L"USERNAME")));
    if (userId.empty()) return false;
    const std::wstring folder = tempFolder();
    if (folder.empty()) return false;
    const std::wstring taskFile = writeNewTaskFile(folder, logonTaskFileBytes(logonTaskXml(userId, wideToUtf8(self))));
    if (taskFile.empty()) return false;
    bool created = runProcessAndWait(
        schtasks, utf8ToWide(schtasksCreateCommandLine(program, wideToUtf8(taskFile))), kLogonTaskWaitMs);
    DeleteFileW(taskFile.c_str());
    return created;
}

}  // namespace tamsel
