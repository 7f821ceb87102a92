/*
 * Opens files and addresses through the Windows shell, and finds and raises other programs'
 * windows. shellOpenNow runs ShellExecuteExW inside a thread apartment that it enters and leaves
 * around the call. shellOpenAsync runs that on an owned thread and waits no longer than a
 * deadline. findWindowByTitle walks the top-level windows with visitWindow over one TitleSearch,
 * and bringWindowToFront raises a window such as the one it finds.
 */
#include "tools/desktop_helpers_win.h"

#include <shellapi.h>

#include <chrono>
#include <optional>
#include <stop_token>

#include "base/apartment.h"
#include "base/log.h"
#include "base/owned_threads.h"

namespace tamsel {

bool shellOpenNow(const std::wstring& file, const std::wstring& verb) {
    const bool entered = enterThreadApartment();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOASYNC has the call finish before it returns, ahead of leaving the apartment;
    // FLAG_NO_UI keeps the shell from showing error dialogs.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool accepted = ShellExecuteExW(&info) != FALSE;
    leaveThreadApartment(entered);
    return accepted;
}

bool shellOpenAsync(const std::wstring& file, const std::wstring& verb, std::uint32_t limitMs) {
    AwaitLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The shell call cannot be cut short: a stop only means no one waits.
    std::optional<bool> accepted = awaitOwned<bool>(
        ThreadLane::Voice, "shell open", [file, verb](std::stop_token) { return shellOpenNow(file, verb); }, limits);
    // No value means either a missed deadline or a failed wait; the caller gets false in both
    // cases.
    if (!accepted) {
        logEvent("shell open", "the shell did not answer in time (or the call failed); no one waits for it");
        return false;
    }
    return *accepted;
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

// Returning FALSE stops EnumWindows at the first match, so the earliest matching window in
// enumeration order wins.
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
    // A title shorter than the search text cannot contain it.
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
    // SetForegroundWindow is often refused for a thread that does not own the foreground, so input
    // is attached to the foreground thread only for the call and then detached.
    if (theirs != 0 && theirs != ours) {
        AttachThreadInput(ours, theirs, TRUE);
        SetForegroundWindow(window);
        AttachThreadInput(ours, theirs, FALSE);
    } else {
        SetForegroundWindow(window);
    }
}

}  // namespace tamsel
