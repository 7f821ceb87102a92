/*
 * Puts the Windows desktop behind DesktopPort: Core Audio volume on the default output device, key
 * presses, the toast registry value, the desktop icon view and the shell's minimize-all for
 * meeting mode, an extension check for code, the known folders used for search and deletion, the
 * clipboard and a time-limited command runner. machineDesktopPort wires these functions into a
 * fresh port that the tools read. The volume control's closures share one session object, which
 * keeps the endpoint alive for as long as any of them exists.
 */
#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/com_win.h"
#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/walk_win.h"
#include "tools/desktop_helpers_win.h"
#include "tools/desktop_tools.h"
#include "tools/media_commands_win.h"
#include "tools/media_session_win.h"
#include "tools/ui_access_win.h"

namespace tamsel {
namespace {

// --- Volume ----------------------------------------------------------------

// The endpoint volume and the apartment it was made in, released in that
// order on the thread that made them (the tool's).
struct VolumeSession {
    // Members are destroyed in reverse order, so the endpoint volume is released before the
    // apartment scope ends.
    ApartmentScope apartment;
    Released<IAudioEndpointVolume> volume;
};

VolumeAccess openVolume() {
    VolumeAccess out;
    // Each control closure holds this shared_ptr, so the session lives until the last closure is
    // gone.
    auto session = std::make_shared<VolumeSession>();
    Released<IMMDeviceEnumerator> enumerator;
    // The enumerator and the device are released when this function returns; only the endpoint
    // volume is kept.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator.p)))) {
        out.reach = VolumeReach::noAudioSystem;
        return out;
    }
    Released<IMMDevice> device;
    // Asks for the default render endpoint in the console role, which is the usual output device.
    if (FAILED(enumerator.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p)) || !device.p) {
        out.reach = VolumeReach::noDevice;
        return out;
    }
    if (FAILED(device.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(&session->volume.p))) ||
        !session->volume.p) {
        out.reach = VolumeReach::noControl;
        return out;
    }
    out.reach = VolumeReach::ok;
    out.control.muted = [session]() -> std::optional<bool> {
        BOOL muted = FALSE;
        if (FAILED(session->volume.p->GetMute(&muted))) return std::nullopt;
        return muted != FALSE;
    };
    out.control.setMute = [session](bool mute) { return SUCCEEDED(session->volume.p->SetMute(mute, nullptr)); };
    out.control.level = [session]() -> std::optional<float> {
        float level = 0;
        if (FAILED(session->volume.p->GetMasterVolumeLevelScalar(&level))) return std::nullopt;
        return level;
    };
    out.control.setLevel = [session](float level) {
        return SUCCEEDED(session->volume.p->SetMasterVolumeLevelScalar(level, nullptr));
    };
    return out;
}

std::uint32_t sendKey(std::uint16_t key) {
    // Sends two events, a key-down and then a key-up, both as extended keys. The return value is
    // the number of events inserted: 2 when both went through, 0 when input was blocked.
    INPUT in[2] = {};
    for (auto& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = key;
        i.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof(INPUT));
}

// --- Meeting mode's switches --------------------------------------------------

