#pragma once
// Installed programs, their uninstallers, what they leave behind and the purge
// of it.
//
// This is the feature that deletes the most, and what it deletes is chosen by
// names taken from the registry, so every candidate is checked against what
// other programs and the system hold: a folder or key that another registered
// program has a claim on, a known folder (or a folder above one), a profile
// root or a key near a hive's root is never offered, and the purge deletes only
// what the last search offered, checked again in its canonical form, without
// ever following a link.
//
// The rules are plain functions over injected readers (registry values, path
// probes, canonical forms, a folder lister) so that they run on recorded
// inputs; uninstall_win.cpp supplies the Windows readers and the page commands.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_command.h"
#include "maintenance/delete_guard.h"
#include "maintenance/startup.h"
#include "maintenance/walk.h"

namespace tamsel {

// --- Installed programs ----------------------------------------------------

// The three uninstall sources, in the order one listing pass reads them.
enum class UninstallSource { machine64, machine32, user };
inline constexpr UninstallSource kUninstallSources[] = {UninstallSource::machine64, UninstallSource::machine32,
                                                        UninstallSource::user};
// "m64", "m32", "u": the tag that starts an entry's regKey.
const wchar_t* uninstallViewTag(UninstallSource source);
// "machine" or "user".
const char* uninstallScope(UninstallSource source);

struct InstalledApp {
    std::wstring name;
    std::wstring publisher;
    std::wstring version;
    std::wstring installLocation;
    std::wstring uninstall;
    std::wstring quietCmd;
    std::wstring icon;
    std::uint64_t sizeKb = 0;
    std::string scope;
    std::wstring regKey;  // view tag, "|", subkey name
    bool broken = false;
};

// Every subkey of the three sources, shown or not: the programs whose folders
// and keys the leftover search must leave alone.
struct RegisteredProgram {
    std::wstring name;
    std::wstring publisher;
    std::wstring installLocation;
};

// The values of one uninstall subkey, read on demand. text: a REG_SZ or
// REG_EXPAND_SZ value (expanded), "" when missing or of another type. number:
// a REG_DWORD value, nothing for any other type.
struct UninstallValues {
    std::function<std::wstring(const wchar_t* name)> text;
    std::function<std::optional<std::uint32_t>(const wchar_t* name)> number;
};
// Calls onEntry for every subkey of the source that could be opened, in the
// order the registry enumerates them; a source that cannot be opened calls
// nothing.
using UninstallEntryVisitor = std::function<void(const std::wstring& subkey, const UninstallValues& values)>;
using EnumerateUninstallSource = std::function<void(UninstallSource source, const UninstallEntryVisitor& onEntry)>;

enum class PathKind { missing, file, folder };
using ProbePath = std::function<PathKind(const std::wstring& path)>;

struct UninstallRegistry {
    std::vector<InstalledApp> listed;       // what "uninstList" shows, in order
    std::vector<RegisteredProgram> all;     // every subkey of every source
};

// One listing pass over the three sources with one set of seen names. probe
// decides `broken`; without one every entry reads as not broken.
UninstallRegistry readUninstallRegistry(const EnumerateUninstallSource& enumerate, const ProbePath& probe = {});

// The program a command starts, or "" when it runs through the Windows
// installer or a library entry point.
std::wstring classifyUninstallCommand(std::wstring_view command);
// A DisplayIcon without its ",index" (kept whole when a backslash follows the
// last comma).
std::wstring trimUninstallIcon(std::wstring_view icon);
// An entry whose program is gone and whose entry alone is left.
bool isBrokenEntry(const std::wstring& installLocation, const std::wstring& programPath, const ProbePath& probe);

// The "uninstList" reply.
std::string installedAppsJson(const std::vector<InstalledApp>& apps);

// --- Running an uninstaller --------------------------------------------------

// How long an uninstaller is waited for: after that it is left running and
// "uninstStatus" answers that the wait timed out.
constexpr std::uint32_t kUninstallWaitMs = 600000;

// What "uninstStatus" tells of the uninstaller "uninstRun" started last:
// {"state":"none"} before any, {"state":"running"}, {"state":"done","code":N}
// with its exit code, or {"state":"timeout"} once it ran past the wait.
enum class UninstallerState { none, running, done, timedOut };
std::string uninstallerStatusJson(UninstallerState state, std::int64_t exitCode = 0);

// Whether command is, exactly, the uninstall command or the quiet uninstall
// command of a listed entry.
bool isRegisteredUninstallCommand(std::wstring_view command, const std::vector<InstalledApp>& listed);
// The product code a Windows installer command names ("{...}", from the first
// "{" to the first "}" after it), or "" when there is none or it is not a GUID.
std::wstring extractProductCode(std::wstring_view command);
// The line to run: the command as registered, or for a quiet Windows installer
// command with a product code "msiexec.exe /x{code} /qn /norestart".
std::wstring uninstallCommandLine(std::wstring_view command, bool quiet);

// What CreateProcess gets. An unquoted line whose program path holds blanks is
// resolved here, to the first prefix ending at a blank that is an existing
// ".exe" file, and passed as the application with the line
// quoted: left to CreateProcess, C:\Program Files\A\u.exe would first try
// C:\Program.exe. application stays empty for a quoted path or a single word
// with a folder. A bare program name (quoted or not; ".exe" added when it has
// no extension) is taken from systemFolder only, and msiexec, in any case
// and wherever the line places it, is the system folder's: CreateProcess
// would look for a bare name in the program's folder and the current one
// first. None when nothing that exists would start.
struct UninstallLaunch {
    std::wstring application;
    std::wstring commandLine;
};
std::optional<UninstallLaunch> resolveUninstallLaunch(const std::wstring& expandedLine, const ProbePath& probe,
                                                      std::wstring_view systemFolder);

// --- Leftovers -------------------------------------------------------------

struct LeftoverItem {
    std::wstring path;   // a folder as found, or root name + "\" + subkey
    std::string type;    // "dir" or "reg"
    std::string scope;   // "user" or "system"
    std::uint64_t sizeKb = 0;
    // Offered ticked: its path names the program. A folder or key found only
    // through the publisher's name may hold the publisher's other programs'
    // data, so the user ticks it.
    bool ticked = true;
    // A folder's reading when it was offered (as "deleteLook" gives it); a
    // purge takes the folder only while it still reads so. Empty for a key.
    std::string stamp{};
    // A startup entry (Run value) the program left: its source's key
    // ("hkcu", "hklm", "hklm32"), the value's name and the command it held
    // when offered (UTF-8, as the startup list reads them). None for a
    // folder or a key; the reply shows it as a registry item whose path
    // ends in the value's name.
    struct RunEntry {
        std::string source;
        std::string name;
        std::string command;
    };
    std::optional<RunEntry> run = std::nullopt;
};

// The folders the search builds on and the places it never offers. Paths are
// canonical; an empty one is a folder that could not be looked up.
struct LeftoverPlaces {
    std::wstring localAppData;
    std::wstring roamingAppData;
    std::wstring programData;
    std::wstring programFiles;
    std::wstring programFilesX86;
    std::wstring profile;
    // Never offered, nor any folder above them: known folders (the bases
    // above, LocalAppData\Programs, Common Files, the profile and its library
    // folders, the folder of all profiles...).
    std::vector<std::wstring> shared;
    // Nothing inside them is offered either: the Windows folder, the
    // system folders and this program's own data folders.
    std::vector<std::wstring> trees;
    // The user's own files, treated as trees: the library folders, Desktop,
    // Downloads and the cloud-synced folders that hold their twins.
    std::vector<std::wstring> userContent;
    // A folder directly inside one of these is some user's profile root.
    std::vector<std::wstring> profileParents;
};

enum class RegistryHive { currentUser, localMachine };

struct LeftoverSeams {
    LeftoverPlaces places;
    std::vector<RegisteredProgram> registered;   // every entry registered now
    std::vector<std::wstring> listedNames;       // names "uninstList" shows now
    ProbePath probe;                             // a link to a folder reads as a folder
    Canonicalize canonicalize;                   // the link itself, never its target
    std::function<bool(RegistryHive hive, const std::wstring& subkey, bool view32)> keyExists;
    std::function<std::uint64_t(const std::wstring& folder)> folderSizeKb;
    // A canonical folder's reading now (lookAtFolder's stamp); none: folders
    // are offered and purged without one.
    std::function<std::string(const std::wstring& folder)> folderStamp{};
    // The startup list's readers: the Run values of a source and the
    // expansion of their program paths. Without them no startup entry is
    // offered.
    std::function<std::vector<RunValue>(const StartupSource&)> runValues;
    ExpandEnvironment expand;
};

// Drops " * / : < > ? \ | and then trailing blanks and dots; nothing is left
// of a text holding a control character.
std::wstring sanitizeFolderName(std::wstring_view text);
// The names the search tries for a program: its sanitized display name, and
// that name without the version it ends in ("App 3.2 (64-bit)" also tries
// "App"), when something is left.
std::vector<std::wstring> leftoverNameTokens(std::wstring_view name);
// The same for a publisher: its sanitized name, and that name without the
// company form it ends in ("Vendor, LLC" also tries "Vendor").
std::vector<std::wstring> leftoverPublisherTokens(std::wstring_view publisher);
// Whether another registered program has a claim on a token: the token's
// words begin the words of that program's name or publisher (letter case
// aside), so "Vendor" is claimed by "Vendor Browser" and by "Vendor LLC".
bool tokenClaimedByAnother(std::wstring_view token, const std::vector<RegisteredProgram>& registered);

// What the program may have left behind. Nothing while an entry of that name
// is still listed (the uninstaller was cancelled, failed or still runs).
// Folders and keys named after the program are offered ticked; those named
// after the publisher alone unticked, and only when no other registered
// program has a claim on the publisher's name. Last, ticked, the startup
// entries that start a program inside the program's own folders (its
// install location, or a folder named after it): when that program is gone,
// or lies in a folder offered above. An entry whose program lies in a
// folder another registered program is installed in is never offered.
std::vector<LeftoverItem> scanUninstallLeftovers(const std::wstring& name, const std::wstring& publisher,
                                                 const std::wstring& installLocation, const LeftoverSeams& seams);
std::string leftoversJson(const std::vector<LeftoverItem>& items);

// A canonical folder that may be offered and deleted as a whole: a drive
// path under 260 characters that is not a drive root, not a shared place nor
// above one, neither inside nor above a tree or a user content folder, and
// not a profile root.
bool isSafeToDeletePath(const std::wstring& canonical, const LeftoverPlaces& places);
// The install locations of the registered programs, each as written
// (unquoted, with backslashes) and, where it resolves, in canonical form.
std::vector<std::wstring> registeredLocations(const std::vector<RegisteredProgram>& registered,
                                              const Canonicalize& canonicalize);
// Whether a canonical folder is, or is above, one of those locations.
bool holdsRegisteredLocation(const std::wstring& canonical, const std::vector<std::wstring>& locations);
// Inside LocalAppData, RoamingAppData or the profile folder, by whole
// components of the canonical path.
bool isUnderUserProfile(const std::wstring& canonical, const LeftoverPlaces& places);
// A registry path ("HKCU\..." or "HKLM\...") that must never be deleted: a
// bare hive, a key one level below it, anything outside Software, and the
// keys the system and all programs share (Software\Microsoft, Classes,
// Policies, WOW6432Node and what is under them).
bool isProtectedRegistryKey(std::wstring_view path);

// --- Purge -------------------------------------------------------------------

// A startup entry's value under a Run key.
struct RunValueRef {
    std::string source;  // "hkcu", "hklm", "hklm32"
    std::string name;
};

// The program a search for leftovers was made for, as the search was given
// it: the elevated step of a purge searches again for it itself.
struct LeftoverProgram {
    std::wstring name;
    std::wstring publisher;
    std::wstring installLocation;
};

struct PurgePlan {
    // Whose leftovers these are: the elevated step deletes only what its own
    // search for this program finds.
    LeftoverProgram program{};
    std::vector<std::wstring> userKeys;          // subkeys of HKEY_CURRENT_USER, deleted directly
    std::vector<RunValueRef> userRunValues;      // values of the user's Run key, deleted directly
    std::vector<RunValueRef> elevatedRunValues;  // values of the machine's Run keys
    std::vector<std::wstring> userFolders;       // canonical, inside the profile, deleted directly
    std::vector<std::wstring> elevatedFolders;   // canonical, deleted by the elevated step
    // The reading each of elevatedFolders must still give, in the same order:
    // the elevated step takes a folder only while it reads so.
    std::vector<std::string> elevatedStamps{};
    std::vector<std::wstring> elevatedKeys;      // "Registry::HKEY_LOCAL_MACHINE\..."
    std::size_t elevatedCount() const {
        return elevatedFolders.size() + elevatedKeys.size() + elevatedRunValues.size();
    }
    // Folders, as offered, that no longer read as the user confirmed them
    // (changed or gone): left as they are.
    std::vector<std::wstring> changed{};
};

// "HKCU\rest" gives rest; anything else nothing.
std::optional<std::wstring> parseUserHiveKey(std::wstring_view path);
std::wstring toPowerShellRegistryPath(std::wstring_view path);

// The lines of "uninstPurge" (folders, and keys written "REG:" + path), each
// exactly an item of the last search's reply and taken once, checked again
// (folders in canonical form against the places and the programs registered
// now), and sorted into what is deleted directly and what needs elevation. A
// line that names anything the reply did not offer makes the whole plan
// empty: such a request does not come from the page's own choice. A folder's
// line may end in a tab and the stamp of the reading the user confirmed
// (else the offer's stamp is the one): with seams.folderStamp, a folder that
// no longer reads so goes to changed instead. A startup entry is planned only
// while its source still holds that value with the command it had when
// offered, and its program lies in no registered program's folder.
PurgePlan planPurge(const std::wstring& lines, const std::vector<LeftoverItem>& lastReply, const LeftoverSeams& seams);
// The elevated step's work as it travels to the elevated process: the hex
// of a JSON text, so its command line holds nothing but hex digits, and every
// path and name stays data. It names the program whose leftovers these are.
std::string elevatedPurgeRequest(const PurgePlan& plan);
// The program and the elevated part of a plan back from a request: folders
// each with a reading, keys under "Registry::HKEY_LOCAL_MACHINE\", values
// of the machine's Run keys. None when the text is anything else, names a
// key the purge never deletes, or any of its texts holds a control
// character (a NUL ends a name where Windows reads it, so the key deleted
// would not be the key checked): such a request deletes nothing at all.
std::optional<PurgePlan> readElevatedPurgeRequest(std::string_view request);

// What the elevated step deletes. Any program of the user can start that
// step with a request of its own, so the request only chooses among what the
// step's own search for the request's program finds on this machine (the
// same search the screen showed, over seams of this machine): the machine's
// folders (canonical, as found here, each with the reading the user
// confirmed, which it must still give right before its delete), keys and
// Run values (with the command each held when found). Whatever else the
// request names is refused: one word a refused item ("folder", "key",
// "startup entry"), for the log.
struct ElevatedPurgeWork {
    std::vector<std::wstring> folders;
    std::vector<std::string> stamps;
    std::vector<std::wstring> keys;  // subkeys of HKEY_LOCAL_MACHINE
    std::vector<LeftoverItem::RunEntry> runValues;
    std::vector<std::string> refused;
};
ElevatedPurgeWork elevatedPurgeWork(const PurgePlan& request, const LeftoverSeams& seams);
// The command-line switch that makes the program the elevated step.
inline constexpr const wchar_t* kElevatedPurgeSwitch = L"--purge-leftovers";

// Deletes a folder and everything in it without following any link: a link
// met inside it, or the folder itself when it is one (attributes as its
// parent lists it), is removed itself and its target left as it is. True when
// the folder is gone.
struct TreeDeleteOps {
    ListFolder list;                                               // never lists a link
    std::function<bool(const std::wstring& path)> removeFolder;    // an empty folder
    std::function<bool(const std::wstring& path)> removeLink;      // a link itself
    std::function<bool(const std::wstring& path, std::uint32_t attributes)> removeFile;
};
bool deleteTreeNoFollow(const std::wstring& folder, std::uint32_t attributes, const TreeDeleteOps& ops);

// --- Removing a dead entry -----------------------------------------------------

struct EntryRemoval {
    UninstallSource source = UninstallSource::user;
    std::wstring subkey;
};
// The entry a regKey names, when it is exactly the regKey of a listed entry
// and its subkey name is a single key name.
std::optional<EntryRemoval> listedEntryToRemove(std::wstring_view regKey, const std::vector<InstalledApp>& listed);
// "Software\[WOW6432Node\]Microsoft\Windows\CurrentVersion\Uninstall\" + subkey.
std::wstring uninstallEntryKey(const EntryRemoval& entry);
// The elevated command that deletes a machine entry.
std::string removeEntryScript(const EntryRemoval& entry);

// The location to search for a program's leftovers: location when one of the
// entries whose uninstaller ran this run has that name and that install
// location (both as the registry gave them, letter case aside), else "".
std::wstring vouchedInstallLocation(const std::wstring& name, const std::wstring& location,
                                    const std::vector<InstalledApp>& started);
// The listed entries a registered command belongs to.
std::vector<InstalledApp> entriesOfCommand(std::wstring_view command, const std::vector<InstalledApp>& listed);

// --- Page commands (uninstall_win.cpp; on the host build page_commands_posix.cpp)

CommandOutcome uninstList();
// Starts the registered command and answers at once: 0 started, 1 refused or
// not started, 2 while the uninstaller started before still runs. The page
// then polls uninstStatus; the command worker never waits for an uninstaller.
CommandOutcome uninstRun(const std::string& command, std::int64_t quiet);
CommandOutcome uninstStatus();
// The wait limit of uninstStatus; kUninstallWaitMs unless a test sets another.
void setUninstallWaitLimit(std::uint32_t ms);
// The install location the page names is searched only when it is the one
// of an entry of that name whose uninstaller "uninstRun" started this run
// (vouchedInstallLocation); the page can name no other folder.
CommandOutcome uninstLeftovers(const std::string& name, const std::string& publisher,
                               const std::string& installLocation);
CommandOutcome uninstPurge(const std::string& lines);
CommandOutcome uninstRemoveEntry(const std::string& regKey);

}  // namespace tamsel
