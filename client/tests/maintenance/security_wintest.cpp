// The security screen's commands on a real (Wine) system: registry state
// planted under the machine key, risky files planted in the profile's
// Downloads and desktop, the fixes run against a recorder in PowerShell's
// place, the Recycle Bin and the System Restore checks.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/page_commands.h"
#include "maintenance/powershell.h"
#include "maintenance/restore_point.h"
#include "maintenance/security_win.h"
#include "maintenance/security_fixes.h"
#include "support/links.h"
#include "support/script_recorder_win.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

// Finds the row named `name` in maintenancePageCommands(), turns `args` into the row's argument
// form with readArgs, runs its op and renders the result with formReply in the row's reply form. A
// row without an op answers "". An unknown name records a non-fatal failure and also answers "",
// so the test goes on and fails on the reply it checks next.
std::string runPageCommand(const std::string& name, const std::vector<std::string>& args = {}) {
    for (const auto& row : maintenancePageCommands())
        if (row.name == name) return row.op ? formReply(row.form, row.op(readArgs(row.args, args))) : "";
    ADD_FAILURE() << "no row " << name;
    return "";
}

// A DWORD value under HKEY_LOCAL_MACHINE for the scope's length (or just the
// key, without a value name); what was there before comes back afterwards,
// and keys the guard made are removed.
class ScopedMachineValue {
public:
    // Before the key is created, the loop walks up the path one backslash at a time and records in
    // created_ every level that does not open. It stops at the first level that exists, so
    // created_ ends as the highest missing key. Example: for A\B\C with only A present, C and B
    // fail to open, created_ becomes A\B, and A stops the loop. A key that already exists leaves
    // created_ empty, so the destructor deletes no key.
    ScopedMachineValue(const std::wstring& path, const wchar_t* name = nullptr, DWORD value = 0) : name_(name ? name : L"") {
        // The highest key that does not exist yet is the one to remove later.
        std::wstring probe = path;
        for (;;) {
            HKEY k;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, probe.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
                RegCloseKey(k);
                break;
            }
            created_ = probe;
            std::size_t cut = probe.find_last_of(L'\\');
            if (cut == std::wstring::npos) break;
            probe.resize(cut);
        }
        // A failed create leaves key_ null: ok() is then false, and the destructor neither writes
        // nor deletes a value.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
        // Without a value name the guard only makes the key exist. The RebootRequired check relies
        // on this.
        if (!key_ || !name) return;
        // Only a prior REG_DWORD value is remembered. If the value was absent, had another type,
        // or was larger than a DWORD, previous_ stays empty and the value is deleted when the
        // scope ends.
        DWORD old = 0, size = sizeof(old), type = 0;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            previous_ = old;
        RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    // The value is put back first, then the handle is closed, then the keys this guard made are
    // removed. A planted value under a key that already existed goes with the value step, because
    // created_ is empty.
    ~ScopedMachineValue() {
        if (key_ && !name_.empty()) {
            if (previous_)
                RegSetValueExW(key_, name_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*previous_),
                               sizeof(DWORD));
            else
                RegDeleteValueW(key_, name_.c_str());
        }
        if (key_) RegCloseKey(key_);
        if (!created_.empty()) {
            // The two calls together take away the created key and everything planted beneath it.
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, created_.c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, created_.c_str());
        }
    }
    // Copies are deleted because each copy would close key_ and delete created_ a second time.
    ScopedMachineValue(const ScopedMachineValue&) = delete;
    ScopedMachineValue& operator=(const ScopedMachineValue&) = delete;
    bool ok() const { return key_ != nullptr; }

private:
    // An empty name_ marks a key-only guard. An empty created_ means every level of the path
    // already existed.
    std::wstring name_, created_;
    HKEY key_ = nullptr;
    // Empty means there was no DWORD before, so the destructor deletes the value rather than
    // restoring it.
    std::optional<DWORD> previous_;
};

// Parsing runs with exceptions off. Malformed text gives a discarded value, which records a
// non-fatal failure showing the raw reply, and that discarded value is still returned.
nlohmann::json scanNow() {
    std::string text = runPageCommand("securityScan");
    auto status = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(status.is_discarded()) << text;
    return status;
}

