#include "tools/desktop_helpers_win.h"

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/apartment.h"
#include "base/log.h"

namespace tamsel {

void shellOpenWorker(ShellOpenJob& job) {
    const bool entered = enterThreadApartment();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = job.verb.c_str();
    info.lpFile = job.file.c_str();
    info.nShow = SW_SHOWNORMAL;
    job.succeeded = ShellExecuteExW(&info) != FALSE;
    leaveThreadApartment(entered);
}

bool shellOpenAsync(const std::wstring& file, const std::wstring& verb, std::uint32_t limitMs) {
    auto job = std::make_shared<ShellOpenJob>();
    job->verb = verb;
    job->file = file;
    std::thread worker([job] {
        try {
            shellOpenWorker(*job);
        } catch (...) {
            logCaught("shell open", "the shell call threw");
        }
        {
            std::lock_guard hold(job->lock);
            job->done = true;
        }
        job->doneSignal.notify_all();
    });
    bool done;
    {
        std::unique_lock hold(job->lock);
        done = job->doneSignal.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return job->done; });
    }
    if (!done) {
        logEvent("shell open", "the shell did not answer in time; its worker is left to finish");
        worker.detach();
        return false;
    }
    worker.join();
    return job->succeeded;
}

namespace {

struct TitleSearch {
    std::wstring text;  // lower case
    DWORD ownProcess = 0;
    HWND found = nullptr;
};

std::wstring lowered(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

BOOL CALLBACK visitWindow(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<TitleSearch*>(param);
    if (!IsWindowVisible(window)) return TRUE;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search.ownProcess) return TRUE;
    wchar_t title[512] = {};
    int n = GetWindowTextW(window, title, 512);
    if (n <= 0) return TRUE;
    std::wstring lower = lowered(std::wstring(title, static_cast<std::size_t>(n)));
    if (search.text.size() > lower.size()) return TRUE;
    if (search.text.empty() || lower.find(search.text) != std::wstring::npos) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND findWindowByTitle(const std::wstring& text) {
    TitleSearch search{lowered(text), GetCurrentProcessId(), nullptr};
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void bringWindowToFront(HWND window) {
    if (!window) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    HWND foreground = GetForegroundWindow();
    DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    DWORD ours = GetCurrentThreadId();
    if (theirs != 0 && theirs != ours) {
        AttachThreadInput(ours, theirs, TRUE);
        SetForegroundWindow(window);
        AttachThreadInput(ours, theirs, FALSE);
    } else {
        SetForegroundWindow(window);
    }
}

}  // namespace tamsel
