/*
 * Exercises the desktop tools against the real Windows APIs, or Wine's versions of them: the
 * clipboard, files and folders on a fixture drive, shell commands, media keys, volume, meeting
 * mode and locking. Each test builds the DesktopToolsWin fixture, which registers every desktop
 * tool spec, resets the desktop seam and the meeting-mode state, and then drives tools through
 * run(), which goes through executeAction with default guardrails. A few tests call the machine
 * desktop port or a replaced seam directly to check what a tool changed. Tests that need a fixture
 * drive, a foreground window, a sound endpoint, a media session manager or Wine skip when that is
 * missing.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/executor.h"
#include "base/text.h"
#include "base/text_win.h"
#include "support/child_win.h"
#include "support/links.h"
#include "support/windows_fs.h"
#include "maintenance/delete_guard_win.h"
#include "tools/desktop_helpers_win.h"
#include "tools/desktop_tools.h"
#include "tools/media_session_win.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The real tools on this machine, added to the registry for one test.
class DesktopToolsWin : public ::testing::Test {
protected:
    // Data members such as registry are constructed before this body runs and destroyed after the
    // destructor's body, so the added specs and the meeting-mode reset both fall inside the
    // registry's lifetime.
    DesktopToolsWin() {
        for (auto& spec : desktopToolSpecs()) ToolRegistry::add(spec);
        desktopSeam().reset();
        resetMeetingModeState();
    }
    ~DesktopToolsWin() override { resetMeetingModeState(); }

    // Any code that executeAction sets is reported against the tool's name, so tests that expect a
    // refusal with a code call executeAction themselves.
    ToolResult run(const std::string& tool, json args) {
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, test::act(tool, std::move(args)), code);
        EXPECT_EQ(code, "") << tool;
        return r;
    }

    test::ScopedToolRegistry registry;
};

// A random suffix keeps a run from colliding with folders or files left by an earlier run on the
// same drive.
std::string uniqueName(const char* stem) {
    std::random_device rd;
    return std::string(stem) + "-" + std::to_string(rd());
}

// The fixture drive's root, or empty (the test skips).
fs::path fixtureRoot() {
    // A value such as "T:" becomes "T:\", the drive's root; an unset or empty variable gives an
    // empty path.
    const char* drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    return drive && *drive ? fs::path(std::string(drive) + "\\") : fs::path();
}

// The Linux trash folder Wine keeps the Recycle Bin in, as a Windows path.
std::wstring wineTrashFiles() {
    // GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when the
    // buffer is too small, so both cases give an empty result and the trash check is left out.
    wchar_t xdg[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"XDG_DATA_HOME", xdg, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring unix = L"\\\\?\\unix" + std::wstring(xdg, n) + L"/Trash/files/";
    for (auto& c : unix) c = c == L'/' ? L'\\' : c;
    return unix;
}

// Removes the path and everything under it when the test leaves scope, on success or failure;
// errors go into ec so the destructor never throws.
struct RemoveAfter {
    fs::path path;
    ~RemoveAfter() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// --- Clipboard ----------------------------------------------------------------

// Puts one registered format's bytes on the clipboard beside a text.
void putTextWithFormat(const wchar_t* text, const wchar_t* format, DWORD value) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The count includes the terminating null, so "shareable" (9 characters) takes 20 bytes.
    const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL t = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(t), text, bytes);
    GlobalUnlock(t);
    // Once SetClipboardData accepts a handle, the clipboard owns it, which is why neither handle
    // is freed here.
    SetClipboardData(CF_UNICODETEXT, t);
    // With a null format only the text is put, and the marker value is not used.
    if (format) {
        HGLOBAL f = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
        memcpy(GlobalLock(f), &value, sizeof(DWORD));
        GlobalUnlock(f);
        SetClipboardData(RegisterClipboardFormatW(format), f);
    }
    CloseClipboard();
}

TEST_F(DesktopToolsWin, ClipboardRoundTripImageCutAndPrivateText) {
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC line\r\nnext";
    ToolResult r = run("clip.write", {{"text", text}});
    ASSERT_TRUE(r.ok) << r.detail;
    r = run("clip.read", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, text);

    // Only a picture: no text to read.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // EmptyClipboard clears the text written above, so the clipboard holds the bitmap alone.
    EmptyClipboard();
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    ASSERT_NE(SetClipboardData(CF_BITMAP, bitmap), nullptr);
    CloseClipboard();
    r = run("clip.read", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "(clipboard is empty)");

    std::string euros;
    // Each repetition is three bytes, so 3000 give 9000 bytes; 7998 is a whole number of
    // repetitions (2666), so the cut keeps only complete sequences and names the full size.
    for (int i = 0; i < 3000; ++i) euros += "\xE2\x82\xAC";
    ASSERT_TRUE(run("clip.write", {{"text", euros}}).ok);
    r = run("clip.read", json::object());
    EXPECT_EQ(r.detail, euros.substr(0, 7998) + "\n(cut: the clipboard holds 9000 bytes of text)");

    // A password manager's marks keep the text from the service.
    putTextWithFormat(L"hunter2", L"ExcludeClipboardContentFromMonitorProcessing", 0);
    r = run("clip.read", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail.find("hunter2"), std::string::npos) << r.detail;
    putTextWithFormat(L"hunter3", L"CanIncludeInClipboardHistory", 0);
    EXPECT_EQ(run("clip.read", json::object()).detail.find("hunter3"), std::string::npos);
    putTextWithFormat(L"shareable", L"CanIncludeInClipboardHistory", 1);
    EXPECT_EQ(run("clip.read", json::object()).detail, "shareable");
}

// --- Files --------------------------------------------------------------------

TEST_F(DesktopToolsWin, FoldersAreMadeAndRecycledOnTheFixtureDrive) {
    const fs::path root = fixtureRoot();
    if (root.empty()) GTEST_SKIP() << "TAMSEL_FIXTURE_DRIVE is not set: no fixture drive";
    const std::string name = uniqueName("desk-folder");
    const fs::path folder = root / name;
    RemoveAfter cleanup{folder};
    const std::string path = folder.string();

    ToolResult r = run("file.newFolder", {{"path", path}});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.detail, "created " + path);
    ASSERT_TRUE(fs::is_directory(folder)) << "the drive root reads as "
                                          << wideToUtf8(canonicalPath(root.wstring(), true).value_or(L"(nothing)"));
    // Creating a folder that already exists fails with its own message instead of reporting
    // success.
    EXPECT_EQ(run("file.newFolder", {{"path", path}}).detail, "couldn't create " + path);
    // The parent folder does not exist, and the tool does not create missing parents.
    EXPECT_FALSE(run("file.newFolder", {{"path", (root / "no-parent" / "x").string()}}).ok);
    {
        // A file inside checks that a non-empty folder is recycled whole.
        std::ofstream(folder / "inside.txt") << "to the bin with its folder";
    }

    r = run("file.delete", {{"path", path}});
    // Some systems refuse to recycle from this drive; the tool reports that with "wouldn't keep",
    // and the test skips instead of failing.
    if (!r.ok && r.detail.find("wouldn't keep") != std::string::npos)
        GTEST_SKIP() << "this system's Recycle Bin does not keep folders from " << root.string();
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.detail, "moved to the recycle bin: " + path);
    EXPECT_FALSE(fs::exists(folder));
    std::wstring trash = wineTrashFiles();
    // Only under Wine, where XDG_DATA_HOME is set, can the recycled folder be found by name in the
    // host trash.
    if (!trash.empty()) {
        EXPECT_NE(GetFileAttributesW((trash + utf8ToWide(name)).c_str()), INVALID_FILE_ATTRIBUTES)
            << "not in " << wideToUtf8(trash);
    }
}

TEST_F(DesktopToolsWin, DeletesOfSystemPlacesAndLinksIntoThemAreRefused) {
    const fs::path root = fixtureRoot();
    if (root.empty()) GTEST_SKIP() << "TAMSEL_FIXTURE_DRIVE is not set: no fixture drive";
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const fs::path link = root / uniqueName("desk-link");
    // A non-empty result means the link could not be made, and the test skips; the remover is set
    // up first so a partly made link is still removed.
    std::string why = test::makeDirectoryLink(link, fs::path(windows));
    test::LinkRemover removeLink{link};
    if (!why.empty()) GTEST_SKIP() << "no folder links here: " << why;

    const std::string kernel = wideToUtf8(windows) + "\\system32\\kernel32.dll";
    // Each path names a system location or a link into one, and each must be refused before
    // anything is touched, as the existence checks after the loop confirm.
    for (const std::string& path : {link.string(), kernel, wideToUtf8(windows), wideToUtf8(windows) + "\\win.ini",
                                    std::string("C:\\")}) {
        ToolResult r = run("file.delete", {{"path", path}});
        EXPECT_FALSE(r.ok) << path;
        EXPECT_NE(r.detail.find("protected system location"), std::string::npos) << path << ": " << r.detail;
    }
    EXPECT_TRUE(fs::exists(link));
    EXPECT_NE(GetFileAttributesW(utf8ToWide(kernel).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((std::wstring(windows) + L"\\win.ini").c_str()), INVALID_FILE_ATTRIBUTES);

    for (const std::string& path : {"\\\\?\\" + link.string(), std::string("\\\\localhost\\c$\\windows\\win.ini")}) {
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, test::act("file.delete", {{"path", path}}), code);
        EXPECT_FALSE(r.ok) << path;
    }
}

TEST_F(DesktopToolsWin, FileSearchWalksAFixtureTreeWithoutEnteringLinks) {
    const fs::path root = fixtureRoot();
    if (root.empty()) GTEST_SKIP() << "TAMSEL_FIXTURE_DRIVE is not set: no fixture drive";
    const fs::path tree = root / uniqueName("desk-search");
    RemoveAfter cleanup{tree};
    fs::create_directories(tree / "a" / "deeper");
    fs::create_directories(tree / "b");
    std::ofstream(tree / "a" / "Quarterly Report.PDF") << "x";
    std::ofstream(tree / "a" / "deeper" / "report draft.pdf") << "x";
    std::ofstream(tree / "b" / "report.txt") << "x";
    std::ofstream(tree / "b" / L"r\u00e9sum\u00e9 report.pdf") << "x";
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const fs::path link = tree / "into-windows";
    std::string why = test::makeDirectoryLink(link, fs::path(windows) / "system32");
    test::LinkRemover removeLink{link};

    // The query and extension match regardless of case ("Report" and ".PDF" match), nested folders
    // are walked, and the .txt file is left out by the extension filter.
    ToolResult r = run("file.search", {{"query", "report"}, {"ext", "pdf"}, {"folder", tree.string()}});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_NE(r.detail.find("Quarterly Report.PDF - " + (tree / "a" / "Quarterly Report.PDF").string() + " (today)"),
              std::string::npos)
        << r.detail;
    EXPECT_NE(r.detail.find("report draft.pdf"), std::string::npos) << r.detail;
    // The wide file name is expected back in the result as UTF-8.
    EXPECT_NE(r.detail.find("r\xC3\xA9sum\xC3\xA9 report.pdf"), std::string::npos) << r.detail;
    EXPECT_EQ(r.detail.find("report.txt"), std::string::npos) << r.detail;

    // kernel32 lives only behind the link into system32, so finding nothing shows the search never
    // entered the link; this is checked only when the link was made.
    if (why.empty()) {
        r = run("file.search", {{"query", "kernel32"}, {"folder", tree.string()}});
        EXPECT_EQ(r.detail, "no files matching that - try fewer words, or tell me the folder");
    }
}

TEST_F(DesktopToolsWin, OpeningAMissingFileAnswersFalse) {
    const fs::path root = fixtureRoot();
    // Without a fixture drive the temp directory is used, so this test never skips.
    const fs::path missing = (root.empty() ? fs::temp_directory_path() : root) / (uniqueName("missing") + ".txt");
    EXPECT_FALSE(shellOpenAsync(missing.wstring(), L"open"));
    ToolResult r = run("file.open", {{"path", missing.string()}});
    EXPECT_EQ(r.detail, "couldn't find " + missing.string());
}

// --- Commands -------------------------------------------------------------------

TEST_F(DesktopToolsWin, CommandsReportOutputAndExitCodes) {
    ToolResult r = run("dev.run", {{"command", "echo hello"}});
    EXPECT_TRUE(r.ok) << r.detail;
    // cmd's echo ends its line with CRLF, which the tool passes through unchanged.
    EXPECT_EQ(r.detail, "hello\r\n");
    r = run("dev.run", {{"command", "exit 1"}});
    EXPECT_FALSE(r.ok);
    // A non-zero exit marks the result as failed, and a command that prints nothing gets a
    // placeholder.
    EXPECT_EQ(r.detail, "(no output)");
    r = run("dev.run", {{"command", "echo broken 1>&2 & exit /b 3"}});
    EXPECT_FALSE(r.ok);
    // Text written to stderr is captured along with stdout.
    EXPECT_NE(r.detail.find("broken"), std::string::npos) << r.detail;
}

TEST_F(DesktopToolsWin, ACommandOutlivingTheLimitIsEndedWithWhatItStarted) {
    // Interpreters already running are recorded so only those started by this test are waited for
    // below.
    const std::vector<DWORD> before = test::processesNamed(L"cmd.exe");
    // A second interpreter that would run for hours, started by the first: any
    // limit is outlived, and a wide one lets the first print its line however
    // loaded the machine is (at 1.5 s, Wine on 2 busy cores had not yet).
    DesktopPort ports = machineDesktopPort();
    // The limit is 10000 ms, while the inner loop runs far longer, so the run must end by timing
    // out with the first echo already captured.
    CommandRun run = ports.runCommand("echo started & cmd /c \"for /L %i in (1,1,2000000000) do @rem\"", 10000);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_NE(run.output.find("started"), std::string::npos) << run.output;
    // Both interpreters end: each one still listed is waited for, with a bound
    // only so that a survivor fails the test instead of hanging it.
    for (DWORD id : test::processesNamed(L"cmd.exe")) {
        // Skips interpreters from the snapshot, which this test did not start.
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
        if (!process) continue;  // already gone
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "cmd.exe " << id << " outlived the limit";
        CloseHandle(process);
    }
}

// --- Media keys, windows ------------------------------------------------------

struct SeenKeys {
    // Shared between keyWindowProc and the test through the static instance in seen(); the test
    // resets it before sending.
    bool mediaKeyDown = false;
    std::vector<short> appCommands;
};
SeenKeys& seen() {
    static SeenKeys s;
    return s;
}

LRESULT CALLBACK keyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == kVkMediaPlayPause) seen().mediaKeyDown = true;
    if (message == WM_APPCOMMAND) {
        seen().appCommands.push_back(GET_APPCOMMAND_LPARAM(lParam));
        // Returning TRUE marks the command handled, so DefWindowProcW does not pass it on.
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(DesktopToolsWin, MediaCommandsReachTheFocusedWindowAndOwnWindowsAreNotFound) {
    HWND window = test::showTestWindow(keyWindowProc, L"TamselDeskKeyTest", L"Tamsel media key target", {10, 10, 210, 130});
    ASSERT_NE(window, nullptr);
    struct Destroy {
        HWND w;
        ~Destroy() { DestroyWindow(w); }
    } destroy{window};

    // This process's own windows are never what a request means.
    EXPECT_EQ(findWindowByTitle(L"tamsel MEDIA key"), nullptr);

    bringWindowToFront(window);
    SetFocus(window);
    // Keyboard input and app commands go to the foreground window, so without it the checks below
    // would mean nothing.
    if (GetForegroundWindow() != window) GTEST_SKIP() << "the test window could not take the foreground here";
    // No media session here: pause and play reach the window as their own
    // app commands, never the toggle key.
    seen() = {};
    const std::pair<const char*, short> sends[] = {{"Pause", APPCOMMAND_MEDIA_PAUSE},
                                                   {"play", APPCOMMAND_MEDIA_PLAY}};
    std::vector<short> want;
    for (const auto& [action, command] : sends) {
        ToolResult r = run("sys.media", {{"action", action}});
        ASSERT_TRUE(r.ok) << r.detail;
        // The reply uses the lower-cased action, so "Pause" answers "pause - sent".
        EXPECT_EQ(r.detail, lowerAscii(action) + " - sent");
        want.push_back(command);
        // Pump until the command arrives; the bound is only there to fail
        // instead of hanging when it never does.
        const ULONGLONG until = GetTickCount64() + 15000;
        while (seen().appCommands.size() < want.size() && GetTickCount64() < until) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    // Only app commands for pause and play may arrive, in the order sent, and the play/pause
    // toggle key must never have been seen.
    EXPECT_EQ(seen().appCommands, want);
    EXPECT_FALSE(seen().mediaKeyDown);
}

// Where the system keeps no media sessions (Wine has no session manager to
// activate) the reach says so at once, and the tool sends the app command
// instead: nothing waits on a session that cannot come.
TEST_F(DesktopToolsWin, WithoutASessionManagerMediaFallsBackToAppCommands) {
    const MediaSessionAccess access = openMediaSession();
    if (access.reach != MediaSessionAccess::Reach::unavailable)
        GTEST_SKIP() << "this system keeps media sessions: the fallback is not taken here";
    // An unavailable reach offers no send function and no known playback state.
    EXPECT_FALSE(access.send);
    EXPECT_EQ(access.state, PlaybackState::unknown);

    std::vector<MediaCommand> sent;
    DesktopPort port;
    // The real session opener is kept so the unavailable reach drives the fallback, while sends
    // are recorded instead of reaching the system.
    port.openMediaSession = openMediaSession;
    port.sendMediaCommand = [&sent](MediaCommand command) {
        sent.push_back(command);
        return true;
    };
    // The replaced port stays in place only until this scope ends.
    ScopedSeam<DesktopPort> machineSessions(desktopSeam(), port);
    for (const char* action : {"pause", "play", "next", "previous"}) {
        ToolResult r = run("sys.media", {{"action", action}});
        EXPECT_TRUE(r.ok) << action << ": " << r.detail;
        // Every action, next and previous included, is answered as sent through the fallback.
        EXPECT_EQ(r.detail, std::string(action) + " - sent");
    }
    EXPECT_EQ(sent, (std::vector<MediaCommand>{MediaCommand::pause, MediaCommand::play, MediaCommand::next,
                                               MediaCommand::previous}));
}

// --- Sound, meeting mode, lock --------------------------------------------------

TEST_F(DesktopToolsWin, VolumeOnTheSoundServersSink) {
    ToolResult r = run("sys.volume", {{"percent", 30}});
    // A failed first set means there is no output endpoint, and the rest is skipped.
    if (!r.ok) GTEST_SKIP() << "no output endpoint here: " << r.detail;
    EXPECT_EQ(r.detail, "volume set to 30%");
    EXPECT_EQ(run("sys.volume", {{"action", "mute"}}).detail, "muted");
    // The level can be read back only where the endpoint keeps it between
    // one volume object and the next, as the system's does.
    VolumeAccess first = machineDesktopPort().openVolume();
    ASSERT_EQ(first.reach, VolumeReach::ok);
    first.control.setLevel(0.42f);
    VolumeAccess second = machineDesktopPort().openVolume();
    const float kept = second.control.level().value_or(-1);
    // The 0.011 bound allows for an endpoint that rounds a little; anything further means the
    // level is not kept between volume objects.
    if (std::abs(kept - 0.42f) > 0.011f)
        GTEST_SKIP() << "this endpoint keeps no level from one volume object to the next (set 0.42, read " << kept
                     << "): the tool's changes cannot be read back here";
    EXPECT_EQ(run("sys.volume", {{"percent", 30}}).detail, "volume set to 30%");
    // One volume object is read after each tool call, so each reading shows what the endpoint
    // holds at that moment.
    VolumeAccess v = machineDesktopPort().openVolume();
    EXPECT_NEAR(v.control.level().value_or(-1), 0.30f, 0.011f);
    EXPECT_EQ(v.control.muted(), std::optional<bool>(false));
    EXPECT_EQ(run("sys.volume", {{"action", "down"}}).detail, "volume down");
    // From 30 percent, "down" leaves 20 percent, a step of ten points.
    EXPECT_NEAR(v.control.level().value_or(-1), 0.20f, 0.011f);
    EXPECT_EQ(run("sys.volume", {{"action", "mute"}}).detail, "muted");
    EXPECT_EQ(v.control.muted(), std::optional<bool>(true));
    EXPECT_EQ(run("sys.volume", {{"action", "up"}}).detail, "volume up");
    // "up" clears the mute as well as raising the level back to 30 percent.
    EXPECT_EQ(v.control.muted(), std::optional<bool>(false));
    EXPECT_NEAR(v.control.level().value_or(-1), 0.30f, 0.011f);
}

// Answers nullopt when the value is missing or is not a DWORD.
std::optional<DWORD> toastEnabled() {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications",
                     L"ToastEnabled", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

TEST_F(DesktopToolsWin, MeetingModeWritesToastEnabledAndPutsItBack) {
    if (!test::runningUnderWine()) GTEST_SKIP() << "mutes and minimises the real desktop: runs only under Wine";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Starting from 1 means a later 1 can only come from meeting mode putting the value back after
    // writing 0.
    DWORD on = 1;
    RegSetValueExW(key, L"ToastEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on));
    RegCloseKey(key);

    ToolResult r = run("sys.meetingMode", {{"on", true}});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(toastEnabled(), std::optional<DWORD>(0));
    r = run("sys.meetingMode", {{"on", false}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(toastEnabled(), std::optional<DWORD>(1));
}

TEST_F(DesktopToolsWin, LockSaysSoWhenTheSystemDoesNotLock) {
    if (!test::runningUnderWine()) GTEST_SKIP() << "would lock this workstation: runs only under Wine";
    ToolResult r = run("sys.lock", json::object());
    // The tool's answer is compared with what LockWorkStation itself does on this system, so the
    // test passes whether or not Wine can lock.
    const bool locks = LockWorkStation() != FALSE;
    EXPECT_EQ(r.ok, locks);
    EXPECT_EQ(r.detail, locks ? "locked" : "couldn't lock the pc");
}

}  // namespace
}  // namespace tamsel