// With no Defender on the test system, the scan still has to answer in full shape: Defender
// flagged unavailable, no detections, no patch age, and arrays for files and startup. The same
// text must also satisfy the tool-result check.
TEST(SecurityScanWin, AnswersTheUnavailableShapeWithoutDefender) {
    auto status = scanNow();
    ASSERT_TRUE(status.is_object());
    EXPECT_EQ(status["defender"]["unavailable"], true);
    EXPECT_EQ(status["defender"]["realtime"], false);
    EXPECT_EQ(status["detections"], nlohmann::json::array());
    EXPECT_TRUE(status["updates"]["lastPatchDays"].is_null());
    EXPECT_TRUE(status["files"].is_array());
    EXPECT_TRUE(status["startup"].is_array());
    EXPECT_TRUE(securityScanToolResult(runPageCommand("securityScan")).ok);
}

// StandardProfile is set off and PublicProfile on, and they must show as Private false and Public
// true. Domain stays true with nothing planted for it. The inner scopes restore the registry
// before the reboot checks run.
TEST(SecurityScanWin, FirewallProfileAndPendingRestart) {
    const std::wstring policy = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
    {
        ScopedMachineValue off(policy + L"StandardProfile", L"EnableFirewall", 0);
        ScopedMachineValue on(policy + L"PublicProfile", L"EnableFirewall", 1);
        ASSERT_TRUE(off.ok() && on.ok());
        auto status = scanNow();
        EXPECT_EQ(status["firewall"], (nlohmann::json{{"Domain", true}, {"Private", false}, {"Public", true}}));
    }
    EXPECT_EQ(scanNow()["updates"]["rebootPending"], false);
    {
        // The key's presence alone must turn rebootPending true. No value is written under it.
        ScopedMachineValue reboot(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired");
        ASSERT_TRUE(reboot.ok());
        EXPECT_EQ(scanNow()["updates"]["rebootPending"], true);
    }
    // This goes back to false only because the guard deletes the key it created. Check 122 shows
    // the key was absent beforehand.
    EXPECT_EQ(scanNow()["updates"]["rebootPending"], false);
}

// Files planted in a fresh folder of a known folder, removed afterwards.
class PlantedFolder {
public:
    // An empty known-folder path leaves root_ empty, which each test asserts against before
    // planting anything. The random suffix keeps parallel or repeated runs from sharing a folder.
    explicit PlantedFolder(REFKNOWNFOLDERID id) {
        std::wstring base = knownFolderPath(id);
        if (base.empty()) return;
        std::random_device rd;
        root_ = fs::path(base) / ("tamsel-risky-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    // The error_code overload keeps cleanup in the destructor from throwing.
    ~PlantedFolder() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    // A small program file, optionally with a zone stream as a download has.
    fs::path file(const fs::path& relative, bool fromWeb) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        test::writeFileText(path, "MZ" + std::string(2046, '\0'));
        if (fromWeb) {
            // The zone stream is written as the Zone.Identifier alternate stream of the same path.
            // If the stream cannot be opened, the file simply counts as not downloaded.
            HANDLE h = CreateFileW((path.wstring() + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                const char zone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
                DWORD written = 0;
                // sizeof(zone) - 1 leaves out the array's terminating null.
                WriteFile(h, zone, sizeof(zone) - 1, &written, nullptr);
                CloseHandle(h);
            }
        }
        return path;
    }

private:
    fs::path root_;
};

// The expected listing sets the depth limits. In Downloads, files in the planted folder and in its
// b subfolder are listed, but b\c is not. On the desktop, only files directly in the planted
// folder are listed, one level shallower.
TEST(SecurityScanWin, RiskyFilesInDownloadsAndDesktop) {
    PlantedFolder downloads(FOLDERID_Downloads), desktop(FOLDERID_Desktop);
    ASSERT_FALSE(downloads.root().empty());
    ASSERT_FALSE(desktop.root().empty());
    // Below Downloads, the planted folder is the first level.
    const fs::path unsignedExe = downloads.file("setup.exe", true);
    // No zone stream, yet it must be listed, because the double extension alone is enough.
    const fs::path doubleExt = downloads.file("Invoice.pdf.exe", false);
    // Neither a zone stream nor a double extension, so this file must stay off the list.
    const fs::path plainExe = downloads.file("usb.exe", false);
    const fs::path secondLevel = downloads.file("b\\two.exe", true);
    const fs::path thirdLevel = downloads.file("b\\c\\three.exe", true);
    const fs::path desktopFirst = desktop.file("one.exe", true);
    const fs::path desktopSecond = desktop.file("b\\two.exe", true);

    auto files = nlohmann::json::parse(riskyFilesJson(), nullptr, false);
    ASSERT_TRUE(files.is_array());
    std::map<std::string, nlohmann::json> byPath;
    // Records are keyed by their "path" field. A record without one lands under "".
    for (const auto& f : files) byPath[f.value("path", "")] = f;
    // Paths are compared in UTF-8, the form they take in the JSON.
    auto listed = [&](const fs::path& p) { return byPath.count(wideToUtf8(p.wstring())) > 0; };

    ASSERT_TRUE(listed(unsignedExe)) << files.dump();
    const auto& record = byPath[wideToUtf8(unsignedExe.wstring())];
    EXPECT_EQ(record["name"], "setup.exe");
    EXPECT_EQ(record["fromWeb"], true);
    EXPECT_EQ(record["doubleExt"], false);
    EXPECT_EQ(record["sizeKB"], 2);
    // Any value other than false fails, whether true or something that is not a boolean.
    if (record["signed"] != false) ADD_FAILURE() << "an unsigned file passed the signature check";
    ASSERT_TRUE(listed(doubleExt)) << files.dump();
    EXPECT_EQ(byPath[wideToUtf8(doubleExt.wstring())]["fromWeb"], false);
    EXPECT_EQ(byPath[wideToUtf8(doubleExt.wstring())]["doubleExt"], true);
    EXPECT_FALSE(listed(plainExe));
    EXPECT_TRUE(listed(secondLevel));
    EXPECT_FALSE(listed(thirdLevel));
    EXPECT_TRUE(listed(desktopFirst));
    EXPECT_FALSE(listed(desktopSecond));

    // The whole status carries the same list.
    auto status = scanNow();
    bool inStatus = false;
    // The full status must carry the same entries as riskyFilesJson(). One known path is checked
    // as a sample.
    for (const auto& f : status["files"]) inStatus |= f.value("path", "") == wideToUtf8(unsignedExe.wstring());
    EXPECT_TRUE(inStatus);
}

// The program's own file is never listed, even as a download: a copy of this
// test program, started from Downloads, runs this same test in the child's
// role and writes what it found.
TEST(SecurityScanWin, OwnProgramIsNeverListed) {
    // In the child role the report path comes from the environment. n < MAX_PATH rejects the case
    // where the buffer was too small, since the call then returns the size it needs.
    wchar_t reportVar[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"TAMSEL_RISKY_REPORT", reportVar, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        test::writeFileText(fs::path(std::wstring(reportVar, n)), riskyFilesJson());
        return;
    }
    PlantedFolder downloads(FOLDERID_Downloads);
    ASSERT_FALSE(downloads.root().empty());
    // other.exe is the control file. If it is listed, the child's scan ran, so self.exe missing
    // from the list means something.
    const fs::path self = downloads.file("self.exe", true);
    const fs::path other = downloads.file("other.exe", true);
    wchar_t ownPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, ownPath, MAX_PATH);
    // The running test binary is copied over self.exe, so the child's own module is a file under
    // Downloads.
    ASSERT_TRUE(CopyFileW(ownPath, self.wstring().c_str(), FALSE));
    const fs::path report = downloads.root() / "report.json";
    // With a null environment argument the child inherits this variable. Clearing it right after
    // the start keeps later tests in this process out of the child role.
    SetEnvironmentVariableW(L"TAMSEL_RISKY_REPORT", report.wstring().c_str());
    // The filter makes the child run only this test, which takes the child branch and returns.
    std::wstring command = L"\"" + self.wstring() + L"\" --gtest_filter=SecurityScanWin.OwnProgramIsNeverListed";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(self.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"TAMSEL_RISKY_REPORT", nullptr);
    ASSERT_TRUE(started);
    // The wait is 120 seconds. On a timeout the child is killed before its handles are closed, so
    // the PlantedFolder cleanup can remove the copy.
    DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the copy did not finish";
    auto files = nlohmann::json::parse(test::readFileText(report), nullptr, false);
    ASSERT_TRUE(files.is_array()) << test::readFileText(report);
    bool selfListed = false, otherListed = false;
    for (const auto& f : files) {
        selfListed |= f.value("path", "") == wideToUtf8(self.wstring());
        otherListed |= f.value("path", "") == wideToUtf8(other.wstring());
    }
    EXPECT_TRUE(otherListed) << files.dump();
    EXPECT_FALSE(selfListed) << files.dump();
}

// --- Fixes against the recorder --------------------------------------------

const wchar_t* const kPowerShell = L"WindowsPowerShell\\v1.0\\powershell.exe";

// The recorder stands in for PowerShell. Each fix runs twice: exit code 0 must answer "1" and exit
// code 1 must answer "0". Both runs must send exactly securityFixScript(fix), and clear() keeps
// the count at two per fix.
TEST(SecurityFixesWin, EachFixRunsItsScriptAndReportsTheExitCode) {
    test::ScopedScriptRecorder recorder(kPowerShell);
    ASSERT_TRUE(recorder.ready()) << recorder.why();
    for (const char* fix : {"secRemoveThreats", "secEnableRealtime", "secEnablePua", "secEnableCfa",
                            "secEnableFirewall", "secUpdateSignatures", "secHardenAll"}) {
        recorder.clear();
        recorder.setExitCode(0);
        EXPECT_EQ(runPageCommand(fix), "1") << fix;
        recorder.setExitCode(1);
        EXPECT_EQ(runPageCommand(fix), "0") << fix;
        EXPECT_EQ(recorder.scripts(), std::vector<std::string>(2, securityFixScript(fix))) << fix;
    }
}

TEST(SecurityFixesWin, StartupRemovalsReachPowerShellAsData) {
    test::ScopedScriptRecorder recorder(kPowerShell);
    ASSERT_TRUE(recorder.ready()) << recorder.why();
    // The name mixes quotes, escaped UTF-8 bytes, a backtick, a subexpression, a separator, a
    // wildcard and a line break. The recorded script must equal startupRemovalScript's output, so
    // the name reaches the script only in the form that function gives it.
    const std::string name = "it's \xE2\x80\x99x\xE2\x80\x98 `t $(Stop-Computer); del *\r\nnext";
    for (const char* type : {"hklm", "task", "service"}) {
        recorder.clear();
        recorder.setExitCode(0);
        EXPECT_EQ(runPageCommand("secRemoveStartup", {name, type}), "1") << type;
        EXPECT_EQ(recorder.scripts(), std::vector<std::string>{startupRemovalScript(name, type)}) << type;
    }
    // Uppercase "HKCU" is refused outright, and no script is run. The lowercase "hkcu" type is
    // handled without PowerShell, as the next test shows.
    recorder.clear();
    EXPECT_EQ(runPageCommand("secRemoveStartup", {name, "HKCU"}), "0");
    EXPECT_TRUE(recorder.scripts().empty());
}

TEST(SecurityFixesWin, WithoutPowerShellTheFixesFail) {
    // The false argument sets up the recorder with PowerShell absent. Every fix, the startup
    // removal included, must then answer "0".
    test::ScopedScriptRecorder absent(kPowerShell, false);
    ASSERT_TRUE(absent.ready()) << absent.why();
    EXPECT_EQ(runPageCommand("secEnableRealtime"), "0");
    EXPECT_EQ(runPageCommand("secRemoveThreats"), "0");
    EXPECT_EQ(runPageCommand("secRemoveStartup", {"x", "hklm"}), "0");
}

TEST(SecurityFixesWin, UserRunValueIsRemovedDirectly) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring name = L"tamsel-test 'run' `value";
    const wchar_t data[] = L"C:\\Users\\x\\AppData\\Roaming\\r.exe";
    // sizeof(data) counts the terminating null, which a REG_SZ value includes.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof(data));
    auto startup = nlohmann::json::parse(scanStartupEntries());
    bool listed = false;
    // The entry must appear under scope "hkcu" before the removal, so the removal is shown to act
    // on a listed entry.
    for (const auto& e : startup) listed |= e["name"] == wideToUtf8(name) && e["scope"] == "hkcu";
    EXPECT_TRUE(listed) << startup.dump();
    EXPECT_EQ(runPageCommand("secRemoveStartup", {wideToUtf8(name), "hkcu"}), "1");
    // The value must be gone from the registry itself, not just from the reply.
    EXPECT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // A second removal of the now-missing value must answer "0".
    EXPECT_EQ(runPageCommand("secRemoveStartup", {wideToUtf8(name), "hkcu"}), "0");
    // Cleans up in case the removal did not take the value.
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

// The Linux trash folder Wine keeps the Recycle Bin in, as a Windows path.
std::wstring wineTrashFiles() {
    wchar_t xdg[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"XDG_DATA_HOME", xdg, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring unix = L"\\\\?\\unix" + std::wstring(xdg, n) + L"/Trash/files/";
    for (auto& c : unix) c = c == L'/' ? L'\\' : c;
    return unix;
}

TEST(RecycleFileWin, FixtureFileGoesToTheBinAndSystemFilesAreRefused) {
    test::TempDir dir;
    std::random_device rd;
    const std::string name = "bin-me-" + std::to_string(rd()) + ".txt";
    test::writeFileText(dir / name, "recycle me");
    test::ScopedScriptRecorder recorder(kPowerShell);
    ASSERT_TRUE(recorder.ready()) << recorder.why();
    // Exit code 1 makes any elevated fall-back fail. An empty recording afterwards then shows the
    // shell did the move itself.
    recorder.setExitCode(1);
    std::string reply = runPageCommand("recycleFile", {(dir / name).string()});
    // The test skips only when the command refused and a direct recycleFile confirms that the bin
    // does not keep files from this folder. Any other "0" fails below.
    if (reply == "0" && recycleFile((dir / name).string()) == kRecycleNotKept)
        GTEST_SKIP() << "this system's Recycle Bin does not keep files from " << dir.path().string();
    EXPECT_EQ(reply, "1");
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_TRUE(recorder.scripts().empty());  // the shell did it, no elevation
    std::wstring trash = wineTrashFiles();
    if (!trash.empty()) {
        EXPECT_NE(GetFileAttributesW((trash + utf8ToWide(name)).c_str()), INVALID_FILE_ATTRIBUTES)
            << "not in " << wideToUtf8(trash);
    }

    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring kernel = std::wstring(system) + L"\\kernel32.dll";
    // A file in the system directory must be refused as protected, both directly and through the
    // page command, and must still exist afterwards.
    EXPECT_EQ(recycleFile(wideToUtf8(kernel)), kRecycleProtected);
    EXPECT_EQ(runPageCommand("recycleFile", {wideToUtf8(kernel)}), "0");
    EXPECT_NE(GetFileAttributesW(kernel.c_str()), INVALID_FILE_ATTRIBUTES);
    // An empty path must be refused.
    EXPECT_EQ(runPageCommand("recycleFile", {""}), "0");
    EXPECT_TRUE(recorder.scripts().empty());
}

// The disk analyzer's delete: the folder is read when its confirmation
// opens, and moved only while it still holds what that reading showed.
TEST(RecycleFileWin, AFolderGoesOnlyWhileItHoldsWhatTheConfirmationShowed) {
    test::TempDir dir;
    std::random_device rd;
    const fs::path folder = dir / ("old-project-" + std::to_string(rd()));
    fs::create_directories(folder / "src");
    test::writeFileText(folder / "notes.txt", std::string(10, 'n'));
    test::writeFileText(folder / "src" / "main.c", std::string(20, 'm'));
    const std::string path = folder.string();
    // Wine's emptying of the bin leaves folders in it: the one this test sends
    // there is taken out again, so later tests find the bin as they left it.
    struct TakeOutOfTheBin {
        // Holds the folder's own name, the name it takes in Trash\files.
        std::wstring name;
        // Runs at scope end, including after a skip or a failed assertion. Since it is declared
        // before the recorder, it runs after the recorder is destroyed.
        ~TakeOutOfTheBin() {
            const std::wstring trash = wineTrashFiles();
            if (trash.empty()) return;
            std::error_code ec;
            fs::remove_all(fs::path(trash + name), ec);
            // Beside Trash\files lies Trash\info, one ".trashinfo" an item.
            const std::wstring info = trash.substr(0, trash.size() - std::wstring(L"files\\").size()) + L"info\\";
            fs::remove(fs::path(info + name + L".trashinfo"), ec);
        }
    } takeOut{folder.filename().wstring()};
    test::ScopedScriptRecorder recorder(kPowerShell);
    ASSERT_TRUE(recorder.ready()) << recorder.why();
    recorder.setExitCode(1);
    auto look = [&] {
        // deleteLook answers an array of rows, and exactly one is expected for one path.
        nlohmann::json rows = nlohmann::json::parse(runPageCommand("deleteLook", {path}));
        EXPECT_EQ(rows.size(), 1u);
        return rows.at(0);
    };
    // The row was sized when the folder held 30 bytes; it holds more now.
    test::writeFileText(folder / "src" / "big.dat", std::string(4000, 'b'));
    nlohmann::json shown = look();
    EXPECT_EQ(shown["exists"], true);
    EXPECT_EQ(shown["dir"], true);
    EXPECT_EQ(shown["bytes"], 4030);
    EXPECT_EQ(shown["files"], 3);
    const std::string stamp = shown["stamp"];

    // Changed after the confirmation, deep inside: left as it is, said so.
    test::writeFileText(folder / "src" / "late.txt", "written after the confirmation");
    // A file added deep under src after the stamp was taken must make the move refuse with
    // kRecycleChanged and leave the file in place.
    EXPECT_EQ(runPageCommand("recycleListed", {path, stamp}), std::to_string(kRecycleChanged));
    EXPECT_TRUE(fs::exists(folder / "src" / "late.txt"));
    // No stamp, or a garbled one: a clear refusal, nothing moved.
    EXPECT_EQ(runPageCommand("recycleListed", {path, ""}), std::to_string(kRecycleBadStamp));
    EXPECT_EQ(runPageCommand("recycleListed", {path, "not a stamp"}), std::to_string(kRecycleBadStamp));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));

    // Confirmed again as it is now: it goes.
    const std::string again = look()["stamp"];
    EXPECT_NE(again, stamp);
    std::string reply = runPageCommand("recycleListed", {path, again});
    // Skips only when the move failed, the folder is still there, and a direct recycleFile says
    // the bin does not keep it.
    if (reply != "0" && fs::exists(folder) && recycleFile(path) == kRecycleNotKept)
        GTEST_SKIP() << "this system's Recycle Bin does not keep folders from " << dir.path().string();
    // A successful move through recycleListed answers "0".
    EXPECT_EQ(reply, "0");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(look()["exists"], false);
    // Reusing a stamp once the folder is gone counts as a change, not as success.
    EXPECT_EQ(runPageCommand("recycleListed", {path, again}), std::to_string(kRecycleChanged));
    EXPECT_TRUE(recorder.scripts().empty());
}

// A link named to the bin goes as itself or stays: never what it leads to,
// neither by the shell nor by the elevated fall-back.
TEST(RecycleFileWin, ALinkNeverSendsItsTargetToTheBin) {
    test::TempDir dir;
    fs::create_directories(dir / "target" / "folder");
    test::writeFileText(dir / "target" / "thesis.docx", "the only copy");
    test::writeFileText(dir / "target" / "folder" / "chapter.docx", "chapter one");
    // An empty reason means the link was made. The folder link is tried only after the file link
    // succeeded.
    std::string why = test::makeFileLink(dir / "file-link.docx", dir / "target" / "thesis.docx");
    // The removers are built whether or not the links were made, so any link that does exist is
    // taken away at scope end.
    test::LinkRemover fileLink{dir / "file-link.docx"};
    if (why.empty()) why = test::makeDirectoryLink(dir / "folder-link", dir / "target" / "folder");
    test::LinkRemover folderLink{dir / "folder-link"};
    if (!why.empty()) GTEST_SKIP() << "no links here: " << why;
    test::ScopedScriptRecorder recorder(kPowerShell);
    ASSERT_TRUE(recorder.ready()) << recorder.why();
    recorder.setExitCode(1);
    for (const char* name : {"file-link.docx", "folder-link"}) {
        SCOPED_TRACE(name);
        // Any result code is allowed. Only a reported success is checked, and then the link itself
        // must be gone. symlink_status looks at the link without following it.
        std::int32_t code = recycleFile(wideToUtf8((dir / name).wstring()));
        if (code == kRecycleDone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
        }
    }
    // Whatever happened to the links, the targets' contents must be unchanged, and no elevated
    // script may have run.
    EXPECT_EQ(test::readFileText(dir / "target" / "thesis.docx"), "the only copy");
    EXPECT_EQ(test::readFileText(dir / "target" / "folder" / "chapter.docx"), "chapter one");
    EXPECT_TRUE(recorder.scripts().empty());
}

// --- Restore points --------------------------------------------------------

// A service made with sc.exe for the scope's length.
struct ScopedService {
    std::wstring name;
    bool made = false;
    // Runs sc.exe create with the given start type, using vssvc.exe from the system directory as
    // the binary. sc.exe expects "binPath=" and "start=" each followed by a space. The wait is up
    // to 60 seconds, and made is set only if a service of that name can be opened afterwards.
    ScopedService(const std::wstring& service, const wchar_t* start) : name(service) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        if (!manager) return;
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(system) + L"\\sc.exe\" create " + name + L" binPath= \"" + system +
                               L"\\vssvc.exe\" start= " + start;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &pi)) {
            WaitForSingleObject(pi.hProcess, 60000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        if (SC_HANDLE s = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG)) {
            made = true;
            CloseServiceHandle(s);
        }
        CloseServiceHandle(manager);
    }
    // Deletes whatever service holds the name, whether or not this guard made it. That is why the
    // test skips when VSS already exists.
    ~ScopedService() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager) return;
        if (SC_HANDLE s = OpenServiceW(manager, name.c_str(), DELETE)) {
            DeleteService(s);
            CloseServiceHandle(s);
        }
        CloseServiceHandle(manager);
    }
};

