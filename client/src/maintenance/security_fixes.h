#pragma once
// The security screen's one-click fixes and the Recycle Bin delete it shares
// with the disk screen. Every change that needs administrator rights is one
// elevated PowerShell script; names and paths reach it only as
// powerShellString data. Each fix answers a code, 0 meaning success.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/delete_guard.h"

namespace tamsel {

// Runs a whole script elevated and answers its exit code (runPowerShell).
using RunElevatedScript = std::function<std::uint32_t(std::string_view script)>;

// The fix commands without arguments: "secRemoveThreats", "secEnableRealtime",
// "secEnablePua", "secEnableCfa", "secEnableFirewall", "secUpdateSignatures",
// "secHardenAll". The whole script the command runs; "" for any other name.
std::string securityFixScript(std::string_view command);
// 2 for an unknown command, else the script's exit code.
std::uint32_t runSecurityFix(std::string_view command, const RunElevatedScript& run);

// Codes of recycleFile.
constexpr std::int32_t kRecycleDone = 0;
constexpr std::int32_t kRecycleEmptyPath = 2;
constexpr std::int32_t kRecycleProtected = 3;
constexpr std::int32_t kRecycleNotKept = 4;  // the bin would delete it for good
// No longer what the confirmation showed (changed, replaced or gone): left as
// it is.
constexpr std::int32_t kRecycleChanged = 5;
constexpr std::int32_t kRecycleBadStamp = 6;  // no stamp as "deleteLook" gives one

struct RecycleSeams {
    std::function<CheckedPath(const std::wstring& raw)> guardFile;    // guardFileForDeletion
    std::function<CheckedPath(const std::wstring& raw)> guardFolder;  // guardFolderToEmpty
    // Whether the checked path is a folder; none when it is gone.
    std::function<std::optional<bool>(const std::wstring& path)> isFolder;
    std::function<std::uint64_t(const std::wstring& path, bool folder)> size;
    std::function<bool(const std::wstring& path, std::uint64_t bytes)> binKeeps;      // recycleBinKeeps
    std::function<bool(const std::wstring& path, std::uint64_t bytes)> shellRecycle;  // shellDeleteFiles(..., true)
    RunElevatedScript run;
    // Whether the checked path is still what the user confirmed; none: not asked.
    std::function<bool(const std::wstring& path)> unchanged{};
};
// The elevated fall-back: the item goes to the Recycle Bin as well.
std::string elevatedRecycleScript(const std::wstring& path, bool folder);
std::int32_t recycleFile(std::string_view utf8Path, const RecycleSeams& seams);

// The startup scan's scopes and the page's other types: "hkcu", "hklm",
// "task", "service".
std::string startupRemovalScript(std::string_view name, std::string_view type);
// 0 deleted, 1 failed (the current user's value), 2 empty name or a type that
// is not one of those four (or a service name the sc.exe command line could
// not carry), else the elevated script's exit code.
std::int32_t secRemoveStartup(std::string_view name, std::string_view type,
                              const std::function<bool(const std::wstring& name)>& deleteUserRunValue,
                              const RunElevatedScript& run);

// --- The page commands (security_fixes_win.cpp; failures on the host build) --

std::uint32_t runSecurityFix(std::string_view command);
std::int32_t recycleFile(std::string_view utf8Path);
// recycleFile for a path whose confirmation showed the reading stamp gave
// ("deleteLook"): kRecycleChanged unless a fresh reading gives it too.
std::int32_t recycleListed(std::string_view utf8Path, std::string_view stamp);
std::int32_t secRemoveStartup(std::string_view name, std::string_view type);

}  // namespace tamsel
