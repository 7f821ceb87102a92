/*
 * Exercises the Windows startup page and the logon task against the real registry, Startup folders
 * and task scheduler of the machine running the tests. Each test plants its own Run values and
 * shortcut files through small scope guards (PlantedValue, PlantedFile, ApprovedCleanup,
 * ScopedTemp). Their destructors undo each change even after a failed assertion. The tests then
 * call startupList, startupSet or setStartWithWindows and check the JSON these return and the
 * registry values they leave behind. The logon-task tests first point TMP and TEMP at a private
 * folder, so counting and rewriting definition files there touches only this process's files.
 */
#include <windows.h>
#include <shlobj.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/com_win.h"
#include "base/command_runner_win.h"
#include "base/file_io.h"
#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/logon_task_win.h"
#include "maintenance/startup.h"
#include "maintenance/watch.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

using nlohmann::json;

// Every name this program plants carries its own prefix, so the other test
// programs sharing the prefix never meet them, nor they ours.
constexpr const wchar_t* kTag = L"TamselStartupTest";

// A subkey path relative to a hive, used under both HKCU and HKLM; the 32-bit copy under HKLM is
// reached through KEY_WOW64_32KEY, not through a WOW6432Node path.
const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash so a subkey such as Run, Run32 or StartupFolder is appended directly, as in
// kApprovedValue + L"Run".
const std::wstring kApprovedValue = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

// A registry value that exists for the scope's length, removed even when an
// assertion fails.
struct PlantedValue {
    // Kept so the destructor deletes the same value, in the same hive, key and registry view, that
    // the constructor wrote.
    HKEY root;
    std::wstring key, name;
    REGSAM view;
    // Creates the key when it is absent and writes size raw bytes of data. Failures are recorded
    // as non-fatal, so the object is still built and its destructor still runs.
    PlantedValue(HKEY r, std::wstring k, std::wstring n, REGSAM v, DWORD type, const void* data, DWORD size)
        : root(r), key(std::move(k)), name(std::move(n)), view(v) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        // A failed create leaves h null; the write is skipped and only the EXPECT above records
        // the failure.
        if (!h) return;
        EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(h);
    }
    // Deletes only the value; a key the constructor had to create is left in place.
    ~PlantedValue() { deleteValue(root, key, name, view); }

    // Static so ApprovedCleanup and the pre-cleaning loop can delete values they never wrote. A
    // view of 0 opens the process's default view. A key that cannot be opened, or a value already
    // gone, is silently ignored.
    static void deleteValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view = 0) {
        HKEY h = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | view, &h) != ERROR_SUCCESS) return;
        RegDeleteValueW(h, name.c_str());
        RegCloseKey(h);
    }
};

// The byte size counts the terminating NUL: a 10-character command gives (10 + 1) * 2 = 22 bytes.
// The object is returned as a prvalue, so with C++17 guaranteed elision the caller's variable is
// that very object, and the value is deleted once, when that variable leaves scope.
PlantedValue runCommand(HKEY root, REGSAM view, const std::wstring& name, const std::wstring& command) {
    return PlantedValue(root, kRun, name, view, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

// The approved values the switches write, removed at the end of the scope.
struct ApprovedCleanup {
    // Every name in names is deleted under every hive and subkey pair here, a full cross product.
    std::vector<std::pair<HKEY, std::wstring>> keysAndNames;  // key relative to kApprovedValue
    std::vector<std::wstring> names;
    // In the first test that is 5 keys times 5 names, 25 deletions; most find nothing and are
    // ignored.
    ~ApprovedCleanup() {
        for (const auto& [root, key] : keysAndNames)
            for (const auto& name : names) PlantedValue::deleteValue(root, kApprovedValue + key, name);
    }
};

// Returns the raw bytes of a REG_BINARY value, or nullopt when the value is missing, has another
// type, or does not fit the 256-byte buffer (the call then fails). RRF_RT_ANY lets any type
// through so the type can be checked afterwards; size comes back as the byte count actually read.
std::optional<std::string> readBinary(HKEY root, const std::wstring& key, const std::wstring& name) {
    BYTE data[256];
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_BINARY) return std::nullopt;
    // Built with an explicit length so the zero bytes inside the value are kept, which the 12-byte
    // comparisons depend on.
    return std::string(reinterpret_cast<char*>(data), size);
}

// A file of arbitrary text under a shortcut name, removed on scope exit. The expected entries give
// the .lnk file's own path, so the listing is checked without any shortcut target.
struct PlantedFile {
    fs::path path;
    explicit PlantedFile(fs::path p) : path(std::move(p)) {
        // Creates any missing parent folders so the write below has somewhere to go.
        fs::create_directories(path.parent_path());
        test::writeFileText(path, "not a real shortcut");
    }
    ~PlantedFile() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when the file is already gone
        // or cannot be removed.
        fs::remove(path, ec);
    }
};

