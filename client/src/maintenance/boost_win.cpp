/*
 * Fills the boost and game seams with Windows calls. EnumWindows collects the candidate windows,
 * and the process queries add executable paths. SetPriorityClass changes a process's priority. The
 * per-user DirectX UserGpuPreferences registry key holds each executable's graphics-adapter
 * preference. Each public entry point builds fresh seams on every call and passes them to the
 * shared boost and game functions.
 */
#include <windows.h>

#include <unordered_set>

#include "base/handles_win.h"
#include "base/text_win.h"
#include "maintenance/boost.h"
#include "maintenance/power_plans_win.h"
#include "sysinfo/gpu_tuning.h"
#include "sysinfo/vitals.h"

namespace tamsel {
namespace {

constexpr wchar_t kGpuPreferenceKey[] = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

struct KeptWindow {
    HWND window;
    DWORD pid;
};

// The window is skipped when it is invisible, has an owner, or has no title. Returning TRUE keeps
// the enumeration going in every case. A pid of 0 is dropped.
BOOL CALLBACK collectTopWindow(HWND window, LPARAM param) {
    auto* kept = reinterpret_cast<std::vector<KeptWindow>*>(param);
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) || GetWindowTextLengthW(window) < 1) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != 0) kept->push_back({window, pid});
    return TRUE;
}

// Gives an empty string when the process cannot be opened or the query fails. On success, size is
// updated to the characters written, which sets the length of the converted path.
std::string executablePath(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    std::string out;
    if (QueryFullProcessImageNameW(process.get(), 0, path, &size)) out = wideToUtf8(std::wstring_view(path, size));
    return out;
}

// Handles are collected first and their titles are read afterwards. A title is cut at 255
// characters, because the buffer of 256 also holds the terminator.
std::vector<TopWindow> listAppWindows() {
    std::vector<KeptWindow> kept;
    EnumWindows(collectTopWindow, reinterpret_cast<LPARAM>(&kept));
    std::vector<TopWindow> out;
    std::unordered_set<DWORD> queried;
    for (const KeptWindow& k : kept) {
        TopWindow w;
        w.pid = k.pid;
        wchar_t title[256] = {};
        int n = GetWindowTextW(k.window, title, 256);
        if (n > 0) w.title = wideToUtf8(std::wstring_view(title, static_cast<std::size_t>(n)));
        // Only a process's first window is used: its path is read once.
        if (k.pid != GetCurrentProcessId() && queried.insert(k.pid).second) w.exe = executablePath(k.pid);
        out.push_back(std::move(w));
    }
    return out;
}

// true means the process could be opened with set-information access. high selects
// HIGH_PRIORITY_CLASS, otherwise NORMAL_PRIORITY_CLASS.
bool setPriority(std::uint32_t pid, bool high) {
    UniqueHandle process(OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid));
    if (!process) return false;
    SetPriorityClass(process.get(), high ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    return true;
}

bool writeGpuPreference(const std::string& exe, bool set) {
    if (exe.empty()) return false;
    UniqueRegKey key;
    // The key is created under HKEY_CURRENT_USER when it is missing. It is opened with set-value
    // access only.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kGpuPreferenceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // The value's name is the executable's full path as UTF-16.
    std::wstring name = utf8ToWide(exe);
    LONG status;
    if (set) {
        static const wchar_t data[] = L"GpuPreference=2;";
        // sizeof(data) counts the terminating null, which a REG_SZ value should include: 17 wide
        // characters, so 34 bytes.
        status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
    } else {
        // Deleting a value that does not exist fails, so clearing an executable that has no
        // preference returns false.
        status = RegDeleteValueW(key.get(), name.c_str());
    }
    return status == ERROR_SUCCESS;
}

BoostSeams systemBoostSeams() {
    BoostSeams seams;
    seams.cpuTemperature = readCpuTemperature;
    seams.powercfg = systemPowercfg();
    seams.gpuApply = [] { gpuApply(); };
    seams.gpuRevert = [] { gpuRevert(); };
    return seams;
}

GameSeams systemGameSeams() {
    GameSeams seams;
    seams.topWindows = listAppWindows;
    seams.ownPid = GetCurrentProcessId();
    seams.setPriority = setPriority;
    seams.executablePath = executablePath;
    seams.gpuPreference = writeGpuPreference;
    return seams;
}

}  // namespace

// Each call builds its seams again, so nothing is kept between calls.
int boost(std::int64_t on) { return boost(systemBoostSeams(), on); }
std::string listApps() { return listApps(systemGameSeams()); }
int gamePrioritize(std::uint32_t pid) { return gamePrioritize(systemGameSeams(), pid); }
int gameClear(std::uint32_t pid) { return gameClear(systemGameSeams(), pid); }

}  // namespace tamsel