TEST(RestorePointsWin, StatusFollowsTheShadowCopyServiceAndRequestsFail) {
    // Loading only from System32 checks the system's own srclient.dll. Without SRSetRestorePointW,
    // the status must name the unsupported edition and requests must fail.
    HMODULE library = LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    bool hasFunction = library && GetProcAddress(library, "SRSetRestorePointW");
    if (library) FreeLibrary(library);
    if (!hasFunction) {
        EXPECT_EQ(runPageCommand("restoreStatus"),
                  R"({"available":false,"reason":"This edition of Windows doesn't support System Restore."})");
        EXPECT_EQ(runPageCommand("restorePoint", {"Before scheduled maintenance"}), "0");
        return;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE existing = manager ? OpenServiceW(manager, L"VSS", SERVICE_QUERY_CONFIG) : nullptr;
    if (existing) CloseServiceHandle(existing);
    if (manager) CloseServiceHandle(manager);
    if (existing) GTEST_SKIP() << "this system has its own VSS service; its start type is not the test's to change";
    {
        ScopedService vss(L"VSS", L"disabled");
        ASSERT_TRUE(vss.made) << "sc create made no VSS service";
        // A disabled VSS service must produce the status that restoreStatusJson builds for (true,
        // true).
        EXPECT_EQ(runPageCommand("restoreStatus"), restoreStatusJson(true, true));
    }
    // With the service deleted again, restore is reported available with an empty reason.
    EXPECT_EQ(runPageCommand("restoreStatus"), R"({"available":true,"reason":""})");
    // Wine's SRSetRestorePointW reports failure for every request.
    EXPECT_EQ(runPageCommand("restorePoint", {"Before scheduled maintenance"}), "0");
}

}  // namespace
}  // namespace tamsel