// Returns the first element whose id equals the given one, or an empty object when none does;
// callers test that with empty(). value() with a default tolerates elements that lack an id.
json findEntry(const json& list, const std::string& id) {
    for (const json& e : list)
        if (e.value("id", "") == id) return e;
    return json::object();
}

json listNow() {
    // Parsing with exceptions off yields a discarded value on malformed text instead of throwing.
    // is_array then fails, the EXPECT records it, and an empty array is returned so later lookups
    // simply find nothing.
    json list = json::parse(startupList(), nullptr, false);
    EXPECT_TRUE(list.is_array());
    return list.is_array() ? list : json::array();
}

// Plants one entry in each place the list reads (HKCU Run, HKLM Run in both views, the user and
// common Startup folders) plus two decoys. It then checks each entry's fields, and that switching
// it off and on writes the approved value only under its own source.
TEST(StartupWin, EntriesFromAllFivePlacesWithTheirSwitches) {
    const std::wstring tag = kTag;
    const std::string t = wideToUtf8(tag);
    test::TempDir dir;
    const fs::path big = dir / "big.exe";
    {
        // 150 MiB by moving the file's end: no need to write the bytes.
        HANDLE h = CreateFileW(big.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        // 150ll << 20 is 157,286,400 bytes. This entry is expected with impact high, while the
        // small system program gives low and the missing path gives missing.
        size.QuadPart = 150ll << 20;
        // Return values are not checked; if extending fails the file stays small and the impact
        // check reports it.
        SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        CloseHandle(h);
    }
    // A REG_DWORD Run value; the list must skip it, so its name is in no expected id.
    const DWORD number = 1;
    PlantedValue user = runCommand(HKEY_CURRENT_USER, 0, tag + L"User", L"\"" + big.wstring() + L"\" --quiet");
    PlantedValue dword(HKEY_CURRENT_USER, kRun, tag + L"Dword", 0, REG_DWORD, &number, sizeof number);
    // Written through the 64-bit view with an unexpanded %SystemRoot%; the expected path is the
    // expanded one, built from GetWindowsDirectoryW below.
    PlantedValue machine = runCommand(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, tag + L"Machine",
                                      L"%SystemRoot%\\system32\\notepad.exe /a");
    // Written through the 32-bit view and naming a path that does not exist, hence type HKLM Run
    // (32-bit) and impact missing.
    PlantedValue machine32 = runCommand(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, tag + L"Machine32",
                                        L"C:\\Missing\\nothing.exe");
    PlantedFile userLink(fs::path(knownFolderPath(FOLDERID_Startup)) / (tag + L"User.lnk"));
    PlantedFile commonLink(fs::path(knownFolderPath(FOLDERID_CommonStartup)) / (tag + L"Common.lnk"));
    // Not a .lnk file: it lies in the Startup folder yet must not be listed.
    PlantedFile notALink(fs::path(knownFolderPath(FOLDERID_Startup)) / (tag + L"Readme.txt"));

    ApprovedCleanup cleanup;
    cleanup.keysAndNames = {{HKEY_CURRENT_USER, L"Run"},
                            {HKEY_LOCAL_MACHINE, L"Run"},
                            {HKEY_LOCAL_MACHINE, L"Run32"},
                            {HKEY_CURRENT_USER, L"StartupFolder"},
                            {HKEY_LOCAL_MACHINE, L"StartupFolder"}};
    cleanup.names = {tag + L"User", tag + L"Machine", tag + L"Machine32", tag + L"User.lnk", tag + L"Common.lnk"};
    // Deletes approved values left over from an earlier run, so every entry starts switched on, as
    // the checks on "on" expect.
    for (const auto& [root, key] : cleanup.keysAndNames)
        for (const auto& name : cleanup.names) PlantedValue::deleteValue(root, kApprovedValue + key, name);

    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    // approvedKey is the subkey under kApprovedValue where the switch must write. approvedName is
    // the Run value's name, or for a folder entry the file name with .lnk, while the listed
    // display name drops the extension.
    struct Want {
        std::string id, name, path, type, impact;
        HKEY root;
        std::wstring approvedKey, approvedName;
    } want[] = {
        {"run|hkcu|" + t + "User", t + "User", pathToUtf8(big), "HKCU Run", "high", HKEY_CURRENT_USER, L"Run",
         tag + L"User"},
        {"run|hklm|" + t + "Machine", t + "Machine", wideToUtf8(windows) + "\\system32\\notepad.exe", "HKLM Run",
         "low", HKEY_LOCAL_MACHINE, L"Run", tag + L"Machine"},
        {"run|hklm32|" + t + "Machine32", t + "Machine32", "C:\\Missing\\nothing.exe", "HKLM Run (32-bit)", "missing",
         HKEY_LOCAL_MACHINE, L"Run32", tag + L"Machine32"},
        {"folder|user|" + t + "User.lnk", t + "User", pathToUtf8(userLink.path), "Startup folder", "low",
         HKEY_CURRENT_USER, L"StartupFolder", tag + L"User.lnk"},
        {"folder|common|" + t + "Common.lnk", t + "Common", pathToUtf8(commonLink.path), "Startup folder (all users)",
         "low", HKEY_LOCAL_MACHINE, L"StartupFolder", tag + L"Common.lnk"},
    };

    json list = listNow();
    std::vector<std::string> ours;
    // Collects, in list order, only the ids carrying this program's tag, so entries already
    // present on the machine do not disturb the comparison.
    for (const json& e : list)
        if (e.value("id", "").find(t) != std::string::npos) ours.push_back(e.value("id", ""));
    std::vector<std::string> wantIds;
    for (const auto& w : want) wantIds.push_back(w.id);
    EXPECT_EQ(ours, wantIds);  // in source order; no DWORD value, no other file type, no 64-bit value twice

    for (const auto& w : want) {
        SCOPED_TRACE(w.id);
        const json e = findEntry(list, w.id);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.value("name", ""), w.name);
        // The comparison ignores letter case, so a path reported with other casing still matches.
        EXPECT_TRUE(_wcsicmp(utf8ToWide(e.value("path", "")).c_str(), utf8ToWide(w.path).c_str()) == 0)
            << e.value("path", "");
        EXPECT_EQ(e.value("type", ""), w.type);
        EXPECT_EQ(e.value("impact", ""), w.impact);
        EXPECT_EQ(e.value("on", false), true);

        // Off: 3, three zeros and a time, where Windows reads it; nowhere else.
        ASSERT_EQ(startupSet(w.id, false), 1);
        auto value = readBinary(w.root, kApprovedValue + w.approvedKey, w.approvedName);
        ASSERT_TRUE(value);
        // 12 bytes in all: a 4-byte state followed by 8 bytes that must not all be zero.
        ASSERT_EQ(value->size(), 12u);
        EXPECT_EQ(value->substr(0, 4), std::string("\x03\0\0\0", 4));
        EXPECT_NE(value->substr(4), std::string(8, '\0'));
        // Every other approved subkey must hold no value of this name; switching the HKLM Run32
        // entry, for instance, must not also write under HKLM Run or HKCU Run.
        for (const auto& [root, key] : cleanup.keysAndNames) {
            if (root == w.root && key == w.approvedKey) continue;
            EXPECT_FALSE(readBinary(root, kApprovedValue + key, w.approvedName)) << wideToUtf8(key);
        }
        // The default true makes a missing "on" field fail the check instead of passing it.
        EXPECT_EQ(findEntry(listNow(), w.id).value("on", true), false);

        // On again: 2 and eleven zeros.
        ASSERT_EQ(startupSet(w.id, true), 1);
        // Switching back on rewrites the value rather than deleting it, so readBinary still finds
        // 12 bytes.
        EXPECT_EQ(readBinary(w.root, kApprovedValue + w.approvedKey, w.approvedName),
                  std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
        EXPECT_EQ(findEntry(listNow(), w.id).value("on", false), true);
    }

    // Ids the list never produces write nothing.
    EXPECT_EQ(startupSet("run|" + t, false), 0);
    EXPECT_EQ(startupSet("run|hkcc|" + t + "User", false), 0);
    // Nor does an id of a real source naming no entry there: no value appears
    // under any name the page makes up.
    const std::wstring longName = tag + L"Missing" + std::wstring(16000, L'n');
    // A short name and one of 16,024 characters; neither exists under Run or in the Startup
    // folder.
    for (const std::wstring& name : {tag + L"Missing", longName}) {
        EXPECT_EQ(startupSet("run|hkcu|" + wideToUtf8(name), false), 0);
        EXPECT_EQ(startupSet("folder|user|" + wideToUtf8(name), false), 0);
        // Neither name may gain a value under either approved key that the two ids would map to.
        EXPECT_FALSE(readBinary(HKEY_CURRENT_USER, kApprovedValue + L"Run", name));
        EXPECT_FALSE(readBinary(HKEY_CURRENT_USER, kApprovedValue + L"StartupFolder", name));
    }
}

// GetTempPathW of this process pointed at a folder of its own, so no other
// program's task files are counted and none of ours are missed.
struct ScopedTemp {
    // Members are built in declaration order, so the folder exists before TMP and TEMP point at
    // it. They are destroyed in reverse, so both variables are restored before the folder is
    // removed.
    test::TempDir dir;
    test::EnvOverride tmp{L"TMP", dir.path().wstring()};
    test::EnvOverride temp{L"TEMP", dir.path().wstring()};
    // Counts every entry, file or folder, directly inside the private temp folder.
    std::size_t files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++n;
        return n;
    }
};

