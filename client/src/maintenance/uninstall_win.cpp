/*
 * Windows side of the uninstaller: it lists Uninstall registry entries, starts one entry's
 * uninstaller and watches it, searches for and purges a program's leftovers, and removes stale
 * entries. Two pieces of process-wide state join the commands. LastLeftovers keeps the last
 * leftovers reply, which is the only set a purge accepts, so uninstLeftovers has to come before
 * uninstPurge; uninstRun adds to its started list, which vouches for install locations in later
 * searches. UninstallerWatch lets uninstRun start one uninstaller at a time while uninstStatus
 * polls it. A purge deletes the current user's items in this process and hands machine-wide items
 * to an elevated step, which searches again itself before it deletes anything.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>

#include "base/command_runner_win.h"
#include "base/guarded.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/windows_path.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/delete_look_win.h"
#include "maintenance/powershell_win.h"
#include "maintenance/startup_win.h"
#include "maintenance/uninstall.h"
#include "maintenance/uninstall_win.h"
#include "maintenance/walk_win.h"

namespace tamsel {

namespace {

// Relative to a hive: enumUninstallEntries chooses HKCU or HKLM and the WOW64 view for each
// source.
constexpr wchar_t kUninstallSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Reads in two calls, first the size and then the data. Only REG_SZ and REG_EXPAND_SZ are read; a
// missing, empty or other-typed value gives "".
std::wstring readRegString(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return L"";
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return L"";
    // The size is in bytes, so 10 bytes make room for 5 wide characters.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS)
        return L"";
    // The second read may return fewer bytes than the first reported, so the text is cut to what
    // arrived. Trailing NULs are then dropped because stored data may or may not include its
    // terminator.
    text.resize(std::min<std::size_t>(text.size(), got / sizeof(wchar_t)));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (type == REG_EXPAND_SZ && !text.empty()) {
        wchar_t expanded[1024];
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, 1024);
        // The returned count includes the terminator: an expansion of 12 characters returns 13,
        // and 12 are kept. A failure (0) or a result longer than the 1024-character buffer leaves
        // the text unexpanded.
        if (n >= 1 && n <= 1024) text.assign(expanded, n - 1);
    }
    return text;
}

// A missing value, a value of another type or data longer than four bytes (the query then fails)
// gives nullopt.
std::optional<std::uint32_t> readRegDword(HKEY key, const wchar_t* name) {
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Any failure to read attributes, including a denied access, counts as missing.
PathKind probePath(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::folder : PathKind::file;
}

// Only uninstList asks for the disk probe; every other caller passes an empty ProbePath and so
// never looks at entries' files on disk.
UninstallRegistry currentUninstallRegistry(bool decideBroken) {
    return readUninstallRegistry(enumUninstallEntries, decideBroken ? ProbePath(probePath) : ProbePath());
}

// An unset known folder stays "". A folder that cannot be made canonical is kept as the shell
// reported it, so callers still get an entry.
std::wstring canonicalKnownFolder(REFKNOWNFOLDERID id) {
    std::wstring path = knownFolderPath(id);
    if (path.empty()) return path;
    std::optional<std::wstring> canonical = canonicalPath(path, true);
    return canonical ? *canonical : path;
}

// Unlike canonicalKnownFolder, the fallback is trimmed: "C:\Users\a\OneDrive\" becomes
// "C:\Users\a\OneDrive".
std::wstring canonicalOrAsIs(const std::wstring& path) {
    if (path.empty()) return path;
    std::optional<std::wstring> canonical = canonicalPath(path, true);
    return canonical ? *canonical : std::wstring(trimTrailingSeparators(path));
}

std::wstring environmentPath(const wchar_t* name) {
    wchar_t value[MAX_PATH + 1];
    // If the value does not fit, the call returns the size it needs, which is above MAX_PATH. An
    // unset, empty or overlong variable therefore gives "".
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(value, n) : std::wstring();
}

// The user's own files: the library folders wherever they are redirected,
// their usual places in the profile (which may still hold files after a
// redirection), and every cloud-synced folder, whose twins of them hold the
// same files.
std::vector<std::wstring> userContentFolders(const std::wstring& profile) {
    std::vector<std::wstring> out;
    // Unset folders are pushed as "" and dropped at the end, with the other empty results.
    for (REFKNOWNFOLDERID id : {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Music, FOLDERID_Videos, FOLDERID_Desktop,
                                FOLDERID_Downloads, FOLDERID_PublicDocuments, FOLDERID_PublicPictures,
                                FOLDERID_PublicMusic, FOLDERID_PublicVideos, FOLDERID_PublicDesktop,
                                FOLDERID_PublicDownloads, FOLDERID_SkyDrive, FOLDERID_SkyDriveDocuments})
        out.push_back(canonicalKnownFolder(id));
    // The profile's usual names, checked even when the library folders have been redirected
    // elsewhere.
    if (!profile.empty())
        for (const wchar_t* name : {L"Documents", L"Pictures", L"Music", L"Videos", L"Desktop", L"Downloads", L"OneDrive"})
            out.push_back(canonicalOrAsIs(joinPath(profile, name)));
    for (const wchar_t* name : {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"})
        out.push_back(canonicalOrAsIs(environmentPath(name)));
    // Each OneDrive account subkey may name a UserFolder. A subkey that will not open is skipped,
    // and an account without the value adds "".
    UniqueRegKey accounts;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\OneDrive\\Accounts", 0, KEY_READ, accounts.put()) ==
        ERROR_SUCCESS) {
        // Enumeration stops at the first failure, including the end of the list, or after 64
        // accounts.
        for (DWORD index = 0; index < 64; ++index) {
            // A name longer than this buffer makes the enumeration fail, which ends the loop
            // there.
            wchar_t name[256];
            DWORD length = 256;
            if (RegEnumKeyExW(accounts.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            UniqueRegKey account;
            if (RegOpenKeyExW(accounts.get(), name, 0, KEY_READ, account.put()) != ERROR_SUCCESS) continue;
            out.push_back(canonicalOrAsIs(readRegString(account.get(), L"UserFolder")));
        }
    }
    // Only empty entries are removed; duplicates (a known folder and its profile twin, say) stay.
    std::erase_if(out, [](const std::wstring& path) { return path.empty(); });
    return out;
}

LeftoverPlaces currentLeftoverPlaces() {
    LeftoverPlaces p;
    p.localAppData = canonicalKnownFolder(FOLDERID_LocalAppData);
    p.roamingAppData = canonicalKnownFolder(FOLDERID_RoamingAppData);
    p.programData = canonicalKnownFolder(FOLDERID_ProgramData);
    p.programFiles = canonicalKnownFolder(FOLDERID_ProgramFiles);
    p.programFilesX86 = canonicalKnownFolder(FOLDERID_ProgramFilesX86);
    p.profile = canonicalKnownFolder(FOLDERID_Profile);
    // The base places are themselves shared, as is LocalAppData\Programs, where per-user installs
    // go.
    p.shared = {p.localAppData, p.roamingAppData, p.programData, p.programFiles, p.programFilesX86, p.profile};
    if (!p.localAppData.empty()) p.shared.push_back(joinPath(p.localAppData, L"Programs"));
    // Folders that hold what many programs or the user keep: offering one of
    // them, or a folder above one, would offer all of that.
    for (REFKNOWNFOLDERID id :
         {FOLDERID_ProgramFilesX64, FOLDERID_ProgramFilesCommon, FOLDERID_ProgramFilesCommonX86,
          FOLDERID_ProgramFilesCommonX64, FOLDERID_UserProgramFiles, FOLDERID_UserProgramFilesCommon,
          FOLDERID_LocalAppDataLow, FOLDERID_UserProfiles, FOLDERID_Public, FOLDERID_PublicDesktop,
          FOLDERID_PublicDocuments, FOLDERID_PublicDownloads, FOLDERID_PublicMusic, FOLDERID_PublicPictures,
          FOLDERID_PublicVideos, FOLDERID_Desktop, FOLDERID_Documents, FOLDERID_Downloads, FOLDERID_Music,
          FOLDERID_Pictures, FOLDERID_Videos, FOLDERID_SavedGames, FOLDERID_Favorites, FOLDERID_Links,
          FOLDERID_Contacts, FOLDERID_Programs, FOLDERID_StartMenu, FOLDERID_Startup,
          FOLDERID_CommonPrograms, FOLDERID_CommonStartMenu, FOLDERID_CommonStartup, FOLDERID_CommonTemplates,
          FOLDERID_Templates, FOLDERID_SendTo, FOLDERID_Recent, FOLDERID_NetHood, FOLDERID_PrintHood,
          FOLDERID_InternetCache, FOLDERID_Cookies, FOLDERID_History, FOLDERID_CDBurning, FOLDERID_AdminTools,
          FOLDERID_CommonAdminTools, FOLDERID_Fonts, FOLDERID_Windows, FOLDERID_System, FOLDERID_SystemX86})
        p.shared.push_back(canonicalKnownFolder(id));
    wchar_t temp[MAX_PATH + 1];
    // The temp path is added only when it can be made canonical, and a length above MAX_PATH means
    // the buffer was too small.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH) {
        std::optional<std::wstring> canonical = canonicalPath(std::wstring(temp, n), true);
        if (canonical) p.shared.push_back(*canonical);
    }
    // Trees: the Windows and system folders, plus this program's own data folders.
    p.trees = {canonicalKnownFolder(FOLDERID_Windows), canonicalKnownFolder(FOLDERID_System),
               canonicalKnownFolder(FOLDERID_SystemX86)};
    // This program's own settings, history and journal are no leftovers of
    // any program, its own name included.
    for (const auto& folder : ownDataFolders()) p.trees.push_back(folder);
    p.userContent = userContentFolders(p.profile);
    // The parent of all profiles, kept apart from the profile itself.
    p.profileParents = {canonicalKnownFolder(FOLDERID_UserProfiles)};
    return p;
}

// The places are looked up once: they do not change while the program runs.
const LeftoverPlaces& leftoverPlaces() {
    // A function-local static is initialised once, even when several threads call at the same
    // time; the first caller pays for the lookups.
    static const LeftoverPlaces places = currentLeftoverPlaces();
    return places;
}

std::uint64_t folderSizeKb(const std::wstring& folder, std::int64_t budget) {
    std::uint64_t files = 0;
    // Bytes are divided by 1024 with rounding down, so 1500 bytes read as 1 KB. The file count is
    // discarded. Because the budget is taken by value, each call starts with its own full budget.
    return budgetedTreeSize(folder, files, budget, realFolderLister()) / 1024;
}

// The attributes of a path as its folder lists it: a link reads as a link
// (GetFileAttributesW follows links on some systems). The entry's long name
// comes with them.
std::optional<WIN32_FIND_DATAW> listedEntry(const std::wstring& path) {
    // FindFirstFileW would treat '*' or '?' as a pattern and could return some other entry that
    // matches, so such paths are refused.
    if (path.find_first_of(L"*?") != std::wstring::npos) return std::nullopt;
    WIN32_FIND_DATAW data;
    // Only the first result is read; for a path without wildcards it is the entry itself.
    // UniqueFind closes the search.
    UniqueFind find(FindFirstFileW(path.c_str(), &data));
    if (!find) return std::nullopt;
    return data;
}

// The canonical form of the folder holding the path, then the entry's own
// long name: the last component is never followed, whether or not the file
// system would open a link itself when asked to.
std::optional<std::wstring> canonicalEntryPath(const std::wstring& raw) {
    // "C:\a\b\" becomes "C:\a\b", the cut falls before "b", and "b" is the name. Without a
    // backslash, or with nothing after the last one, there is no entry to name.
    const std::wstring path(trimTrailingSeparators(withBackslashes(raw)));
    std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 >= path.size()) return std::nullopt;
    std::wstring name = path.substr(cut + 1);
    // "." or ".." would name the parent or the folder itself, not an entry of it.
    if (name == L"." || name == L"..") return std::nullopt;
    std::optional<WIN32_FIND_DATAW> entry = listedEntry(path);
    std::optional<std::wstring> folder = canonicalPath(std::wstring(parentOf(path)), true);
    if (!entry || !folder) return std::nullopt;
    // cFileName is the name as the folder lists it, so a short 8.3 name in the input comes out in
    // its long form.
    return joinPath(*folder, entry->cFileName);
}

// Bundles the live Windows readings as the functions that the leftover search, the purge plan and
// the elevated step call. They take the registry snapshot they are given and the places read once.
LeftoverSeams currentLeftoverSeams(const UninstallRegistry& registry) {
    LeftoverSeams s;
    s.places = leftoverPlaces();
    s.registered = registry.all;
    for (const auto& app : registry.listed) s.listedNames.push_back(app.name);
    s.probe = probePath;
    s.canonicalize = canonicalEntryPath;
    // The view is chosen explicitly by the flag; any failure to open counts as the key being
    // absent.
    s.keyExists = [](RegistryHive hive, const std::wstring& subkey, bool view32) {
        UniqueRegKey key;
        return RegOpenKeyExW(hive == RegistryHive::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                             subkey.c_str(), 0, KEY_READ | (view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY),
                             key.put()) == ERROR_SUCCESS;
    };
    // 40000 is a count of listed entries, not of bytes. A larger tree yields the total of the part
    // walked before the budget ran out.
    s.folderSizeKb = [](const std::wstring& folder) { return folderSizeKb(folder, 40000); };
    s.folderStamp = [](const std::wstring& folder) { return lookAtPath(folder).stamp; };
    const StartupPlatform startup = windowsStartupPlatform();
    s.runValues = startup.runValues;
    s.expand = startup.expand;
    return s;
}

bool deleteLeftoverFolder(const std::wstring& canonical) {
    std::optional<WIN32_FIND_DATAW> entry = listedEntry(canonical);
    // Refuses, with false, an empty path, a path that does not list, or an entry that is not a
    // directory. The attributes come from the listing, so a top-level link is seen as a link.
    if (canonical.empty() || !entry || !(entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    TreeDeleteOps ops;
    ops.list = realFolderLister();
    // By name, DeleteFileW and RemoveDirectoryW delete what a Linux link
    // leads to under Wine: each entry goes only as itself.
    ops.removeFolder = removeEmptyFolderItself;
    ops.removeLink = deleteEntryItself;
    ops.removeFile = [](const std::wstring& path, std::uint32_t) { return deleteEntryItself(path); };
    return deleteTreeNoFollow(canonical, entry->dwFileAttributes, ops);
}

// "Registry::HKEY_LOCAL_MACHINE\<subkey>" gives the subkey.
std::wstring machineSubkey(const std::wstring& key) {
    // "Registry::HKEY_LOCAL_MACHINE\Software\X" gives "Software\X"; any other form, an HKCU path
    // for instance, gives "".
    constexpr std::wstring_view prefix = L"Registry::HKEY_LOCAL_MACHINE\\";
    return key.starts_with(prefix) ? key.substr(prefix.size()) : std::wstring();
}

bool machineKeyExists(const std::wstring& subkey) {
    UniqueRegKey key;
    // Only "not found" counts as gone; a denied or failed open counts as still there. An empty
    // subkey opens HKLM itself and so also counts as there.
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
           ERROR_FILE_NOT_FOUND;
}

// "hklm32" selects the 32-bit view and every other source the 64-bit view, matching how the
// startup sources name the two machine Run keys.
REGSAM runKeyView(const RunValueRef& value) { return value.source == "hklm32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

// Any failure to open the Run key or to query the value reads as the value being absent.
bool machineRunValueExists(const RunValueRef& value) {
    UniqueRegKey run;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, utf8ToWide(kStartupRunKey).c_str(), 0, KEY_QUERY_VALUE | runKeyView(value),
                      run.put()) != ERROR_SUCCESS)
        return false;
    return RegQueryValueExW(run.get(), utf8ToWide(value.name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// This program started elevated as the purge's step, with the request as its
// one argument. The elevation prompt may stand open for as long as the user
// leaves it (the start returns only once it is answered); the step's own
// readings, taken after it, make that harmless.
void startElevatedStep(const std::string& request) {
    wchar_t self[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    // A return of MAX_PATH + 1 means the module path was cut short, so nothing is started.
    if (n == 0 || n > MAX_PATH) return;
    std::wstring parameters = std::wstring(kElevatedPurgeSwitch) + L" " + utf8ToWide(request);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS provides the handle to wait on. NOASYNC makes the call finish its launch
    // before it returns, and FLAG_NO_UI suppresses error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = self;
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    // A declined elevation prompt makes ShellExecuteExW fail, so the step is only logged and the
    // purge then counts nothing as gone.
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        logEvent("uninstaller", "the elevated purge did not start (declined, or could not run)", GetLastError());
        return;
    }
    UniqueHandle process(info.hProcess);
    // After kElevatedPurgeWaitMs (180 s) the step is left running; uninstPurge then counts
    // whatever is already gone.
    if (WaitForSingleObject(process.get(), kElevatedPurgeWaitMs) != WAIT_OBJECT_0)
        logEvent("uninstaller", "the elevated purge was still running at the end of the wait");
}

void runElevatedStep(const std::string& request) {
    // Already elevated: the step runs in this process, with no prompt and no second process.
    if (processIsElevated())
        runElevatedPurge(request);
    else
        startElevatedStep(request);
}

Guarded<ElevatedPurgeRunner>& installedPurgeRunner() {
    static Guarded<ElevatedPurgeRunner> runner;
    return runner;
}

ElevatedPurgeRunner elevatedPurgeRunner() {
    // The runner is copied under the guard and called outside it, so a runner swapped during a
    // purge does not change that purge or block on the guard.
    ElevatedPurgeRunner runner = installedPurgeRunner().with([](const ElevatedPurgeRunner& r) { return r; });
    return runner ? runner : ElevatedPurgeRunner(runElevatedStep);
}

// The last "uninstLeftovers" reply: the only items a purge accepts. started:
// the entries whose uninstallers "uninstRun" started this run, the only ones
// whose install location a search takes from the page.
struct LastLeftovers {
    // Guards all three members below, for every command that reads or writes them.
    std::mutex m;
    std::vector<LeftoverItem> items;
    LeftoverProgram program;  // what that search was made for
    // uninstRun appends the entries it started; nothing here removes them.
    std::vector<InstalledApp> started;
};
LastLeftovers& lastLeftovers() {
    static LastLeftovers last;
    return last;
}

// The uninstaller "uninstRun" started last, watched by "uninstStatus": the
// page polls, so the command worker goes on answering while it runs.
struct UninstallerWatch {
    std::mutex m;
    // Reset once the uninstaller has ended or is no longer waited for, which closes the handle.
    UniqueHandle process;  // held while it is waited for
    ULONGLONG startedAt = 0;
    UninstallerState state = UninstallerState::none;
    std::int64_t exitCode = 0;
    // Changed by setUninstallWaitLimit, under the same lock.
    std::uint32_t limitMs = kUninstallWaitMs;
};
UninstallerWatch& uninstallerWatch() {
    static UninstallerWatch watch;
    return watch;
}

// Brings the watch up to date; the caller holds its lock.
void refreshWatch(UninstallerWatch& w) {
    // Only a running watch changes. The zero-timeout wait polls without blocking the command
    // worker.
    if (w.state != UninstallerState::running) return;
    if (WaitForSingleObject(w.process.get(), 0) == WAIT_OBJECT_0) {
        // Starts at 1, so an exit code that cannot be read is reported as a failure.
        DWORD code = 1;
        if (!GetExitCodeProcess(w.process.get(), &code)) code = 1;
        w.exitCode = code;
        w.state = UninstallerState::done;
        w.process.reset();
    } else if (GetTickCount64() - w.startedAt >= w.limitMs) {
        // Left running: it may still be waiting for someone to answer it.
        logEvent("uninstaller",
                 "still running after " + std::to_string(w.limitMs / 1000) + " s; no longer waited for");
        w.state = UninstallerState::timedOut;
        w.process.reset();
    }
}

}  // namespace

void enumUninstallEntries(UninstallSource source, const UninstallEntryVisitor& onEntry) {
    HKEY root = source == UninstallSource::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // User sources get no view flag; the machine sources pick the 64- or 32-bit view, and subkeys
    // are opened in that same view.
    REGSAM access = KEY_READ | (source == UninstallSource::machine64   ? KEY_WOW64_64KEY
                                : source == UninstallSource::machine32 ? KEY_WOW64_32KEY
                                                                       : 0);
    UniqueRegKey key;
    if (RegOpenKeyExW(root, kUninstallSubkey, 0, access, key.put()) != ERROR_SUCCESS) return;
    // The loop ends only on ERROR_NO_MORE_ITEMS. Any other error, such as a name longer than 511
    // characters, skips that index.
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        DWORD length = 512;
        LONG r = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        UniqueRegKey owned;
        if (RegOpenKeyExW(key.get(), name, 0, access, owned.put()) != ERROR_SUCCESS) continue;
        HKEY sub = owned.get();
        UninstallValues values;
        // The lambdas hold the raw handle, which `owned` closes after this iteration, so the
        // visitor must not call them once onEntry has returned.
        values.text = [sub](const wchar_t* value) { return readRegString(sub, value); };
        values.number = [sub](const wchar_t* value) { return readRegDword(sub, value); };
        // The length from RegEnumKeyExW excludes the terminator.
        onEntry(std::wstring(name, length), values);
    }
}


// The only caller that probes the disk, so the list can show which entries are broken.
CommandOutcome uninstList() { return installedAppsJson(currentUninstallRegistry(true).listed); }

CommandOutcome uninstRun(const std::string& commandUtf8, std::int64_t quiet) {
    const std::wstring command = utf8ToWide(commandUtf8);
    // Only a command that belongs to a listed entry is run; any other command returns 1 before
    // anything starts.
    std::vector<InstalledApp> entries = entriesOfCommand(command, currentUninstallRegistry(false).listed);
    if (entries.empty()) return 1;
    std::wstring line = uninstallCommandLine(command, quiet != 0);
    std::wstring expanded(2048, L'\0');
    // A line whose expansion is longer than 2048 characters, or whose expansion fails, is kept
    // unexpanded.
    DWORD n = ExpandEnvironmentStringsW(line.c_str(), expanded.data(), 2048);
    if (n >= 1 && n <= 2048) line = expanded.substr(0, n - 1);
    const std::wstring system = systemProgramPath(L"");
    std::optional<UninstallLaunch> launch = resolveUninstallLaunch(line, probePath, trimTrailingSeparators(system));
    if (!launch) return 1;

    UninstallerWatch& w = uninstallerWatch();
    // The lock is held across CreateProcessW, so two concurrent calls cannot both pass the running
    // check and both start an uninstaller.
    std::lock_guard lock(w.m);
    refreshWatch(w);
    // 2 means the previous uninstaller is still running; a finished or timed-out one does not
    // block a new start.
    if (w.state == UninstallerState::running) return 2;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = launch->commandLine;  // CreateProcessW may write into it
    // A null application makes CreateProcessW take the program from the command line.
    // CREATE_NO_WINDOW and SW_HIDE start it hidden.
    if (!CreateProcessW(launch->application.empty() ? nullptr : launch->application.c_str(), commandLine.data(),
                        nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        logEvent("uninstaller", "could not start the uninstaller", GetLastError());
        return 1;
    }
    OwnedProcess started(process);
    {
        auto& last = lastLeftovers();
        // Taken while the watch lock is held. The commands that take only this lock never take the
        // watch lock, so the order cannot deadlock.
        std::lock_guard lastLock(last.m);
        last.started.insert(last.started.end(), entries.begin(), entries.end());
    }
    w.process = std::move(started.process);
    w.startedAt = GetTickCount64();
    w.state = UninstallerState::running;
    // Resets the exit code of any earlier run, so uninstStatus never reports a stale one.
    w.exitCode = 0;
    return 0;
}

CommandOutcome uninstStatus() {
    UninstallerWatch& w = uninstallerWatch();
    std::lock_guard lock(w.m);
    // Polling is what moves the state on; done or timedOut stays until the next uninstRun.
    refreshWatch(w);
    return uninstallerStatusJson(w.state, w.exitCode);
}

void setUninstallWaitLimit(std::uint32_t ms) {
    UninstallerWatch& w = uninstallerWatch();
    std::lock_guard lock(w.m);
    w.limitMs = ms;
}

CommandOutcome uninstLeftovers(const std::string& name, const std::string& publisher, const std::string& installLocation) {
    const std::wstring wideName = utf8ToWide(name);
    std::wstring location;
    {
        auto& last = lastLeftovers();
        std::lock_guard lock(last.m);
        // An install location from the page is accepted only as vouchedInstallLocation allows,
        // checked against the entries started this run.
        location = vouchedInstallLocation(wideName, utf8ToWide(installLocation), last.started);
    }
    // The scan walks the disk outside the lock, so other commands are not blocked meanwhile. When
    // two searches overlap, the last to finish replaces the stored items.
    std::vector<LeftoverItem> items = scanUninstallLeftovers(wideName, utf8ToWide(publisher), location,
                                                             currentLeftoverSeams(currentUninstallRegistry(false)));
    std::string reply = leftoversJson(items);
    auto& last = lastLeftovers();
    std::lock_guard lock(last.m);
    last.items = std::move(items);
    // The stored items and program are replaced together under one lock, so a purge never pairs
    // items with another search's program.
    last.program = {wideName, utf8ToWide(publisher), location};
    return reply;
}

CommandOutcome uninstPurge(const std::string& lines) {
    std::vector<LeftoverItem> offered;
    LeftoverProgram program;
    {
        auto& last = lastLeftovers();
        std::lock_guard lock(last.m);
        // Copies are taken under the lock, so a search that finishes during the purge does not
        // change the items being purged.
        offered = last.items;
        program = last.program;
    }
    // Without any lines, or with no earlier search, nothing is deleted and the count is 0.
    if (lines.empty() || offered.empty()) return 0;
    PurgePlan plan = planPurge(utf8ToWide(lines), offered, currentLeftoverSeams(currentUninstallRegistry(false)));
    plan.program = std::move(program);
    std::int64_t count = 0;
    // The user's own items are deleted in this process, and each success counts one.
    for (const auto& subkey : plan.userKeys)
        if (RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str()) == ERROR_SUCCESS) ++count;
    for (const auto& value : plan.userRunValues) {
        UniqueRegKey run;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, utf8ToWide(kStartupRunKey).c_str(), 0, KEY_SET_VALUE, run.put()) ==
                ERROR_SUCCESS &&
            RegDeleteValueW(run.get(), utf8ToWide(value.name).c_str()) == ERROR_SUCCESS)
            ++count;
    }
    for (const auto& folder : plan.userFolders)
        if (deleteLeftoverFolder(folder)) ++count;
    // Machine items go to the elevated step and are counted afterwards by looking at what is gone.
    if (plan.elevatedCount() > 0) {
        elevatedPurgeRunner()(elevatedPurgeRequest(plan));
        // What is gone afterwards is what was done: the elevated step's exit
        // code tells only that it ended.
        for (std::size_t i = 0; i < plan.elevatedFolders.size(); ++i) {
            const std::wstring& folder = plan.elevatedFolders[i];
            // A folder that no longer lists counts as deleted, whatever removed it; one still
            // present whose stamp changed is reported as changed.
            if (!listedEntry(folder))
                ++count;
            else if (lookAtPath(folder).stamp != plan.elevatedStamps[i])
                logEvent("uninstaller", "a folder changed after it was confirmed; it was left as it is");
        }
        for (const auto& key : plan.elevatedKeys)
            if (!machineKeyExists(machineSubkey(key))) ++count;
        for (const auto& value : plan.elevatedRunValues)
            if (!machineRunValueExists(value)) ++count;
    }
    // The count covers items that are gone, not items requested.
    return count;
}

std::uint32_t runElevatedPurge(std::string_view request) {
    std::optional<PurgePlan> plan = readElevatedPurgeRequest(request);
    if (!plan) {
        logEvent("uninstaller", "the elevated purge was handed no request it could read; it deleted nothing");
        return 1;
    }
    // Any program of the user may start this step with a request of its
    // own: it deletes only what its own search for the program finds here,
    // against the places and the programs registered now.
    LeftoverSeams seams = currentLeftoverSeams(currentUninstallRegistry(false));
    // Returning zero keeps the step from walking folder trees just to measure them.
    seams.folderSizeKb = [](const std::wstring&) { return std::uint64_t{0}; };  // the screen's concern
    const ElevatedPurgeWork work = elevatedPurgeWork(*plan, seams);
    for (const std::string& what : work.refused)
        logEvent("uninstaller", "the elevated purge refused a " + what + " that no search for the program finds");
    // Folders are checked against where registered programs live now, in canonical form.
    const std::vector<std::wstring> locations = registeredLocations(seams.registered, seams.canonicalize);
    for (std::size_t i = 0; i < work.folders.size(); ++i) {
        const std::wstring& folder = work.folders[i];
        std::optional<std::wstring> canonical = seams.canonicalize(folder);
        // The folder must already be in its exact canonical form, so a path that reaches somewhere
        // else through another spelling or a link is skipped, as are folders the place checks
        // refuse.
        if (!canonical || *canonical != folder || !isSafeToDeletePath(folder, seams.places) ||
            holdsRegisteredLocation(folder, locations) || isUnderUserProfile(folder, seams.places))
            continue;
        // Right before the delete: a folder that no longer reads as the user
        // confirmed it is left as it is.
        if (lookAtPath(folder).stamp != work.stamps[i]) continue;
        // The result is ignored: the caller counts by looking afterwards.
        deleteLeftoverFolder(folder);
    }
    for (const std::wstring& subkey : work.keys) {
        UniqueRegKey parent;
        // The cut splits off the last component, so the parent is opened with delete rights and
        // the child tree is deleted by name. A subkey with no backslash, directly under HKLM, is
        // skipped.
        const std::size_t cut = subkey.rfind(L'\\');
        // An embedded NUL would make c_str() stop early and name a different, shorter key, so such
        // a request is refused.
        if (cut == std::wstring::npos || subkey.find(L'\0') != std::wstring::npos ||
            isProtectedRegistryKey(L"HKLM\\" + subkey) ||
            !seams.keyExists(RegistryHive::localMachine, subkey, false) ||
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.substr(0, cut).c_str(), 0,
                          KEY_READ | DELETE | KEY_SET_VALUE | KEY_WOW64_64KEY, parent.put()) != ERROR_SUCCESS)
            continue;
        RegDeleteTreeW(parent.get(), subkey.substr(cut + 1).c_str());
    }
    for (const LeftoverItem::RunEntry& found : work.runValues) {
        // Right before the delete: the value still holds the command found.
        const StartupSource* source = findStartupSource("run", found.source);
        bool unchanged = false;
        // The delete goes ahead only when some value of the same source still has both the found
        // name and the found command; an unknown source or no reader leaves it in place.
        if (source && seams.runValues)
            for (const RunValue& value : seams.runValues(*source))
                unchanged = unchanged || (value.name == found.name && value.command == found.command);
        const RunValueRef value{found.source, found.name};
        UniqueRegKey run;
        // The NUL check guards the value name for the same reason as for keys.
        if (unchanged && found.name.find('\0') == std::string::npos &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, utf8ToWide(kStartupRunKey).c_str(), 0, KEY_SET_VALUE | runKeyView(value),
                          run.put()) == ERROR_SUCCESS)
            RegDeleteValueW(run.get(), utf8ToWide(value.name).c_str());
    }
    // 0 only says the request was read; individual deletes are not reported.
    return 0;
}

void setElevatedPurgeRunner(ElevatedPurgeRunner runner) {
    // The assignment happens under the guard that elevatedPurgeRunner reads through.
    installedPurgeRunner().with([&](ElevatedPurgeRunner& r) { r = std::move(runner); });
}

namespace {

// Whether the entry's key is still in the registry, in the view it was
// listed from.
bool entryKeyExists(const EntryRemoval& entry) {
    // Opened in the same hive and view that enumUninstallEntries read the entry from.
    HKEY root = entry.source == UninstallSource::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM view = entry.source == UninstallSource::machine64   ? KEY_WOW64_64KEY
                  : entry.source == UninstallSource::machine32 ? KEY_WOW64_32KEY
                                                               : 0;
    UniqueRegKey key;
    LONG r = RegOpenKeyExW(root, uninstallEntryKey(entry).c_str(), 0, KEY_READ | view, key.put());
    // A key that cannot be read for another reason counts as still there.
    return r != ERROR_FILE_NOT_FOUND;
}

}  // namespace

CommandOutcome uninstRemoveEntry(const std::string& regKey) {
    // Only an entry on the current list is removed; any other key is rejected with 0 before
    // anything is deleted.
    std::optional<EntryRemoval> entry = listedEntryToRemove(utf8ToWide(regKey), currentUninstallRegistry(false).listed);
    if (!entry) return 0;
    // A user entry is deleted here directly; a machine entry goes through the script that
    // removeEntryScript builds, run by runPowerShellTry.
    if (entry->source == UninstallSource::user)
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstallEntryKey(*entry).c_str());
    else
        runPowerShellTry(removeEntryScript(*entry));
    // An elevated script's exit code tells that it ended, not that the key
    // went: removed is what the registry says afterwards.
    if (!entryKeyExists(*entry)) return 1;
    logEvent("uninstaller", "an entry asked to be removed is still in the registry");
    return 0;
}

}  // namespace tamsel