constexpr wchar_t kPushNotifications[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";

// Returns nothing when the value is missing or is not a DWORD.
std::optional<std::uint32_t> readToastEnabled() {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kPushNotifications, L"ToastEnabled", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void writeToastEnabled(std::uint32_t value) {
    UniqueRegKey key;
    // Creates the key when it is missing. A failure to open it, or to set the value, is silent.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPushNotifications, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return;
    DWORD data = value;
    RegSetValueExW(key.get(), L"ToastEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}

// Ends the enumeration by returning FALSE at the first WorkerW window with a SHELLDLL_DefView
// child, and writes that view through param.
BOOL CALLBACK findDefView(HWND window, LPARAM param) {
    wchar_t cls[32] = {};
    if (GetClassNameW(window, cls, 32) && lstrcmpW(cls, L"WorkerW") == 0) {
        if (HWND view = FindWindowExW(window, nullptr, L"SHELLDLL_DefView", nullptr)) {
            *reinterpret_cast<HWND*>(param) = view;
            return FALSE;
        }
    }
    return TRUE;
}

// Looks for the view under Progman first and then among WorkerW windows. The icons are the
// SysListView32 child of that view.
HWND findDesktopListView() {
    HWND view = nullptr;
    if (HWND progman = FindWindowW(L"Progman", nullptr)) view = FindWindowExW(progman, nullptr, L"SHELLDLL_DefView", nullptr);
    if (!view) EnumWindows(findDefView, reinterpret_cast<LPARAM>(&view));
    return view ? FindWindowExW(view, nullptr, L"SysListView32", nullptr) : nullptr;
}

bool desktopIconsVisible() {
    HWND list = findDesktopListView();
    return list && IsWindowVisible(list);
}

void setDesktopIconsVisible(bool show) {
    HWND list = findDesktopListView();
    // The command toggles the icons, so it is sent only when the current visibility differs from
    // the one asked for.
    if (!list || (IsWindowVisible(list) != FALSE) == show) return;
    HWND parent = GetParent(list);
    if (!parent) return;
    // The desktop view's own command that toggles the icons; a hung Explorer
    // must not hold the tool.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(parent, WM_COMMAND, 0x7402, 0, SMTO_ABORTIFHUNG, 2000, &result);
}

void minimizeAll(bool undo) {
    // Uses its own apartment, since the call arrives on the tool's thread.
    ApartmentScope apartment;
    Released<IShellDispatch> shell;
    if (FAILED(CoCreateInstance(CLSID_Shell, nullptr, CLSCTX_ALL, IID_IShellDispatch,
                                reinterpret_cast<void**>(&shell.p))) ||
        !shell.p)
        return;
    if (undo) {
        shell.p->UndoMinimizeALL();
    } else {
        shell.p->MinimizeAll();
    }
}

// --- Files -------------------------------------------------------------------

bool runsAsCode(const std::wstring& path) {
    // AssocIsDangerous is checked first, then the extensions listed in PATHEXT. For example, ".JS"
    // becomes ".js" and is compared with each entry of a list such as ".com;.exe;.js;". If PATHEXT
    // is missing or does not fit in the buffer, only the first check counts.
    const wchar_t* ext = PathFindExtensionW(path.c_str());
    if (!ext || !*ext) return false;
    if (AssocIsDangerous(ext)) return true;
    wchar_t pathext[2048] = {};
    DWORD n = GetEnvironmentVariableW(L"PATHEXT", pathext, 2048);
    if (n == 0 || n >= 2048) return false;
    std::string list = lowerAscii(wideToUtf8(std::wstring_view(pathext, n))) + ";";
    std::string mine = lowerAscii(wideToUtf8(ext));
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(';', start);
        // The appended ';' makes sure every entry, including the last, ends at a found separator.
        if (list.compare(start, end - start, mine) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The deletion guard's places, with the Windows folder and ProgramData as
// whole trees: the cleanup may empty their temporary folders, the assistant
// deletes nothing in them.
ProtectedPlaces assistantDeletePlaces() {
    // Each folder is added in its resolved form when it resolves, and as it stands otherwise.
    ProtectedPlaces places = currentProtectedPlaces();
    for (REFKNOWNFOLDERID id : {FOLDERID_Windows, FOLDERID_ProgramData}) {
        std::wstring path = knownFolderPath(id);
        if (path.empty()) continue;
        auto resolved = canonicalPath(path, true);
        places.trees.push_back(resolved ? *resolved : path);
    }
    return places;
}

std::vector<std::wstring> searchFolders() {
    std::vector<std::wstring> out;
    // Roots are searched in this order, so the file cap can run out before Pictures is reached.
    for (REFKNOWNFOLDERID id : {FOLDERID_Downloads, FOLDERID_Documents, FOLDERID_Desktop, FOLDERID_Pictures}) {
        std::wstring path = knownFolderPath(id);
        if (!path.empty()) out.push_back(path);
    }
    return out;
}

// --- Clipboard ---------------------------------------------------------------

// Another program may hold the clipboard for a moment: a few tries, for at
// most 200 ms.
bool openClipboard() {
    // The 200 ms limit is measured with the 64-bit tick count, and the clipboard is retried every
    // 10 ms until then.
    const ULONGLONG until = GetTickCount64() + 200;
    for (;;) {
        if (OpenClipboard(nullptr)) return true;
        if (GetTickCount64() >= until) return false;
        Sleep(10);
    }
}

// Closes the clipboard on every return after a successful open.
struct ClipboardClose {
    ~ClipboardClose() { CloseClipboard(); }
};

bool writeClipboard(const std::wstring& text) {
    if (!openClipboard()) return false;
    ClipboardClose closing;
    EmptyClipboard();
    // One more unit than the text holds, for the terminating NUL.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!memory) return false;
    auto* data = static_cast<wchar_t*>(GlobalLock(memory));
    if (!data) {
        GlobalFree(memory);
        return false;
    }
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = L'\0';
    GlobalUnlock(memory);
    // Once the clipboard accepts the memory, the system owns it; it is freed here only when the
    // handover fails.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        GlobalFree(memory);
        return false;
    }
    return true;
}

ClipboardText readClipboard() {
    ClipboardText out;
    if (!openClipboard()) return out;
    ClipboardClose closing;
    // opened is set even when no text is read, so callers can tell a clipboard that could not be
    // opened from one that is empty.
    out.opened = true;
    // This format marks content that asks monitoring programs to skip it, so nothing is read.
    if (UINT exclude = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
        exclude && IsClipboardFormatAvailable(exclude)) {
        out.excluded = true;
        return out;
    }
    // A CanIncludeInClipboardHistory value of 0 marks the content as excluded; any other value
    // lets it be read.
    if (UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
        history && IsClipboardFormatAvailable(history)) {
        if (HANDLE h = GetClipboardData(history)) {
            if (GlobalSize(h) >= sizeof(DWORD)) {
                if (auto* value = static_cast<const DWORD*>(GlobalLock(h))) {
                    out.excluded = *value == 0;
                    GlobalUnlock(h);
                }
            }
        }
        if (out.excluded) return out;
    }
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) return out;
    // Reads up to the first NUL or the end of the block, whichever comes first.
    const std::size_t units = GlobalSize(h) / sizeof(wchar_t);
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(h))) {
        std::size_t n = 0;
        while (n < units && text[n] != L'\0') ++n;
        out.text.assign(text, n);
        GlobalUnlock(h);
    }
    return out;
}

// --- Commands ----------------------------------------------------------------

CommandRun runCommand(const std::string& command, std::uint32_t limitMs) {
    // The lock guards stop, stopWanted, finished and timedOut, which the watchdog and the
    // command's stoppable callback both touch.
    CommandRun out;
    std::mutex lock;
    std::condition_variable finishedSignal;
    bool finished = false, stopWanted = false;
    std::function<void()> stop;
    CommandStream stream;
    // Text is appended only while the output is under kDevRunOutputMaxBytes, so the last chunk can
    // push it somewhat past the cap.
    stream.onOutput = [&](std::string_view text) {
        if (out.output.size() < kDevRunOutputMaxBytes) out.output.append(text);
    };
    // If the limit passed before the command became stoppable, it is stopped as soon as its
    // stopper arrives.
    stream.onStoppable = [&](std::function<void()> f) {
        std::lock_guard hold(lock);
        stop = std::move(f);
        if (stop && stopWanted) {
            stop();
            out.timedOut = true;
        }
    };
    // Ends the command, and every program it started, at the limit: its
    // output may stay open for ever (a program it started holds the pipe).
    // A scoped worker: joined before this function returns, on every path.
    std::jthread watchdog([&] {
        std::unique_lock hold(lock);
        // The predicate guards against spurious wake-ups; an early return means the command
        // finished within the limit.
        if (finishedSignal.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return finished; })) return;
        stopWanted = true;
        if (stop) {
            stop();
            out.timedOut = true;
        }
    });
    int code = -1;
    try {
        code = runCommandStream(utf8ToWide(command), stream);
    } catch (...) {
        logCaught("dev.run", "the command's run threw");
    }
    {
        std::lock_guard hold(lock);
        finished = true;
    }
    finishedSignal.notify_all();
    // The watchdog captures these locals by reference, so it must be joined before out is read or
    // returned.
    watchdog.join();
    // A code of -1, which is also what a thrown run leaves, means the command never started. A
    // STILL_ACTIVE code leaves exit unset.
    out.started = code != -1;
    if (out.started && static_cast<DWORD>(code) != STILL_ACTIVE) out.exit = code;
    return out;
}

}  // namespace

