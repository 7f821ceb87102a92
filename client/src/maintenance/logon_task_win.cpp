#include <windows.h>
#include <taskschd.h>

#include "base/com_win.h"
#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/log.h"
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

// Hands the definition to the Task Scheduler as text: no file stands between
// writing it and its registration for another process to rewrite. The
// definition names its own user and logon type.
bool registerLogonTask(const std::wstring& xml) {
    ApartmentScope apartment;
    Released<ITaskService> service;
    // The scheduler's class, named here rather than linked from its import
    // library for one value.
    constexpr GUID kTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
    HRESULT hr = CoCreateInstance(kTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                  reinterpret_cast<void**>(&service.p));
    if (FAILED(hr)) {
        logEvent("logon task", "no Task Scheduler to register with", hr);
        return false;
    }
    VARIANT none;
    VariantInit(&none);
    hr = service.p->Connect(none, none, none, none);
    Released<ITaskFolder> root;
    if (SUCCEEDED(hr)) hr = service.p->GetFolder(Bstr(L"\\").s, &root.p);
    Released<IRegisteredTask> task;
    if (SUCCEEDED(hr))
        hr = root.p->RegisterTask(Bstr(utf8ToWide(kLogonTaskName)).s, Bstr(xml).s, TASK_CREATE_OR_UPDATE, none, none,
                                  TASK_LOGON_INTERACTIVE_TOKEN, none, &task.p);
    if (FAILED(hr)) {
        logEvent("logon task", "the Task Scheduler refused the task", hr);
        return false;
    }
    return true;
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
    return registerLogonTask(utf8ToWide(logonTaskXml(userId, wideToUtf8(self))));
}

}  // namespace tamsel