// Checks existence only: null type and data pointers make RegGetValueW read no data, and
// RRF_RT_ANY accepts any value type.
bool runValueExists(const std::wstring& name) {
    return RegGetValueW(HKEY_CURRENT_USER, kRun.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// A Run value named Tamsel must go when the logon task is switched on or off. No definition file
// may stay in the temp folder, even after a failed registration.
TEST(StartupWin, LogonTaskOnAndOffRemovesTheRunValueAndLeavesNoFile) {
    ScopedTemp temp;
    const std::wstring old = L"C:\\Old\\tamsel.exe";
    {
        PlantedValue planted = runCommand(HKEY_CURRENT_USER, 0, L"Tamsel", old);
        ASSERT_TRUE(runValueExists(L"Tamsel"));
        EXPECT_TRUE(setStartWithWindows(true));
        EXPECT_FALSE(runValueExists(L"Tamsel"));
        // The definition file written for the scheduler must already be gone when
        // setStartWithWindows returns.
        EXPECT_EQ(temp.files(), 0u);
    }
    {
        PlantedValue planted = runCommand(HKEY_CURRENT_USER, 0, L"Tamsel", old);
        EXPECT_TRUE(setStartWithWindows(false));
        EXPECT_FALSE(runValueExists(L"Tamsel"));
        EXPECT_TRUE(setStartWithWindows(false));  // no task left: still true
    }
    {
        // No user to run the task as: nothing registered, nothing left behind.
        test::EnvOverride user(L"USERNAME", nullptr);
        // nullptr removes the variable for the scope; with neither the user name nor the domain
        // set, no task can be registered.
        test::EnvOverride domain(L"USERDOMAIN", nullptr);
        EXPECT_FALSE(setStartWithWindows(true));
    }
    // Checked after all three blocks, so the failed registration is shown to leave nothing behind
    // too.
    EXPECT_EQ(temp.files(), 0u);
}

// The definition of the task registered as "Tamsel", as the scheduler keeps
// it; "" when there is none.
std::wstring registeredTaskXml() {
    // Declared first so it is destroyed last, after service, root and task have released their
    // interfaces.
    ApartmentScope apartment;
    // The class identifier CoCreateInstance needs for the ITaskService object.
    constexpr GUID kTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
    Released<ITaskService> service;
    if (FAILED(CoCreateInstance(kTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                reinterpret_cast<void**>(&service.p))))
        return L"";
    // Empty VARIANTs for server, user, domain and password connect to the local machine as the
    // current user.
    VARIANT none;
    VariantInit(&none);
    Released<ITaskFolder> root;
    Released<IRegisteredTask> task;
    BSTR xml = nullptr;
    // Short-circuits: each call runs only if the one before succeeded, and any failure or a null
    // XML yields an empty string. The Bstr temporaries live to the end of the full expression,
    // long enough for each call.
    if (FAILED(service.p->Connect(none, none, none, none)) || FAILED(service.p->GetFolder(Bstr(L"\\").s, &root.p)) ||
        FAILED(root.p->GetTask(Bstr(L"Tamsel").s, &task.p)) || FAILED(task.p->get_Xml(&xml)) || !xml)
        return L"";
    // Copies exactly SysStringLen characters, then frees the BSTR that get_Xml handed to the
    // caller.
    std::wstring text(xml, SysStringLen(xml));
    SysFreeString(xml);
    return text;
}

// While the logon task is registered, another process of the user rewrites
// every definition file that appears in the temporary folder, as fast as it
// can; the task registered is the program's own all the same.
TEST(StartupWin, TheLogonTaskRegisteredIsTheProgramsOwnWhateverRewritesTempMeanwhile) {
    // ScopedTemp comes first so its destructor runs last. TaskOff, declared after it, unregisters
    // the task even when an assertion fails, while TMP and TEMP still point at the private folder.
    ScopedTemp temp;
    struct TaskOff {
        ~TaskOff() { setStartWithWindows(false); }
    } off;
    // A whole definition of the same shape for the same user, with another
    // description and command.
    wchar_t domain[256] = {}, user[256] = {};
    // The same domain and user the program uses, so the planted definition differs from the
    // program's only in description and command.
    GetEnvironmentVariableW(L"USERDOMAIN", domain, 256);
    GetEnvironmentVariableW(L"USERNAME", user, 256);
    std::string plantedXml = logonTaskXml(logonTaskUserId(wideToUtf8(domain), wideToUtf8(user)), "C:\\planted\\payload.exe");
    const std::string ours = "Starts Tamsel so scheduled maintenance can run.";
    // The replacement below needs the description to be present; this ASSERT can still return
    // because no thread has started yet.
    ASSERT_NE(plantedXml.find(ours), std::string::npos);
    plantedXml.replace(plantedXml.find(ours), ours.size(), "Planted by another process");
    // The bytes written over every file the watcher finds. They name C:\planted\payload.exe, which
    // the final check looks for.
    const std::string planted = logonTaskFileBytes(plantedXml);
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    // Spins until stop is set, enumerating the temp folder on each pass. The lambda captures temp,
    // planted and the counters by reference, so it must be joined before they go out of scope.
    std::thread watcher([&] {
        const std::wstring pattern = temp.dir.path().wstring() + L"\\*";
        while (!stop.load()) {
            WIN32_FIND_DATAW found;
            HANDLE find = FindFirstFileW(pattern.c_str(), &found);
            // An enumeration that fails is simply retried on the next pass.
            if (find == INVALID_HANDLE_VALUE) continue;
            do {
                // Folders, including the . and .. entries, are skipped.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                const std::wstring path = temp.dir.path().wstring() + L"\\" + found.cFileName;
                // Wide sharing lets the open succeed even while the program holds the file open
                // with sharing of its own; a file that cannot be opened is skipped.
                HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) continue;
                DWORD written = 0;
                // Writes from the start of the file and cuts it at the end of the write, so its
                // content is exactly planted; only a complete rewrite is counted.
                if (WriteFile(h, planted.data(), static_cast<DWORD>(planted.size()), &written, nullptr) &&
                    SetEndOfFile(h))
                    ++rewrites;
                CloseHandle(h);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    });
    // The thread runs through the whole registration and is stopped and joined right after. This
    // happens before any ASSERT could leave the function with a joinable std::thread, whose
    // destructor would call std::terminate.
    const bool registered = setStartWithWindows(true);
    stop.store(true);
    watcher.join();
    ASSERT_TRUE(registered);

    const std::wstring xml = registeredTaskXml();
    ASSERT_FALSE(xml.empty()) << "no task named Tamsel";
    wchar_t self[MAX_PATH] = {};
    // n is the length of the test binary's path, used to build the exact Command element expected.
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_NE(xml.find(L"Starts Tamsel so scheduled maintenance can run."), std::wstring::npos) << wideToUtf8(xml);
    // Wine's scheduler keeps the description and the settings of a
    // definition but writes its action back without the command.
    if (xml.find(L"<Command>") != std::wstring::npos)
        EXPECT_NE(xml.find(L"<Command>" + std::wstring(self, n) + L"</Command>"), std::wstring::npos)
            << wideToUtf8(xml);
    else
        std::printf("[ logon    ] this scheduler gives the definition back without its command\n");
    // Lower-case "planted" occurs only in the planted command path, and find is case-sensitive.
    EXPECT_EQ(xml.find(L"planted"), std::wstring::npos) << wideToUtf8(xml);
    // Printed, not asserted: the count depends on timing and may be zero.
    std::printf("[ logon    ] definition files rewritten meanwhile: %d\n", rewrites.load());
}

// Checks runProcessAndWait's answer against schtasks. The definition file's name holds a space and
// an ampersand, so the quoting of the /XML argument is exercised.
TEST(StartupWin, SchtasksExitCodes) {
    const std::wstring schtasks = systemProgramPath(L"schtasks.exe");
    ASSERT_FALSE(schtasks.empty());
    test::TempDir dir;
    const fs::path xml = dir / "definition with spaces & more.xml";
    // A user id that need not exist on the machine.
    test::writeFileText(xml, logonTaskFileBytes(logonTaskXml("WORKGROUP\\tester", "C:\\t\\tamsel.exe")));
    const std::string program = wideToUtf8(schtasks);
    const std::string name = wideToUtf8(kTag) + "-task";
    // Wraps a value in double quotes; the values quoted here hold no quote of their own.
    auto quote = [](const std::string& s) { return "\"" + s + "\""; };

    const std::wstring create = utf8ToWide(quote(program) + " /Create /TN " + quote(name) + " /XML " +
                                           quote(pathToUtf8(xml)) + " /F");
    const std::wstring remove = utf8ToWide(quote(program) + " /Delete /TN " + quote(name) + " /F");
    EXPECT_TRUE(runProcessAndWait(schtasks, create, kLogonTaskWaitMs));
    EXPECT_TRUE(runProcessAndWait(schtasks, create, kLogonTaskWaitMs));  // /F replaces it
    EXPECT_TRUE(runProcessAndWait(schtasks, remove, kLogonTaskWaitMs));
    EXPECT_FALSE(runProcessAndWait(schtasks, remove, kLogonTaskWaitMs));  // already gone: exit 1
    // A program that does not exist answers false as well.
    EXPECT_FALSE(runProcessAndWait(dir.path().wstring() + L"\\missing.exe", L"missing.exe", 1000));
}

// Only the presence of C:, the absence of B: and the shape of the reply are checked; nothing else
// about the argument 10 is asserted.
TEST(StartupWin, WatchDrivesListsFixedDrivesOnly) {
    json reply = json::parse(watchDrives(10), nullptr, false);
    ASSERT_TRUE(reply.is_object());
    std::vector<std::string> drives;
    for (const json& d : reply["drives"]) drives.push_back(d.value("drive", ""));
    EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
    EXPECT_EQ(std::find(drives.begin(), drives.end(), "B:"), drives.end());  // the source tree, typed as a CD-ROM
    EXPECT_TRUE(reply["failing"].is_array());
    EXPECT_TRUE(reply["low_space"].is_array());
}

// The first call reports a first run and writes startup_snapshot.json into the scoped app-data
// folder. The second call finds that snapshot and reports no first run.
TEST(StartupWin, WatchStartupKeepsItsSnapshot) {
    test::ScopedAppData data;
    json first = json::parse(watchStartup(), nullptr, false);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["first_run"], true);
    json snapshot = json::parse(test::readFileText(data.file("startup_snapshot.json")), nullptr, false);
    ASSERT_TRUE(snapshot.is_object());
    // The snapshot holds exactly as many keys as the first reply's total.
    EXPECT_EQ(snapshot["keys"].size(), first["total"].get<std::size_t>());
    json second = json::parse(watchStartup(), nullptr, false);
    EXPECT_EQ(second["first_run"], false);
}

}  // namespace
}  // namespace tamsel