// Each call builds a new port, with its own folder lister taken from realFolderLister.
DesktopPort machineDesktopPort() {
    DesktopPort p;
    p.openVolume = openVolume;
    p.sendKey = sendKey;
    // The media session first; where the system keeps none, the command goes
    // as an app command.
    p.openMediaSession = openMediaSession;
    p.sendMediaCommand = sendMediaAppCommand;
    p.shellOpen = [](const std::wstring& target) { return shellOpenAsync(target, L"open"); };
    p.lockWorkStation = [] { return LockWorkStation() != FALSE; };
    p.readToastEnabled = readToastEnabled;
    p.writeToastEnabled = writeToastEnabled;
    p.desktopIconsVisible = desktopIconsVisible;
    p.setDesktopIconsVisible = setDesktopIconsVisible;
    p.minimizeAll = minimizeAll;
    p.canonical = canonicalPath;
    p.protectedPlaces = assistantDeletePlaces;
    p.isFolder = pathIsFolder;
    p.size = pathSizeBytes;
    p.binKeeps = recycleBinKeeps;
    // Each recycle call hands the shell one path together with its size in bytes.
    p.recycle = [](const std::wstring& path, std::uint64_t bytes) { return shellDeleteFiles({{path, bytes}}, true).ok; };
    p.createFolder = [](const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; };
    p.runsAsCode = runsAsCode;
    p.list = realFolderLister();
    p.now = fileTimeNow;
    p.searchFolders = searchFolders;
    p.writeClipboard = writeClipboard;
    p.readClipboard = readClipboard;
    p.runCommand = runCommand;
    addUiPorts(p);
    return p;
}

}  // namespace tamsel
