/*
 * Binds the fix, recycle and startup-removal logic to this machine: the registry, the delete
 * guards, the shell's recycle call and runPowerShell. Each page command builds its real seams and
 * calls the portable overload; recycleListed adds a stamp check that recycleFile runs after its
 * guards.
 */
#include <windows.h>

#include "base/handles_win.h"
#include "base/text.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/delete_look_win.h"
#include "maintenance/powershell_win.h"
#include "maintenance/security_fixes.h"
#include "maintenance/walk_win.h"

namespace tamsel {

namespace {

// The Run key is opened with set-value rights only; the result is false when the key cannot be
// opened or the value cannot be deleted, for example because it is absent.
bool deleteUserRunValue(const std::wstring& name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return false;
    return RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}

// Built fresh for each call; unchanged is left empty, so plain recycleFile skips that check.
RecycleSeams realRecycleSeams() {
    RecycleSeams seams;
    // The shell deletes by name: only an entry the guard reached as itself,
    // never what a link leads to.
    seams.guardFile = [](const std::wstring& raw) {
        CheckedPath checked = guardFileForDeletion(raw);
        if (!checked.ok()) return checked;
        EntryItself kind = entryItself(raw);
        // Any other kind of entry yields a default CheckedPath in place of the guard's result.
        if (kind != EntryItself::file && kind != EntryItself::folder) return CheckedPath{};
        return checked;
    };
    seams.guardFolder = guardFolderToEmpty;
    seams.isFolder = pathIsFolder;
    seams.size = pathSizeBytes;
    seams.binKeeps = recycleBinKeeps;
    // One item with its size; true asks for the Recycle Bin, and only the ok flag is used.
    seams.shellRecycle = [](const std::wstring& path, std::uint64_t bytes) {
        return shellDeleteFiles({{path, bytes}}, true).ok;
    };
    seams.run = runPowerShell;
    return seams;
}

}  // namespace

std::uint32_t runSecurityFix(std::string_view command) { return runSecurityFix(command, runPowerShell); }

std::int32_t recycleFile(std::string_view utf8Path) { return recycleFile(utf8Path, realRecycleSeams()); }

std::int32_t recycleListed(std::string_view utf8Path, std::string_view stamp) {
    // A malformed stamp gives 6 before the disk is touched.
    if (!isItemStamp(stamp)) return kRecycleBadStamp;
    // Gone since the confirmation is a change like any other, not a refusal.
    const std::wstring raw = utf8ToWideText(utf8Path);
    // Only not-found errors count as a change; other failures, such as denied access, fall through
    // to the full guard chain, and an empty path falls through to recycleFile's empty-path code.
    if (!raw.empty() && GetFileAttributesW(raw.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return kRecycleChanged;
    }
    RecycleSeams seams = realRecycleSeams();
    // The stamp is copied into the closure, and a fresh lookAtPath reading of the checked path
    // must give the same stamp.
    seams.unchanged = [stamp = std::string(stamp)](const std::wstring& path) { return lookAtPath(path).stamp == stamp; };
    return recycleFile(utf8Path, seams);
}

std::int32_t secRemoveStartup(std::string_view name, std::string_view type) {
    return secRemoveStartup(name, type, deleteUserRunValue, runPowerShell);
}

}  // namespace tamsel
