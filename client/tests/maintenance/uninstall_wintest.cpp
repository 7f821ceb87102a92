// The uninstaller against the real registry and file system of the test
// prefix. Every planted entry, folder and key carries this process's id, so
// the program's tests never meet another program's plantings, and each is
// removed by a guard.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/windows_path.h"
#include "maintenance/delete_look.h"
#include "maintenance/delete_look_win.h"
#include "maintenance/powershell_win.h"
#include "maintenance/uninstall.h"
#include "maintenance/uninstall_win.h"
#include "support/log_file.h"
#include "support/script_data.h"
#include "support/links.h"
#include "support/planted_programs_win.h"
#include "support/script_recorder_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

const std::wstring& installTag() {
    static const std::wstring t = L"TamselUninstTest-" + std::to_wstring(GetCurrentProcessId());
    return t;
}

constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct RegValue {
    std::wstring name;
    std::wstring text;
    bool isNumber = false;
    DWORD number = 0;
};

// A registry key that exists for the scope's length.
struct PlantedKey {
    HKEY root;
    REGSAM view;
    std::wstring subkey;
    PlantedKey(HKEY r, REGSAM v, std::wstring s, const std::vector<RegValue>& values = {})
        : root(r), view(v), subkey(std::move(s)) {
        HKEY key;
        EXPECT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& v : values) {
            if (v.isNumber)
                RegSetValueExW(key, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number),
                               sizeof(DWORD));
            else
                RegSetValueExW(key, v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                               static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }
    ~PlantedKey() {
        HKEY parent;
        std::size_t cut = subkey.rfind(L'\\');
        if (RegOpenKeyExW(root, subkey.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS)
            return;
        RegDeleteTreeW(parent, subkey.substr(cut + 1).c_str());
        RegCloseKey(parent);
    }
    bool exists() const {
        HKEY key;
        if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
};

RegValue text(const wchar_t* name, std::wstring value) { return {name, std::move(value)}; }
RegValue number(const wchar_t* name, DWORD value) { return {name, L"", true, value}; }

// An uninstall entry in one source, named installTag() + " " + suffix.
PlantedKey plantEntry(UninstallSource source, const std::wstring& subkey, const std::wstring& suffix,
                      std::vector<RegValue> values) {
    values.push_back(text(L"DisplayName", installTag() + L" " + suffix));
    HKEY root = source == UninstallSource::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM view = source == UninstallSource::machine32 ? KEY_WOW64_32KEY
                  : source == UninstallSource::machine64 ? KEY_WOW64_64KEY
                                                         : 0;
    return PlantedKey(root, view, kUninstall + subkey, values);
}

nlohmann::json ourEntries() {
    nlohmann::json all = nlohmann::json::parse(uninstList().text);
    nlohmann::json ours = nlohmann::json::array();
    std::string prefix = wideToUtf8(installTag());
    for (const auto& e : all)
        if (e["name"].get<std::string>().rfind(prefix, 0) == 0) ours.push_back(e);
    return ours;
}

const nlohmann::json* entryNamed(const nlohmann::json& entries, const std::wstring& suffix) {
    std::string name = wideToUtf8(installTag() + L" " + suffix);
    for (const auto& e : entries)
        if (e["name"] == name) return &e;
    return nullptr;
}

// The recorder in powershell.exe's place, with the exit code it is to give,
// for the scope's length; scripts() reads what it was handed.
struct RecordedPowerShell {
    test::ScopedScriptRecorder recorder{L"WindowsPowerShell\\v1.0\\powershell.exe"};
    explicit RecordedPowerShell(int exitCode) { recorder.setExitCode(exitCode); }
    std::vector<std::string> scripts() const { return recorder.scripts(); }
};

// The elevated step run in this process, as the elevated program runs it,
// for the scope's length: each request it is handed is kept, and
// beforeStep stands for what happens while the elevation prompt is open.
struct ElevatedStepHere {
    std::vector<std::string> requests;
    std::function<void()> beforeStep;
    // false: the requests are only kept, as when the user declines the prompt.
    bool runsStep = true;
    ElevatedStepHere() {
        setElevatedPurgeRunner([this](const std::string& request) {
            requests.push_back(request);
            if (!runsStep) return;
            if (beforeStep) beforeStep();
            runElevatedPurge(request);
        });
    }
    ~ElevatedStepHere() { setElevatedPurgeRunner({}); }
    ElevatedStepHere(const ElevatedStepHere&) = delete;
    ElevatedStepHere& operator=(const ElevatedStepHere&) = delete;
};

void writeSized(const fs::path& path, std::size_t n) {
    fs::create_directories(path.parent_path());
    test::writeFileText(path, std::string(n, 'x'));
}

// A folder that exists for the scope's length.
struct PlantedInstall {
    fs::path path;
    explicit PlantedInstall(fs::path p) : path(std::move(p)) { fs::create_directories(path); }
    ~PlantedInstall() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(UninstallList, PlantedEntriesOfAllThreeSourcesAreListed) {
    test::TempDir dir;
    writeSized(dir / "app" / "u.exe", 1);
    const std::wstring program = (dir / "app" / "u.exe").wstring();
    PlantedKey m64 = plantEntry(UninstallSource::machine64, installTag() + L"-a", L"Alpha",
                                {text(L"UninstallString", L"\"" + program + L"\" /S"), number(L"EstimatedSize", 321),
                                 text(L"InstallLocation", (dir / "app").wstring()),
                                 text(L"DisplayIcon", program + L",0")});
    PlantedKey m32 = plantEntry(UninstallSource::machine32, L"{" + installTag() + L"-b}", L"Beta",
                                {text(L"UninstallString", L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}")});
    PlantedKey user = plantEntry(UninstallSource::user, installTag() + L"-c", L"Gamma",
                                 {text(L"UninstallString", L"C:\\gone\\u.exe"),
                                  text(L"InstallLocation", L"C:\\gone")});
    PlantedKey hidden = plantEntry(UninstallSource::user, installTag() + L"-d", L"Delta",
                                   {text(L"UninstallString", L"x.exe"), number(L"SystemComponent", 1)});
    PlantedKey twin = plantEntry(UninstallSource::user, installTag() + L"-e", L"ALPHA", {text(L"UninstallString", L"y.exe")});

    nlohmann::json ours = ourEntries();
    EXPECT_EQ(ours.size(), 3u) << ours.dump();
    const nlohmann::json* alpha = entryNamed(ours, L"Alpha");
    const nlohmann::json* beta = entryNamed(ours, L"Beta");
    const nlohmann::json* gamma = entryNamed(ours, L"Gamma");
    ASSERT_TRUE(alpha && beta && gamma) << ours.dump();
    EXPECT_EQ((*alpha)["regKey"], wideToUtf8(L"m64|" + installTag() + L"-a"));
    EXPECT_EQ((*alpha)["scope"], "machine");
    EXPECT_EQ((*alpha)["sizeKb"], 321);
    EXPECT_EQ((*alpha)["icon"], wideToUtf8(program));
    EXPECT_EQ((*alpha)["broken"], 0);
    EXPECT_EQ((*beta)["regKey"], wideToUtf8(L"m32|{" + installTag() + L"-b}"));
    EXPECT_EQ((*beta)["broken"], 0);
    EXPECT_EQ((*gamma)["regKey"], wideToUtf8(L"u|" + installTag() + L"-c"));
    EXPECT_EQ((*gamma)["scope"], "user");
    EXPECT_EQ((*gamma)["broken"], 1);
}

// Polls "uninstStatus" until the uninstaller no longer runs (at most two
// minutes) and answers its last reply.
nlohmann::json settledStatus() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        nlohmann::json status = nlohmann::json::parse(uninstStatus().text);
        if (status["state"] != "running" || std::chrono::steady_clock::now() > end) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

nlohmann::json done(int code) { return {{"state", "done"}, {"code", code}}; }

TEST(UninstallRun, OnlyTheRegisteredCommandRunsAndMsiexecAnswersForAnUnknownProduct) {
    const std::wstring command = L"MsiExec.exe /X{7E0A1B2C-3D4E-4F50-8A9B-" + std::to_wstring(100000000000 + GetCurrentProcessId()) + L"}";
    PlantedKey entry = plantEntry(UninstallSource::machine64, installTag() + L"-msi", L"Msi", {text(L"UninstallString", command)});
    EXPECT_EQ(uninstRun(wideToUtf8(command + L" "), 1).number, 1);
    EXPECT_EQ(uninstRun(wideToUtf8(command), 1).number, 0);
    EXPECT_EQ(settledStatus(), done(1605));  // ERROR_UNKNOWN_PRODUCT
}

// The stand-in uninstaller in a folder whose name has blanks, registered
// unquoted; it exits with `code`.
struct StandInUninstaller {
    test::TempDir dir;
    fs::path folder = dir / "my tools";
    std::wstring command = (folder / "remove me.exe").wstring() + L" /quiet";
    PlantedKey entry;
    StandInUninstaller(const std::wstring& suffix, int code)
        : entry(plantEntry(UninstallSource::user, installTag() + L"-" + suffix, suffix, {text(L"UninstallString", command)})) {
        fs::create_directories(folder);
        wchar_t self[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        fs::copy_file(fs::path(std::wstring(self, n)).parent_path() / "script_recorder.exe", folder / "remove me.exe");
        std::ofstream(folder / "exit_code.txt") << code;
    }
};

// Holds the stand-in until released; released at the latest when the scope
// ends, so a failed assertion never leaves it waiting.
struct HeldUninstaller {
    std::wstring name = L"TamselUninstHold-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count());
    UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, name.c_str())};
    explicit HeldUninstaller(const StandInUninstaller& u) {
        std::ofstream(u.folder / "hold_event.txt") << wideToUtf8(name);
    }
    void release() { SetEvent(event.get()); }
    ~HeldUninstaller() { release(); }
    static int& count() {
        static int n = 0;
        return n;
    }
};

TEST(UninstallRun, AnUnquotedProgramPathWithBlanksRunsThatProgram) {
    StandInUninstaller u(L"path", 7);
    EXPECT_EQ(uninstRun(wideToUtf8(u.command), 0).number, 0);
    EXPECT_EQ(settledStatus(), done(7));
}

// The command worker runs uninstRun: it must come back while the uninstaller
// still runs, so every other page call is answered meanwhile.
TEST(UninstallRun, AnswersAtOnceWhileTheUninstallerRunsAndThePollSeesItEnd) {
    StandInUninstaller u(L"held", 3);
    // Declared before the hold, so a failed assertion releases the
    // uninstaller before waiting for the call to come back.
    std::future<std::int64_t> started;
    HeldUninstaller hold(u);
    ASSERT_TRUE(hold.event);
    started = std::async(std::launch::async, [&] { return uninstRun(wideToUtf8(u.command), 0).number; });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "uninstRun waited for the uninstaller";
    EXPECT_EQ(started.get(), 0);
    EXPECT_EQ(nlohmann::json::parse(uninstStatus().text), nlohmann::json({{"state", "running"}}));
    // One at a time: a second start is refused while the first runs.
    EXPECT_EQ(uninstRun(wideToUtf8(u.command), 0).number, 2);
    hold.release();
    EXPECT_EQ(settledStatus(), done(3));
    EXPECT_EQ(uninstStatus().text, R"({"code":3,"state":"done"})");
}

// A bound on the wait for the scope's length.
struct WaitLimit {
    explicit WaitLimit(std::uint32_t ms) { setUninstallWaitLimit(ms); }
    ~WaitLimit() { setUninstallWaitLimit(kUninstallWaitMs); }
};

TEST(UninstallRun, AnUninstallerPastTheWaitAnswersTimeoutNotAnExitCode) {
    test::ScopedLog log;
    StandInUninstaller u(L"slow", 0);
    HeldUninstaller hold(u);
    {
        WaitLimit limit(1);
        ASSERT_EQ(uninstRun(wideToUtf8(u.command), 0).number, 0);
        // It is still held: past the (tiny) wait it must read as timed out,
        // never as STILL_ACTIVE (259) taken for its exit code.
        EXPECT_EQ(settledStatus(), nlohmann::json({{"state", "timeout"}}));
        EXPECT_EQ(log.linesWith({"uninstaller: still running after 0 s; no longer waited for"}).size(), 1u);
    }
    // No longer waited for: the next uninstaller may start.
    hold.release();
    EXPECT_EQ(uninstRun(wideToUtf8(u.command), 0).number, 0);
    EXPECT_EQ(settledStatus(), done(0));
}

TEST(UninstallRun, AnUninstallerThatCannotStartAnswersOneAndLeavesALine) {
    test::ScopedLog log;
    test::TempDir dir;
    const std::wstring command = L"\"" + (dir / "gone" / "uninst.exe").wstring() + L"\" /x";
    PlantedKey entry = plantEntry(UninstallSource::user, installTag() + L"-gone", L"Gone", {text(L"UninstallString", command)});
    EXPECT_EQ(uninstRun(wideToUtf8(command), 0).number, 1);
    EXPECT_EQ(log.linesWith({"uninstaller: could not start the uninstaller (code "}).size(), 1u);
}

TEST(UninstallLeftovers, PurgedWithoutTouchingWhatALinkPointsTo) {
    const fs::path local = knownFolderPath(FOLDERID_LocalAppData);
    const fs::path roaming = knownFolderPath(FOLDERID_RoamingAppData);
    const std::wstring name = installTag() + L" Left";
    test::TempDir outside;
    writeSized(outside / "keep" / "keep.txt", 13);

    PlantedInstall app(local / name);
    writeSized(app.path / "a.txt", 1000);
    writeSized(app.path / "sub" / "b.txt", 2048);
    SetFileAttributesW((app.path / "a.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    std::string noLink = test::makeDirectoryLink(app.path / "link", outside / "keep");
    test::LinkRemover removeInner{app.path / "link"};
    // The token folder of the roaming profile is itself a link.
    std::string noOuterLink = test::makeDirectoryLink(roaming / name, outside / "keep");
    test::LinkRemover removeOuter{roaming / name};
    PlantedKey key(HKEY_CURRENT_USER, 0, L"Software\\" + name, {text(L"v", L"1")});

    // Still registered: nothing is offered, and nothing can be purged.
    {
        PlantedKey entry = plantEntry(UninstallSource::user, installTag() + L"-left", L"Left", {text(L"UninstallString", L"u.exe")});
        EXPECT_EQ(uninstLeftovers(wideToUtf8(name), "", "").text, "[]");
        EXPECT_EQ(uninstPurge(wideToUtf8(app.path.wstring())).number, 0);
    }
    nlohmann::json items = nlohmann::json::parse(uninstLeftovers(wideToUtf8(name), "", "").text);
    std::map<std::string, nlohmann::json> byPath;
    for (const auto& item : items) byPath[item["path"]] = item;
    const std::string appPath = wideToUtf8(app.path.wstring()), keyPath = wideToUtf8(L"HKCU\\Software\\" + name);
    ASSERT_TRUE(byPath.count(appPath)) << items.dump();
    EXPECT_EQ(byPath[appPath]["scope"], "user");
    EXPECT_EQ(byPath[appPath]["sizeKb"], 2);  // 3048 bytes; the link's target is not counted
    ASSERT_TRUE(byPath.count(keyPath)) << items.dump();

    std::string lines = appPath + "\nREG:" + keyPath;
    std::string roamingPath = wideToUtf8((roaming / name).wstring());
    if (byPath.count(roamingPath)) lines += "\r\n" + roamingPath;
    // One line that was never offered, and nothing of the request is done.
    EXPECT_EQ(uninstPurge(lines + "\nREG:HKCU\\Software").number, 0);
    EXPECT_TRUE(key.exists());
    std::int64_t purged = uninstPurge(lines).number;
    EXPECT_FALSE(key.exists());
    EXPECT_FALSE(fs::exists(app.path / "a.txt"));
    EXPECT_FALSE(fs::exists(app.path / "sub"));
    EXPECT_EQ(test::readFileText(outside / "keep" / "keep.txt").size(), 13u);
    if (!noLink.empty()) GTEST_SKIP() << "link part not run: " << noLink;
    EXPECT_TRUE(noOuterLink.empty() && byPath.count(roamingPath)) << items.dump();
    if (test::isReparse(app.path / "link")) {
        // Wine removes no Linux directory link through any Windows call: the
        // link, and so its folder, stay, and only the key counts.
        EXPECT_EQ(purged, 1);
        EXPECT_TRUE(test::isReparse(roaming / name));
        GTEST_SKIP() << "this system removes no directory link; the link and its folder stayed, the target is whole";
    }
    EXPECT_EQ(purged, 3);
    EXPECT_FALSE(fs::exists(app.path));
    EXPECT_FALSE(test::isReparse(roaming / name));
}

// The user confirms the leftovers as the search read them: a folder that the
// program writes to again before the purge is left as it is, and one
// confirmed again as it is now goes.
TEST(UninstallLeftovers, AFolderChangedSinceItWasOfferedIsNotPurged) {
    const fs::path local = knownFolderPath(FOLDERID_LocalAppData);
    const std::wstring name = installTag() + L" Changed";
    PlantedInstall app(local / name);
    writeSized(app.path / "settings.ini", 100);
    nlohmann::json items = nlohmann::json::parse(uninstLeftovers(wideToUtf8(name), "", "").text);
    const std::string appPath = wideToUtf8(app.path.wstring());
    std::string offered;
    for (const auto& item : items)
        if (item["path"] == appPath) offered = item.value("stamp", "");
    ASSERT_TRUE(isItemStamp(offered)) << items.dump();

    writeSized(app.path / "sub" / "new-save.dat", 5000);
    EXPECT_EQ(uninstPurge(appPath).number, 0);
    EXPECT_EQ(uninstPurge(appPath + "\t" + offered).number, 0);
    EXPECT_TRUE(fs::exists(app.path / "sub" / "new-save.dat"));
    EXPECT_TRUE(fs::exists(app.path / "settings.ini"));

    nlohmann::json now = nlohmann::json::parse(deleteLook(appPath)).at(0);
    EXPECT_EQ(now["bytes"], 5100);
    EXPECT_EQ(now["files"], 2);
    EXPECT_EQ(uninstPurge(appPath + "\t" + now["stamp"].get<std::string>()).number, 1);
    EXPECT_FALSE(fs::exists(app.path));
}

// File links inside a leftover folder, to a file in Documents and to a
// stand-in for a system file, and a folder link to a folder of other files:
// the purge removes each link as itself or leaves it, never what it leads to.
TEST(UninstallLeftovers, PurgeNeverReachesThroughLinksInside) {
    const fs::path local = knownFolderPath(FOLDERID_LocalAppData);
    const fs::path documents = knownFolderPath(FOLDERID_Documents);
    ASSERT_FALSE(local.empty() || documents.empty());
    const std::wstring name = installTag() + L" Linked";
    const fs::path thesis = documents / (installTag() + L"-thesis.docx");
    fs::create_directories(documents);
    test::writeFileText(thesis, "the only copy");
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } removeThesis{thesis};
    test::TempDir outside;
    fs::create_directories(outside / "system32");
    fs::create_directories(outside / "keep");
    test::writeFileText(outside / "system32" / "standin.dll", "a system file");
    test::writeFileText(outside / "keep" / "keep.txt", "kept");

    PlantedInstall app(local / name);
    writeSized(app.path / "a.txt", 100);
    writeSized(app.path / "sub" / "b.txt", 100);
    std::string why = test::makeFileLink(app.path / "thesis.docx", thesis);
    test::LinkRemover thesisLink{app.path / "thesis.docx"};
    if (why.empty()) why = test::makeFileLink(app.path / "sub" / "standin.dll", outside / "system32" / "standin.dll");
    test::LinkRemover systemLink{app.path / "sub" / "standin.dll"};
    if (why.empty()) why = test::makeDirectoryLink(app.path / "sub" / "keep", outside / "keep");
    test::LinkRemover folderLink{app.path / "sub" / "keep"};
    if (!why.empty()) GTEST_SKIP() << "no links here: " << why;

    nlohmann::json items = nlohmann::json::parse(uninstLeftovers(wideToUtf8(name), "", "").text);
    const std::string appPath = wideToUtf8(app.path.wstring());
    bool offered = false;
    for (const auto& item : items) offered = offered || item["path"] == appPath;
    ASSERT_TRUE(offered) << items.dump();
    uninstPurge(appPath);

    EXPECT_EQ(test::readFileText(thesis), "the only copy");
    EXPECT_EQ(test::readFileText(outside / "system32" / "standin.dll"), "a system file");
    EXPECT_EQ(test::readFileText(outside / "keep" / "keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(app.path / "a.txt"));
    EXPECT_FALSE(fs::exists(app.path / "sub" / "b.txt"));
}

// Copies of msiexec and the rest saved in the current folder never stand in
// for the system's, for the entry's own command or the quiet one.
TEST(UninstallRun, AnMsiEntryRunsTheSystemsMsiexecNotAPlantedCopy) {
    test::TempDir dir;
    test::PlantedPrograms inCurrent(dir.path().wstring(), test::plantedSystemNames());
    ASSERT_TRUE(inCurrent.ready()) << inCurrent.why();
    test::CurrentFolder current(dir.path().wstring());
    ASSERT_TRUE(current.changed());

    const std::wstring guid = L"{7E0A1B2C-3D4E-4F50-8A9B-" + std::to_wstring(200000000000 + GetCurrentProcessId()) + L"}";
    const std::wstring command = L"MsiExec.exe /I" + guid;
    PlantedKey entry = plantEntry(UninstallSource::user, installTag() + L"-planted-msi", L"PlantedMsi",
                                  {text(L"UninstallString", command)});
    // The system's msiexec answers that it knows no such product; a planted
    // recorder would answer 0.
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        ASSERT_EQ(uninstRun(wideToUtf8(command), quiet).number, 0);
        EXPECT_EQ(settledStatus(), done(1605));  // ERROR_UNKNOWN_PRODUCT
    }
    EXPECT_FALSE(inCurrent.anyRan()) << "a copy in the current folder ran";
}

// An uninstaller that removes its own entry, as a real one does: the
// system's reg.exe deleting the entry's key.
std::wstring selfRemovingUninstaller(const std::wstring& subkey) {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    return L"\"" + std::wstring(system, n) + L"\\reg.exe\" delete \"HKCU\\" + kUninstall + subkey + L"\" /f";
}

std::vector<std::string> offeredPaths(const std::string& reply) {
    std::vector<std::string> out;
    for (const auto& item : nlohmann::json::parse(reply)) out.push_back(item["path"]);
    return out;
}

// A user entry named installTag() + " " + suffix, installed at location, whose
// uninstaller removes it, uninstalled through the page's own flow: listed,
// then "uninstRun" until it ends. listed is the entry as the page had it,
// null when a step failed.
struct UninstalledEntry {
    PlantedKey key;
    nlohmann::json listed;
    UninstalledEntry(const std::wstring& suffix, const fs::path& location)
        : key(plantEntry(UninstallSource::user, installTag() + L"-" + suffix, suffix,
                         {text(L"UninstallString", selfRemovingUninstaller(installTag() + L"-" + suffix)),
                          text(L"InstallLocation", location.wstring())})) {
        nlohmann::json ours = ourEntries();
        const nlohmann::json* entry = entryNamed(ours, suffix);
        if (!entry) {
            ADD_FAILURE() << "not listed: " << ours.dump();
            return;
        }
        if (uninstRun((*entry)["uninstall"], 0).number != 0 || settledStatus() != done(0) || key.exists()) {
            ADD_FAILURE() << "the stand-in uninstaller did not run and remove its entry";
            return;
        }
        listed = *entry;
    }
};

// Hidden danger: an entry that names the user's own folder as its install
// location, uninstalled through the page's own flow.
TEST(UninstallLeftovers, AnEntryInstalledInTheUsersDocumentsLeavesThemAlone) {
    const fs::path documents = knownFolderPath(FOLDERID_Documents);
    ASSERT_FALSE(documents.empty());
    PlantedInstall thesis(documents / (installTag() + L" Thesis2"));
    writeSized(thesis.path / "chapter1.txt", 100);
    UninstalledEntry entry(L"Thesis2", thesis.path);
    ASSERT_FALSE(entry.listed.is_null());

    const std::string location = entry.listed["installLocation"];
    std::string reply = uninstLeftovers(entry.listed["name"], "", location).text;
    for (const auto& path : offeredPaths(reply)) EXPECT_NE(path, location) << reply;
    EXPECT_EQ(uninstPurge(location).number, 0);
    EXPECT_EQ(test::readFileText(thesis.path / "chapter1.txt").size(), 100u);
}

// Hidden danger: the publisher's folder is another program's profile.
TEST(UninstallLeftovers, APublishersFolderThatAnotherOfItsProgramsUsesIsNotOffered) {
    const fs::path local = knownFolderPath(FOLDERID_LocalAppData);
    const std::wstring vendor = installTag() + L" Vendor";
    PlantedInstall profile(local / vendor);
    writeSized(profile.path / "Browser" / "User Data" / "Bookmarks", 42);
    PlantedInstall own(local / (installTag() + L" Earth Viewer"));
    PlantedKey browser = plantEntry(UninstallSource::user, installTag() + L"-browser", L"Vendor Browser",
                                    {text(L"UninstallString", L"C:\\Browser\\u.exe"), text(L"Publisher", vendor + L" LLC")});

    std::string reply = uninstLeftovers(wideToUtf8(installTag() + L" Earth Viewer"), wideToUtf8(vendor), "").text;
    const std::string vendorPath = wideToUtf8(profile.path.wstring());
    EXPECT_EQ(offeredPaths(reply), std::vector<std::string>{wideToUtf8(own.path.wstring())}) << reply;
    EXPECT_EQ(uninstPurge(vendorPath).number, 0);
    EXPECT_EQ(test::readFileText(profile.path / "Browser" / "User Data" / "Bookmarks").size(), 42u);
}

// Hidden danger: the page names folders itself, to the search or to the purge.
TEST(UninstallLeftovers, FoldersThePageNamesAreNeitherOfferedNorPurged) {
    const fs::path documents = knownFolderPath(FOLDERID_Documents);
    const fs::path profile = knownFolderPath(FOLDERID_Profile);
    test::TempDir dir;
    PlantedInstall keeper(dir / "Keeper");
    writeSized(keeper.path / "keeper.exe", 10);
    PlantedInstall projects(profile / (installTag() + L" Projects"));
    writeSized(projects.path / "work.txt", 7);
    writeSized(documents / (installTag() + L".txt"), 5);
    PlantedKey registered = plantEntry(UninstallSource::user, installTag() + L"-keeper", L"Keeper",
                                       {text(L"UninstallString", L"C:\\Keeper\\u.exe"),
                                        text(L"InstallLocation", keeper.path.wstring())});
    const std::string name = wideToUtf8(installTag() + L" Gone");
    for (const fs::path& folder : {documents, keeper.path, projects.path}) {
        std::string reply = uninstLeftovers(name, "", wideToUtf8(folder.wstring())).text;
        EXPECT_EQ(reply, "[]") << wideToUtf8(folder.wstring());
        EXPECT_EQ(uninstPurge(wideToUtf8(folder.wstring())).number, 0) << wideToUtf8(folder.wstring());
    }
    EXPECT_EQ(uninstPurge(wideToUtf8(documents.wstring() + L"\n" + keeper.path.wstring())).number, 0);
    EXPECT_TRUE(fs::exists(keeper.path / "keeper.exe"));
    EXPECT_TRUE(fs::exists(projects.path / "work.txt"));
    EXPECT_TRUE(fs::exists(documents / (installTag() + L".txt")));
    fs::remove(documents / (installTag() + L".txt"));
}

// This program's own settings, history and journal are no program's
// leftovers, searched for under its own name or not.
TEST(UninstallLeftovers, TheProgramsOwnDataFoldersAreNeverOfferedNorPurged) {
    const fs::path local = knownFolderPath(FOLDERID_LocalAppData);
    const fs::path roaming = knownFolderPath(FOLDERID_RoamingAppData);
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(roaming.empty());
    const std::vector<fs::path> own = {local / "Tamsel", roaming / "Tamsel"};
    for (const fs::path& folder : own) writeSized(folder / (installTag() + L".json"), 4);
    for (const char* publisher : {"", "Tamsel"}) {
        nlohmann::json items = nlohmann::json::parse(uninstLeftovers("Tamsel", publisher, "").text);
        for (const auto& item : items)
            for (const fs::path& folder : own)
                EXPECT_FALSE(pathIsUnder(utf8ToWide(item["path"].get<std::string>()), folder.wstring()) ||
                             pathIsUnder(folder.wstring(), utf8ToWide(item["path"].get<std::string>())))
                    << item.dump();
    }
    EXPECT_EQ(uninstPurge(wideToUtf8(own[0].wstring() + L"\n" + own[1].wstring())).number, 0);
    for (const fs::path& folder : own) {
        EXPECT_TRUE(fs::exists(folder / (installTag() + L".json"))) << folder.string();
        fs::remove(folder / (installTag() + L".json"));
    }
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A startup value under a Run key for the scope's length.
struct PlantedRunValue {
    HKEY root;
    REGSAM view;
    std::wstring name;
    PlantedRunValue(HKEY r, REGSAM v, std::wstring n, const std::wstring& command) : root(r), view(v), name(std::move(n)) {
        HKEY key;
        EXPECT_EQ(RegCreateKeyExW(root, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~PlantedRunValue() { RegDeleteKeyValueW(root, kRunKey, name.c_str()); }
    bool exists() const {
        HKEY key;
        if (RegOpenKeyExW(root, kRunKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return false;
        bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return found;
    }
};

// A program that starts with Windows is uninstalled, and its files go: its
// startup entries are offered and purged, while the neighbours' (one in a
// folder whose name begins with the program's, one of a program still
// installed) stay where they are.
TEST(UninstallLeftovers, AnUninstalledProgramsStartupEntriesAreOfferedAndPurged) {
    const fs::path programs = fs::path(knownFolderPath(FOLDERID_LocalAppData)) / "Programs";
    const std::wstring name = installTag() + L" Tray";
    PlantedInstall app(programs / name);
    writeSized(app.path / "tray.exe", 10);
    PlantedInstall studio(programs / (name + L" Studio"));
    PlantedInstall neighbour(programs / (installTag() + L" Neighbour"));
    writeSized(neighbour.path / "neighbour.exe", 10);
    PlantedKey neighbourEntry = plantEntry(UninstallSource::user, installTag() + L"-neighbour", L"Neighbour",
                                           {text(L"UninstallString", L"C:\\Neighbour\\u.exe"),
                                            text(L"InstallLocation", neighbour.path.wstring())});
    PlantedRunValue own(HKEY_CURRENT_USER, 0, name, L"\"" + (app.path / "tray.exe").wstring() + L"\" --minimized");
    PlantedRunValue service(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, name + L" Service", (app.path / "svc.exe").wstring());
    PlantedRunValue prefixed(HKEY_CURRENT_USER, 0, name + L" Studio", (studio.path / "studio.exe").wstring());
    PlantedRunValue other(HKEY_CURRENT_USER, 0, installTag() + L" Neighbour", (neighbour.path / "gone.exe").wstring());

    UninstalledEntry entry(L"Tray", app.path);
    ASSERT_FALSE(entry.listed.is_null());
    // The program's files go with it, as a real uninstaller's do.
    fs::remove_all(app.path);

    const std::string userRun = wideToUtf8(L"HKCU\\" + std::wstring(kRunKey) + L"\\" + name);
    const std::string machineRun = wideToUtf8(L"HKLM\\" + std::wstring(kRunKey) + L"\\" + name + L" Service");
    const std::string reply = uninstLeftovers(entry.listed["name"], "", entry.listed["installLocation"]).text;
    nlohmann::json items = nlohmann::json::parse(reply);
    std::map<std::string, nlohmann::json> byPath;
    for (const auto& item : items) byPath[item["path"]] = item;
    EXPECT_EQ(byPath.size(), 2u) << reply;
    ASSERT_TRUE(byPath.count(userRun) && byPath.count(machineRun)) << reply;
    EXPECT_EQ(byPath[userRun]["type"], "reg");
    EXPECT_EQ(byPath[userRun]["scope"], "user");
    EXPECT_EQ(byPath[userRun]["ticked"], 1);
    EXPECT_EQ(byPath[machineRun]["scope"], "system");

    // The neighbours' entries are no part of it: naming one refuses the request.
    const std::string otherRun = wideToUtf8(L"HKCU\\" + std::wstring(kRunKey) + L"\\" + installTag() + L" Neighbour");
    EXPECT_EQ(uninstPurge("REG:" + userRun + "\nREG:" + otherRun).number, 0);
    EXPECT_TRUE(own.exists());

    ElevatedStepHere step;
    EXPECT_EQ(uninstPurge("REG:" + userRun + "\nREG:" + machineRun).number, 2);
    EXPECT_FALSE(own.exists());
    ASSERT_EQ(step.requests.size(), 1u);
    std::optional<PurgePlan> handed = readElevatedPurgeRequest(step.requests[0]);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->elevatedCount(), 1u);
    ASSERT_EQ(handed->elevatedRunValues.size(), 1u);
    EXPECT_EQ(handed->elevatedRunValues[0].source, "hklm");
    EXPECT_EQ(handed->elevatedRunValues[0].name, wideToUtf8(name + L" Service"));
    EXPECT_FALSE(service.exists());
    EXPECT_TRUE(prefixed.exists());
    EXPECT_TRUE(other.exists());
}

// The machine's leftovers go in the elevated step, after the elevation
// prompt, which may stand open for as long as the user leaves it: a folder
// the program writes to meanwhile is read again right before its delete and
// left as it is; what stayed as the user confirmed it goes.
TEST(UninstallLeftovers, TheElevatedStepLeavesAFolderWrittenToWhileThePromptStoodOpen) {
    const fs::path programData = knownFolderPath(FOLDERID_ProgramData);
    const fs::path programFiles = knownFolderPath(FOLDERID_ProgramFiles);
    const std::wstring name = installTag() + L"-Sys";
    PlantedInstall data(programData / name);
    writeSized(data.path / "x.bin", 10);
    PlantedInstall program(programFiles / name);
    writeSized(program.path / "app.exe", 10);
    PlantedKey key(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Software\\" + name);
    nlohmann::json items = nlohmann::json::parse(uninstLeftovers(wideToUtf8(name), "", "").text);
    std::string lines;
    for (const auto& item : items)
        lines += (item["type"] == "reg" ? "REG:" : "") + item["path"].get<std::string>() + "\n";
    ASSERT_EQ(items.size(), 3u) << items.dump();

    test::ScopedLog log;
    ElevatedStepHere step;
    step.beforeStep = [&] { writeSized(program.path / "saved-meanwhile.dat", 500); };
    EXPECT_EQ(uninstPurge(lines).number, 2);
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_FALSE(fs::exists(data.path));
    EXPECT_FALSE(key.exists());
    EXPECT_TRUE(fs::exists(program.path / "saved-meanwhile.dat"));
    EXPECT_TRUE(fs::exists(program.path / "app.exe"));
    EXPECT_EQ(log.linesWith({"uninstaller: a folder changed after it was confirmed; it was left as it is"}).size(), 1u);
}

nlohmann::json decodedRequest(const std::string& request) {
    std::optional<std::string> text = hexDecode(request);
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

std::string encodedRequest(const nlohmann::json& request) { return hexEncode(dumpCompact(request)); }

// Any program of the user can start the elevated step with a request of its
// own, and the elevation prompt then names this program: the step deletes
// only what its own search for the uninstalled program finds, and nothing of
// a request that hides a NUL in a name. Beside those, the honest request,
// with the same hostile items added, takes the leftovers and nothing else.
TEST(UninstallLeftovers, TheElevatedStepDeletesOnlyTheLeftoversItFindsItself) {
    const fs::path programData = knownFolderPath(FOLDERID_ProgramData);
    const fs::path programFiles = knownFolderPath(FOLDERID_ProgramFiles);
    const std::wstring name = installTag() + L"-Gone", other = installTag() + L" Other";
    PlantedInstall data(programData / name);
    writeSized(data.path / "state.bin", 10);
    PlantedKey key(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Software\\" + name);
    PlantedRunValue service(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, name + L" Service",
                            (programFiles / name / L"svc.exe").wstring());
    // Neighbours that no search for the program finds.
    PlantedInstall otherProgram(programFiles / other);
    writeSized(otherProgram.path / "other.exe", 10);
    PlantedInstall otherData(programData / other);
    writeSized(otherData.path / "settings.ini", 10);
    PlantedKey otherEntry = plantEntry(UninstallSource::machine64, installTag() + L"-other", L"Other",
                                       {text(L"UninstallString", (otherProgram.path / L"u.exe").wstring()),
                                        text(L"InstallLocation", otherProgram.path.wstring())});
    PlantedKey otherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Software\\" + other);
    PlantedKey vendorKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Software\\" + installTag() + L"-Vendor");
    PlantedKey inner(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Software\\" + installTag() + L"-Nul\\Inner");
    PlantedRunValue foreign(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, installTag() + L" Foreign", L"C:\\Elsewhere\\foreign.exe");

    // The honest request, as the purge of what the screen showed builds it.
    nlohmann::json items = nlohmann::json::parse(uninstLeftovers(wideToUtf8(name), "", "").text);
    ASSERT_EQ(items.size(), 3u) << items.dump();
    std::string lines;
    for (const auto& item : items)
        lines += (item["type"] == "reg" ? "REG:" : "") + item["path"].get<std::string>() + "\n";
    nlohmann::json honest;
    {
        ElevatedStepHere declined;
        declined.runsStep = false;
        uninstPurge(lines);
        ASSERT_EQ(declined.requests.size(), 1u);
        honest = decodedRequest(declined.requests[0]);
    }
    ASSERT_TRUE(honest.is_object()) << honest.dump();
    ASSERT_EQ(honest["folders"].size(), 1u);
    ASSERT_EQ(honest["keys"].size(), 1u);
    ASSERT_EQ(honest["run"].size(), 1u);

    const std::string hklm = "Registry::HKEY_LOCAL_MACHINE\\Software\\";
    // A list of one item, and a folder or Run value as the request writes it.
    auto one = [](nlohmann::json item) { return nlohmann::json::array({std::move(item)}); };
    auto two = [](const std::string& a, const nlohmann::json& b) { return nlohmann::json::array({a, b}); };
    const nlohmann::json otherFolder =
        two(wideToUtf8(otherProgram.path.wstring()), lookAtPath(otherProgram.path.wstring()).stamp);
    const nlohmann::json otherDataFolder =
        two(wideToUtf8(otherData.path.wstring()), lookAtPath(otherData.path.wstring()).stamp);
    const std::string nul(1, '\0');
    const std::string nulKey = hklm + wideToUtf8(installTag()) + "-Nul" + nul + "x\\Inner";
    auto honestStays = [&] { return fs::exists(data.path / "state.bin") && key.exists() && service.exists(); };
    struct Hostile {
        const char* what;
        std::function<void(nlohmann::json&)> change;  // on a request naming nothing yet
        std::function<bool()> stays;                  // what it aims at is still there
    };
    const Hostile hostile[] = {
        {"another installed program's key", [&](nlohmann::json& r) { r["keys"] = one(hklm + wideToUtf8(other)); },
         [&] { return otherKey.exists(); }},
        {"another program's folder", [&](nlohmann::json& r) { r["folders"] = one(otherFolder); },
         [&] { return fs::exists(otherProgram.path / "other.exe"); }},
        {"another program's data folder", [&](nlohmann::json& r) { r["folders"] = one(otherDataFolder); },
         [&] { return fs::exists(otherData.path / "settings.ini"); }},
        {"a key no search for the program lists",
         [&](nlohmann::json& r) { r["keys"] = one(hklm + wideToUtf8(installTag()) + "-Vendor"); },
         [&] { return vendorKey.exists(); }},
        {"a startup value of the machine not the program's",
         [&](nlohmann::json& r) { r["run"] = one(two("hklm", wideToUtf8(installTag()) + " Foreign")); },
         [&] { return foreign.exists(); }},
        {"another installed program named as the program, with its folder and key",
         [&](nlohmann::json& r) {
             r["program"] = {{"name", wideToUtf8(other)}, {"publisher", ""},
                             {"location", wideToUtf8(otherProgram.path.wstring())}};
             r["folders"] = one(otherFolder);
             r["keys"] = one(hklm + wideToUtf8(other));
         },
         [&] { return fs::exists(otherProgram.path / "other.exe") && otherKey.exists(); }},
        {"a key holding a NUL", [&](nlohmann::json& r) { r["keys"] = one(nulKey); }, [&] { return inner.exists(); }},
        {"a startup value holding a NUL",
         [&](nlohmann::json& r) { r["run"] = one(two("hklm", wideToUtf8(name) + " Service" + nul + "x")); },
         [&] { return service.exists(); }},
        {"a folder holding a control character",
         [&](nlohmann::json& r) {
             r["folders"] = one(two(honest["folders"][0][0].get<std::string>() + "\x1f", honest["folders"][0][1]));
         },
         [&] { return fs::exists(data.path / "state.bin"); }},
        // A request that hides a NUL is refused whole: its honest items stay too.
        {"the honest items beside a key holding a NUL",
         [&](nlohmann::json& r) {
             r = honest;
             r["keys"].push_back(nulKey);
         },
         [&] { return inner.exists() && honestStays(); }},
    };
    for (const Hostile& h : hostile) {
        nlohmann::json request = honest;
        for (const char* list : {"folders", "keys", "run"}) request[list] = nlohmann::json::array();
        h.change(request);
        runElevatedPurge(encodedRequest(request));
        EXPECT_TRUE(h.stays()) << h.what << " was deleted";
        EXPECT_TRUE(honestStays()) << "a leftover went through " << h.what;
    }

    // The honest request with every hostile item that holds no control
    // character added: the leftovers go, the rest stays.
    nlohmann::json mixed = honest;
    mixed["folders"].push_back(otherFolder);
    mixed["folders"].push_back(otherDataFolder);
    for (const std::wstring& k : {other, installTag() + L"-Vendor"}) mixed["keys"].push_back(hklm + wideToUtf8(k));
    mixed["run"].push_back(two("hklm", wideToUtf8(installTag()) + " Foreign"));
    test::ScopedLog log;
    runElevatedPurge(encodedRequest(mixed));
    EXPECT_FALSE(fs::exists(data.path));
    EXPECT_FALSE(key.exists());
    EXPECT_FALSE(service.exists());
    EXPECT_TRUE(fs::exists(otherProgram.path / "other.exe"));
    EXPECT_TRUE(fs::exists(otherData.path / "settings.ini"));
    EXPECT_TRUE(otherKey.exists());
    EXPECT_TRUE(vendorKey.exists());
    EXPECT_TRUE(inner.exists());
    EXPECT_TRUE(foreign.exists());
    // Each item refused is a line of the log.
    EXPECT_EQ(log.linesWith({"uninstaller: the elevated purge refused a folder"}).size(), 2u);
    EXPECT_EQ(log.linesWith({"uninstaller: the elevated purge refused a key"}).size(), 2u);
    EXPECT_EQ(log.linesWith({"uninstaller: the elevated purge refused a startup entry"}).size(), 1u);
}

TEST(UninstallRemoveEntry, ABrokenEntryOfTheUserOrTheMachine) {
    PlantedKey user = plantEntry(UninstallSource::user, installTag() + L"-u", L"UserBroken",
                                 {text(L"UninstallString", L"C:\\gone\\u.exe")});
    PlantedKey machine = plantEntry(UninstallSource::machine32, installTag() + L"-m", L"MachineBroken",
                                    {text(L"UninstallString", L"C:\\gone\\m.exe")});
    RecordedPowerShell recorder(0);
    ASSERT_TRUE(recorder.recorder.ready()) << recorder.recorder.why();
    EXPECT_EQ(uninstRemoveEntry(wideToUtf8(L"u|" + installTag() + L"-x")).number, 0);  // not listed
    EXPECT_EQ(uninstRemoveEntry(wideToUtf8(L"m64|" + installTag() + L"-m")).number, 0);
    EXPECT_TRUE(recorder.scripts().empty());
    EXPECT_EQ(uninstRemoveEntry(wideToUtf8(L"u|" + installTag() + L"-u")).number, 1);
    EXPECT_FALSE(user.exists());
    // The stand-in for the elevated runner ends with 0 and deletes nothing:
    // the entry is still there, and the answer says so.
    EXPECT_EQ(uninstRemoveEntry(wideToUtf8(L"m32|" + installTag() + L"-m")).number, 0);
    EXPECT_TRUE(machine.exists());
    ASSERT_EQ(recorder.scripts().size(), 1u);
    EXPECT_EQ(test::decodedValues(recorder.scripts()[0]),
              std::vector<std::string>{wideToUtf8(L"HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                                                  L"Uninstall\\" + installTag() + L"-m")});
}

}  // namespace
}  // namespace tamsel
