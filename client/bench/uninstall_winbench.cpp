// "uninstList" over planted uninstall entries, timed under Wine or Windows,
// beside the system's own reg.exe reading the same three keys.
// scripts/bench-uninstall.sh runs it in a fresh prefix.
//
//   uninstall_winbench.exe [entries] [repetitions]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "base/command_runner_win.h"
#include "maintenance/uninstall.h"
#include "best_time.h"

namespace {

// Plants uninstall entries spread over the 64-bit and 32-bit machine views and the current user's
// key, times uninstList against reg.exe querying the same three keys, and counts how many planted
// names the reply lists. The entries are removed before the figures are printed. The exit code is
// 1 when planting fails or the count falls short of the planted number.
constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One of the three keys: the root, the view flag OR'd into the access rights (0 for the user's
// key), and the reg.exe path whose /reg: switch picks the same view.
struct Source {
    HKEY root;
    REGSAM view;
    const wchar_t* regPath;  // as reg.exe names it
};
const Source kSources[] = {
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall /reg:64"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall /reg:32"},
    {HKEY_CURRENT_USER, 0, L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};

void setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and counts the terminating null: "abc" gives (3 + 1) * 2 = 8.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The name carries the process id, so plant and removePlanted must derive the same name from the
// same i.
std::wstring entryName(int i) { return L"TamselBench-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(i); }

bool plant(int count) {
    for (int i = 0; i < count; ++i) {
        // The index cycles through the sources: 800 entries give 267, 267 and 266.
        const Source& s = kSources[i % 3];
        HKEY key;
        std::wstring subkey = std::wstring(kUninstall) + L"\\" + entryName(i);
        if (RegCreateKeyExW(s.root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | s.view, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        std::wstring folder = L"C:\\BenchApps\\" + entryName(i);
        setText(key, L"DisplayName", L"Bench App " + entryName(i));
        setText(key, L"Publisher", L"Bench Maker " + std::to_wstring(i % 40));
        setText(key, L"DisplayVersion", L"1.2." + std::to_wstring(i));
        setText(key, L"InstallLocation", folder);
        setText(key, L"UninstallString", L"\"" + folder + L"\\unins000.exe\" /S");
        setText(key, L"DisplayIcon", folder + L"\\app.exe,0");
        DWORD size = 1000u + static_cast<DWORD>(i);
        RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof(size));
        RegCloseKey(key);
    }
    return true;
}

void removePlanted(int count) {
    for (int i = 0; i < count; ++i) {
        const Source& s = kSources[i % 3];
        HKEY parent;
        if (RegOpenKeyExW(s.root, kUninstall, 0, KEY_ALL_ACCESS | s.view, &parent) != ERROR_SUCCESS) continue;
        RegDeleteTreeW(parent, entryName(i).c_str());
        RegCloseKey(parent);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int entries = argc > 1 ? std::max(1, _wtoi(argv[1])) : 800;
    int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    if (!plant(entries)) {
        std::fprintf(stderr, "could not plant the entries\n");
        // Removes whatever was planted before the failure; the keys never created are skipped or
        // simply not found.
        removePlanted(entries);
        return 1;
    }
    std::string reply;
    double ours = bestMs(reps, [&] { reply = tamsel::uninstList().text; });
    std::size_t listed = 0;
    // Each planted DisplayName holds the prefix once, and searching on from at + 1 counts every
    // occurrence.
    for (std::size_t at = reply.find("Bench App TamselBench-"); at != std::string::npos;
         at = reply.find("Bench App TamselBench-", at + 1))
        ++listed;
    double peer = bestMs(reps, [&] {
        for (const Source& s : kSources)
            tamsel::runCommandCapture(std::wstring(L"reg.exe query ") + s.regPath + L" /s", 60000);
    });
    removePlanted(entries);
    std::printf("uninstList\t%.1f ms\t%zu planted entries listed of %d\n", ours, listed, entries);
    std::printf("reg.exe query /s of the three keys (through cmd.exe)\t%.1f ms\n", peer);
    // Succeeds only when every planted entry was listed.
    return listed == static_cast<std::size_t>(entries) ? 0 : 1;
}
