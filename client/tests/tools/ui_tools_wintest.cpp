/*
 * Windows integration tests for the desktop UI tools, each run by name through executeAction
 * against real windows created in this process. The window procedure records what arrives at a
 * test window in one shared Seen record, and the tests pump messages until the expected input
 * shows up there. The fixture registers the tools, resets the desktop seam, clears Seen and
 * switches consent on before each case. Disabled cases act as child processes: one owns another
 * process's window, others leave marker files when a planted Start-menu shortcut runs them. Most
 * cases first bring their window to the front and skip when that is refused.
 */
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/actions.h"
#include "agent/executor.h"
#include "base/case_fold.h"
#include "base/text.h"
#include "base/com_win.h"
#include "base/known_folder_win.h"
#include "base/settings.h"
#include "base/text_win.h"
#include "support/child_win.h"
#include "support/temp_dir.h"
#include "tools/desktop_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Control ids, passed as the child's HMENU; a button click comes back as the low word of
// WM_COMMAND's wParam.
constexpr int kSaveAsId = 101, kSaveId = 102, kEditId = 103, kCheckId = 104;

// What reached the test windows.
struct Seen {
    // Filled from the BN_CLICKED notifications a child button sends its parent.
    std::vector<int> clicked;  // button ids, in order
    // One entry per WM_CHAR, which TranslateMessage produces from key presses; a value set
    // directly on a control adds nothing here.
    std::vector<wchar_t> chars;
    // The number is the key message's wParam, the virtual-key code, printed in decimal.
    std::vector<std::string> keys;  // "v17" down, "^17" up, "wheel 240"
    // Set by WM_CLOSE; the child case reports it through its exit code.
    bool closed = false;
};
// A function-local static shared by the window procedure and the tests; the fixture clears it per
// case, and a child process has its own copy.
Seen& windowSeen() {
    static Seen s;
    return s;
}

// Shared by every test window class. The child controls keep their own BUTTON and EDIT procedures,
// so only messages addressed to the top-level window arrive here.
LRESULT CALLBACK testWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) windowSeen().clicked.push_back(LOWORD(wp));
    if (msg == WM_CHAR) windowSeen().chars.push_back(static_cast<wchar_t>(wp));
    // 32 bytes hold a one-character prefix with any unsigned, or "wheel " with any int.
    char line[32] = {};
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYUP) {
        // System key messages count as down and up too, so chords with Alt are recorded like any
        // other.
        std::snprintf(line, sizeof line, "%s%u", (msg == WM_KEYUP || msg == WM_SYSKEYUP) ? "^" : "v",
                      static_cast<unsigned>(wp));
        windowSeen().keys.emplace_back(line);
    }
    if (msg == WM_MOUSEWHEEL) {
        // The delta is signed; two notches of WHEEL_DELTA (120) give "wheel 240", as the first
        // case expects.
        std::snprintf(line, sizeof line, "wheel %d", static_cast<int>(GET_WHEEL_DELTA_WPARAM(wp)));
        windowSeen().keys.emplace_back(line);
    }
    // Fills the dirty area with one solid colour so a capture of any pixel inside reads back as a
    // known BGRA value.
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(0x20, 0x80, 0xE0));
        FillRect(dc, &ps.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(w, &ps);
        return 0;
    }
    // Returning 0 instead of calling DefWindowProcW keeps the window alive; the posted quit code 7
    // ends the child case's GetMessageW loop.
    if (msg == WM_CLOSE) {
        windowSeen().closed = true;
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Polls done() between rounds of dispatch, returning when it holds or when the time bound runs
// out.
void pumpTill(const std::function<bool()>& done) {
    // The bound only turns a message that never comes into a failure.
    const ULONGLONG until = GetTickCount64() + 15000;
    while (!done() && GetTickCount64() < until) {
        // Waits at most 50 ms for input, so done() is also rechecked when no message comes, as
        // when waiting on a marker file.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
}

// Dispatches only what is already queued and returns without waiting.
void pumpQueued() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// A 420 by 260 window at 40,40 with Save as, Save, an edit and a checkbox; the destructor destroys
// it and drains what that queues.
struct TestWindow {
    HWND main = nullptr, edit = nullptr;
    TestWindow(const wchar_t* cls, const wchar_t* title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = testWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = cls;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // The result is not checked; CreateWindowExW below fails if the class is not usable, and
        // the tests assert on main.
        RegisterClassW(&wc);
        main = CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 260, nullptr, nullptr,
                               wc.hInstance, nullptr);
        // Without a main window no controls are made, and edit stays null.
        if (!main) return;
        // Every control is a child of main, so its notifications reach testWindowProc.
        auto child = [&](const wchar_t* c, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
            return CreateWindowExW(0, c, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, main,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), wc.hInstance, nullptr);
        };
        // Created before Save, so a walk in creation order meets "Save as" first.
        child(L"BUTTON", L"Save as", BS_PUSHBUTTON, 10, 10, 100, 30, kSaveAsId);
        child(L"BUTTON", L"Save", BS_PUSHBUTTON, 120, 10, 100, 30, kSaveId);
        // Kept so tests can focus the edit and read its text.
        edit = child(L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, 10, 60, 200, 24, kEditId);
        child(L"BUTTON", L"Remember me", BS_AUTOCHECKBOX, 10, 100, 150, 24, kCheckId);
        UpdateWindow(main);
    }
    ~TestWindow() {
        if (main) DestroyWindow(main);
        // DestroyWindow can queue messages for the window; draining them here stops them reaching
        // the next case's window.
        pumpQueued();
    }
    // Reports whether the foreground really changed, since Windows may refuse SetForegroundWindow
    // to this process.
    bool inFront() {
        ShowWindow(main, SW_SHOWNORMAL);
        SetForegroundWindow(main);
        pumpQueued();
        return GetForegroundWindow() == main;
    }
};

class UiToolsWin : public ::testing::Test {
protected:
    // Members, including data and registry, are constructed before this body runs, so the setting
    // below is written after both exist.
    UiToolsWin() {
        ToolRegistry::registerDesktopTools();
        ToolRegistry::registerScreenReadingTools();
        // Reset per case so one case's desktop state does not carry into the next.
        desktopSeam().reset();
        windowSeen() = {};
        // The user has switched on Screen and microphone: the window's
        // texts and controls may be read.
        EXPECT_EQ(settingSet("screen_mic_consent", "1"), 0);
    }
    // Builds the action with test::act and runs it under default guardrail settings; the code
    // out-parameter is dropped.
    ToolResult run(const std::string& tool, json args = json::object()) {
        std::string code;
        return executeAction(GuardrailSettings{}, test::act(tool, std::move(args)), code);
    }
    test::ScopedAppData data;
    test::ScopedToolRegistry registry;
};

TEST_F(UiToolsWin, ClickTypeReadAndListTheTestWindow) {
    TestWindow w(L"TamselUiTest", L"Tamsel ui test");
    ASSERT_NE(w.main, nullptr);
    if (!w.inFront()) GTEST_SKIP() << "the test window could not take the foreground here";

    ToolResult read = run("ui.read");
    ASSERT_TRUE(read.ok) << read.detail;
    // The trailing newline tells "Save\n" apart from "Save as\n", which contains "Save" too.
    EXPECT_NE(read.detail.find("Save as\n"), std::string::npos) << read.detail;
    EXPECT_NE(read.detail.find("Save\n"), std::string::npos) << read.detail;
    EXPECT_NE(read.detail.find("Remember me\n"), std::string::npos) << read.detail;

    ToolResult elements = run("ui.elements");
    ASSERT_TRUE(elements.ok) << elements.detail;
    // With exceptions off, malformed JSON yields a discarded value, so the array check fails
    // instead of throwing.
    json list = json::parse(elements.detail, nullptr, false);
    ASSERT_TRUE(list.is_array()) << elements.detail;
    bool editListed = false;
    for (const auto& e : list)
        if (e.value("role", "") == "edit") {
            editListed = true;
            // The centre is inside the edit.
            RECT r{};
            GetWindowRect(w.edit, &r);
            // A missing coordinate defaults to -1, which lies outside any rect of this window
            // placed at 40,40.
            EXPECT_GE(e.value("x", -1), r.left);
            EXPECT_LT(e.value("x", -1), r.right);
            EXPECT_GE(e.value("y", -1), r.top);
            EXPECT_LT(e.value("y", -1), r.bottom);
        }
    EXPECT_TRUE(editListed) << elements.detail;
    // Wine reports standard buttons as plain client objects: buttons are
    // listed as such only on Windows.
    if (!test::runningUnderWine()) {
        EXPECT_NE(elements.detail.find(R"("role":"button","name":"Save")"), std::string::npos);
    }

    // With the switch off, or the assistant paused, the same window's texts
    // and controls are not read, through the real tools as through any.
    for (const auto& [key, off, on, said] : {std::tuple{"screen_mic_consent", "0", "1", kNoConsentSay},
                                             std::tuple{"paused", "1", "0", kPausedSay}}) {
        ASSERT_EQ(settingSet(key, off), 0);
        for (const auto& [tool, args] : std::vector<std::pair<const char*, json>>{
                 {"ui.read", json::object()}, {"ui.elements", json::object()}, {"ui.click", {{"label", "save"}}},
                 {"ui.type", {{"text", "x"}, {"into", "Remember me"}}}, {"app.focus", {{"name", "Tamsel ui test"}}}}) {
            ToolResult r = run(tool, args);
            EXPECT_FALSE(r.ok) << key << " " << tool;
            EXPECT_EQ(r.detail, said) << key << " " << tool;
        }
        ASSERT_EQ(settingSet(key, on), 0);
    }
    // None of the refused clicks reached a button.
    EXPECT_TRUE(windowSeen().clicked.empty());

    // "save" is Save, not the earlier "Save as".
    ToolResult click = run("ui.click", {{"label", "save"}});
    ASSERT_TRUE(click.ok) << click.detail;
    EXPECT_EQ(click.detail, "clicked save");
    // The click arrives as a queued message, so the test pumps until an id is recorded.
    pumpTill([] { return !windowSeen().clicked.empty(); });
    EXPECT_EQ(windowSeen().clicked, std::vector<int>{kSaveId});

    // Typed into the focus: characters in order, a non-ASCII one too.
    ASSERT_TRUE(w.inFront());
    SetFocus(w.edit);
    // The bytes C3 A9 are UTF-8 for U+00E9, which the edit should show as one wide character.
    ToolResult typed = run("ui.type", {{"text", "ab\xC3\xA9z"}});
    ASSERT_TRUE(typed.ok) << typed.detail;
    EXPECT_EQ(typed.detail, "typed it");
    std::wstring text;
    // GetWindowTextW returns the count copied, so text holds exactly the edit's contents; four
    // characters means all arrived.
    pumpTill([&] {
        wchar_t buf[64] = {};
        text.assign(buf, static_cast<std::size_t>(GetWindowTextW(w.edit, buf, 64)));
        return text.size() >= 4;
    });
    EXPECT_EQ(text, L"ab\u00E9z");

    // A chord and a wheel turn arrive in order at the window with the focus;
    // a chord with a key not understood presses nothing (Alt alone would).
    SetFocus(w.main);
    windowSeen().keys.clear();
    // Refused, so no key is sent; closed is checked still false below.
    EXPECT_EQ(run("ui.hotkey", {{"keys", "alt+f4"}}).ok, false);
    EXPECT_EQ(run("ui.hotkey", {{"keys", "ctrl+s"}}).detail, "pressed ctrl+s");
    EXPECT_EQ(run("ui.scroll", {{"amount", 2}}).detail, "scrolled");
    pumpTill([] { return windowSeen().keys.size() >= 5; });
    // Ctrl goes down first and up last around S, and the wheel comes after the chord.
    EXPECT_EQ(windowSeen().keys, (std::vector<std::string>{"v17", "v83", "^83", "^17", "wheel 240"}));
    EXPECT_FALSE(windowSeen().closed);
}

TEST_F(UiToolsWin, TypingIntoAFieldByNameSetsItsValue) {
    TestWindow w(L"TamselFillTest", L"Tamsel fill test");
    ASSERT_NE(w.main, nullptr);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // A static label just left of the new edit, with no control id; its text is what Windows may
    // name the edit after.
    HWND label =
        CreateWindowExW(0, L"STATIC", L"Email:", WS_CHILD | WS_VISIBLE, 10, 140, 60, 20, w.main, nullptr, instance, nullptr);
    HWND email = CreateWindowExW(0, L"EDIT", L"old address", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 80, 140,
                                 200, 24, w.main, nullptr, instance, nullptr);
    ASSERT_NE(email, nullptr);
    if (!w.inFront()) GTEST_SKIP() << "the test window could not take the foreground here";
    // Windows names an edit after the label before it; Wine after its text.
    // The test types into the name the walk reports for this edit.
    ToolResult elements = run("ui.elements");
    ASSERT_TRUE(elements.ok) << elements.detail;
    json list = json::parse(elements.detail, nullptr, false);
    ASSERT_TRUE(list.is_array()) << elements.detail;
    RECT r{};
    GetWindowRect(email, &r);
    std::string name;
    // Picks the edit whose reported centre lies inside the email field's screen rect; the last
    // such match wins.
    for (const auto& e : list)
        if (e.value("role", "") == "edit" && e.value("x", -1) >= r.left && e.value("x", -1) < r.right &&
            e.value("y", -1) >= r.top && e.value("y", -1) < r.bottom)
            name = e.value("name", "");
    ASSERT_FALSE(name.empty()) << elements.detail;

    // The focus is elsewhere: only a value set on the field itself lands there.
    SetFocus(w.edit);
    ToolResult typed = run("ui.type", {{"text", "zo\xC3\xAB@example.org"}, {"into", name}});
    ASSERT_TRUE(typed.ok) << typed.detail;
    EXPECT_EQ(typed.detail, "filled in " + name);
    pumpQueued();
    wchar_t buf[64] = {};
    // buf is reused for each read; the returned length bounds each wstring.
    EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(GetWindowTextW(email, buf, 64))), L"zo\u00EB@example.org")
        << elements.detail;
    // The label of the same name, first in the walk, keeps its text.
    EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(GetWindowTextW(label, buf, 64))), L"Email:");
    // The focused edit stayed empty, and no WM_CHAR reached the main window.
    EXPECT_EQ(GetWindowTextLengthW(w.edit), 0);
    EXPECT_TRUE(windowSeen().chars.empty());
}

TEST_F(UiToolsWin, AConsoleInFrontIsNeverTypedInto) {
    // The class name is the console window's, so the tools treat this window as a command window.
    TestWindow w(L"ConsoleWindowClass", L"Tamsel pretend console");
    ASSERT_NE(w.main, nullptr);
    if (!w.inFront()) GTEST_SKIP() << "the test window could not take the foreground here";
    SetFocus(w.main);
    ToolResult r = run("ui.type", {{"text", "dir\n"}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.detail.find("command window"), std::string::npos) << r.detail;
    EXPECT_FALSE(run("ui.hotkey", {{"keys", "enter"}}).ok);
    // A right click by coordinates is refused as well, not only typing and Enter.
    EXPECT_FALSE(run("ui.click", {{"x", 100}, {"y", 100}, {"right", true}}).ok);
    pumpQueued();
    EXPECT_TRUE(windowSeen().chars.empty());
}

TEST_F(UiToolsWin, TheScreenIsCopiedAndRecognitionSaysItIsMissing) {
    TestWindow w(L"TamselOcrTest", L"Tamsel ocr test");
    ASSERT_NE(w.main, nullptr);
    if (!w.inFront()) GTEST_SKIP() << "the test window could not take the foreground here";
    // Forces the paint now, so the capture below sees the solid colour instead of unpainted
    // pixels.
    RedrawWindow(w.main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    pumpQueued();
    RECT client{};
    GetClientRect(w.main, &client);
    // A client point well inside the window, turned into screen coordinates for the capture.
    POINT corner{200, 150};
    ClientToScreen(w.main, &corner);
    // left, top, right, bottom: a 20 by 10 pixel area.
    const ScreenRect area{corner.x, corner.y, corner.x + 20, corner.y + 10};
    std::vector<std::uint8_t> bgra;
    // The machine's copy asks the user's switch itself, whoever calls it.
    test::ScopedAppData data;
    ASSERT_EQ(settingSet("screen_mic_consent", "0"), 0);
    EXPECT_FALSE(machineDesktopPort().captureArea(area, bgra));
    // The refused capture leaves the buffer empty.
    EXPECT_TRUE(bgra.empty());
    ASSERT_EQ(settingSet("screen_mic_consent", "1"), 0);
    ASSERT_TRUE(machineDesktopPort().captureArea(area, bgra));
    // Four bytes per pixel: 20 times 10 times 4 is 800.
    ASSERT_EQ(bgra.size(), 20u * 10u * 4u);
    // The first pixel is the area's top-left one, in the colour painted in WM_PAINT.
    EXPECT_EQ(bgra[0], 0xE0);  // blue, green, red, alpha
    EXPECT_EQ(bgra[1], 0x80);
    EXPECT_EQ(bgra[2], 0x20);
    EXPECT_EQ(bgra[3], 0xFF);
    ToolResult r = run("ui.ocr", {{"x", area.left}, {"y", area.top}, {"w", 20}, {"h", 10}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "OCR isn't available on this PC");
}

// The window of another process, which the title search may find: this
// program's own windows are passed over.
TEST(UiToolsChild, DISABLED_WindowUntilClosed) {
    TestWindow w(L"TamselCloseTarget", L"Tamsel close target");
    ASSERT_NE(w.main, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    w.main = nullptr;
    // Also printed for the parent's output; the exit code carries the same fact as 7 or 1.
    std::printf("closed %d\n", windowSeen().closed ? 1 : 0);
    std::fflush(stdout);
    // Ends the process at once, so the child never goes back into gtest and the parent sees 7
    // exactly when WM_CLOSE arrived.
    ExitProcess(windowSeen().closed ? 7 : 1);
}

TEST_F(UiToolsWin, AnotherProgramsWindowIsFocusedFoundAndClosed) {
    // Starts this executable again, filtered to the child case above.
    test::RunningChildCase child(test::thisExecutable(), L"UiToolsChild.DISABLED_WindowUntilClosed");
    ASSERT_TRUE(child.started());
    HWND target = child.shownWindow(L"TamselCloseTarget");
    ASSERT_NE(target, nullptr) << "the child's window never showed";

    // The name matches ignoring case and as part of the title "Tamsel close target".
    EXPECT_EQ(run("app.focus", {{"name", "CLOSE TARGET"}}).detail, "focused");
    // With a matching window already open, launch focuses it instead of starting anything.
    EXPECT_EQ(run("app.launch", {{"name", "tamsel close target"}}).detail,
              "focused existing window for tamsel close target");
    EXPECT_EQ(run("app.close", {{"name", "close target"}}).detail, "closed");
    // Up to 30 seconds for the child to exit after the close.
    const std::optional<DWORD> code = child.exitCodeWithin(30000);
    ASSERT_TRUE(code) << "the child did not end";
    EXPECT_EQ(*code, 7u) << "WM_CLOSE did not reach the window";
    // Once the child has ended, no window matches the name.
    EXPECT_EQ(run("app.close", {{"name", "close target"}}).detail, "no open window matching that");
}

// --- Start-menu shortcuts ---------------------------------------------------------

std::wstring markerFile(const wchar_t* which) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"tamsel-lnk-started-" + which;
}

void mark(const wchar_t* which) {
    // Creates an empty file or truncates one; only its existence is checked.
    HANDLE h = CreateFileW(markerFile(which).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Each runs only through a shortcut's arguments, and leaves the marker named after it.
TEST(UiToolsChild, DISABLED_MarkCommon) { mark(L"common"); }
TEST(UiToolsChild, DISABLED_MarkUser) { mark(L"user"); }
TEST(UiToolsChild, DISABLED_MarkUninstall) { mark(L"uninstall"); }

// A shortcut to this test program running one of the cases above; removed
// with its folder at the end of the scope.
struct PlantedShortcut {
    std::wstring path, folder;
    PlantedShortcut(const std::wstring& dir, const std::wstring& sub, const std::wstring& name, const wchar_t* which,
                    const std::wstring& program = test::thisExecutable()) {
        // An empty sub puts the shortcut directly in dir, with no folder to remove later.
        folder = sub.empty() ? std::wstring() : dir + L"\\" + sub;
        if (!folder.empty()) CreateDirectoryW(folder.c_str(), nullptr);
        path = (folder.empty() ? dir : folder) + L"\\" + name;
        ApartmentScope apartment;
        Released<IShellLinkW> link;
        // On failure nothing is saved, and placed() reports false.
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.p))))
            return;
        link.p->SetPath(program.c_str());
        const std::wstring args =
            std::wstring(L"--gtest_also_run_disabled_tests --gtest_filter=UiToolsChild.DISABLED_Mark") + which;
        link.p->SetArguments(args.c_str());
        Released<IPersistFile> file;
        if (SUCCEEDED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
            file.p->Save(path.c_str(), TRUE);
    }
    ~PlantedShortcut() {
        DeleteFileW(path.c_str());
        // RemoveDirectoryW removes only an empty folder, so the shortcut is deleted first.
        if (!folder.empty()) RemoveDirectoryW(folder.c_str());
    }
    bool placed() const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(UiToolsWin, PlantedShortcutsStartTheAllUsersOneAndNeverTheUninstaller) {
    const std::wstring common = knownFolderPath(FOLDERID_CommonPrograms);
    const std::wstring user = knownFolderPath(FOLDERID_Programs);
    if (common.empty() || user.empty()) GTEST_SKIP() << "no Start menu program folders here";
    // Clears markers left by an earlier run so only this run's starts are seen.
    for (const wchar_t* which : {L"common", L"user", L"uninstall"}) DeleteFileW(markerFile(which).c_str());
    // The uninstaller sits where the walk looks first; the app is one folder
    // down, and the user's own shortcut is a closer name.
    PlantedShortcut uninstaller(common, L"", L"Uninstall Tamsel Lnk Probe.lnk", L"Uninstall");
    PlantedShortcut shared(common, L"Tamsel Probe Folder", L"Tamsel Lnk Probe Suite.lnk", L"Common");
    PlantedShortcut own(user, L"", L"Tamsel Lnk Probe.lnk", L"User");
    ASSERT_TRUE(uninstaller.placed() && shared.placed() && own.placed()) << "couldn't plant the shortcuts";

    // The search over both folders picks the all-users shortcut inside the subfolder, not the
    // uninstaller or the user's closer name.
    EXPECT_EQ(findStartMenuShortcut(L"tamsel lnk probe", {common, user}, machineDesktopPort().list), shared.path);
    ToolResult r = run("app.launch", {{"name", "Tamsel Lnk Probe"}});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.detail, "launched Tamsel Lnk Probe from the Start menu");
    const std::wstring started = markerFile(L"common");
    // A marker appears only once the shortcut's program has run as a separate process.
    pumpTill([&] { return GetFileAttributesW(started.c_str()) != INVALID_FILE_ATTRIBUTES; });
    EXPECT_NE(GetFileAttributesW(started.c_str()), INVALID_FILE_ATTRIBUTES) << "the shortcut's program never ran";
    // Checked right after the common marker appears.
    EXPECT_EQ(GetFileAttributesW(markerFile(L"uninstall").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(markerFile(L"user").c_str()), INVALID_FILE_ATTRIBUTES);
    for (const wchar_t* which : {L"common", L"user", L"uninstall"}) DeleteFileW(markerFile(which).c_str());
}

// Uninstallers planted in the Start menu never start from app.launch: one
// known by its name, one only by what it starts (a copy of this program
// named as an uninstaller is).
TEST_F(UiToolsWin, AppLaunchNeverStartsAPlantedUninstaller) {
    const std::wstring common = knownFolderPath(FOLDERID_CommonPrograms);
    if (common.empty()) GTEST_SKIP() << "no Start menu program folders here";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring decoyDir = std::wstring(temp) + L"tamsel-decoy-uninstaller";
    CreateDirectoryW(decoyDir.c_str(), nullptr);
    // A copy of this program under an uninstaller-like file name, so the second shortcut is an
    // uninstaller only by its target.
    const std::wstring unins = decoyDir + L"\\unins000.exe";
    ASSERT_TRUE(CopyFileW(test::thisExecutable().c_str(), unins.c_str(), FALSE));
    // Its destructor runs on any return, including a failed ASSERT; declared before the shortcuts,
    // it is destroyed after them, so the copy is deleted once nothing points at it.
    struct Cleanup {
        std::wstring file, dir;
        ~Cleanup() {
            DeleteFileW(file.c_str());
            RemoveDirectoryW(dir.c_str());
            DeleteFileW(markerFile(L"uninstall").c_str());
        }
    } cleanup{unins, decoyDir};
    DeleteFileW(markerFile(L"uninstall").c_str());
    PlantedShortcut byName(common, L"", L"Uninstall Decoy.lnk", L"Uninstall");
    PlantedShortcut byTarget(common, L"", L"Decoy Helper.lnk", L"Uninstall", unins);
    ASSERT_TRUE(byName.placed() && byTarget.placed()) << "couldn't plant the shortcuts";

    std::optional<std::wstring> target = machineDesktopPort().shortcutTarget(byTarget.path);
    ASSERT_TRUE(target.has_value());
    // Lower-cased so the file name is found regardless of the case the target comes back in.
    EXPECT_NE(lowerName(*target).find(L"unins000.exe"), std::wstring::npos) << wideTextToUtf8(*target);

    ToolResult r = run("app.launch", {{"name", "Uninstall Decoy"}});
    EXPECT_FALSE(r.ok);
    // The refusal names the win.uninstall tool.
    EXPECT_NE(r.detail.find("win.uninstall"), std::string::npos) << r.detail;
    // "decoy" matches both planted names; neither is started.
    r = run("app.launch", {{"name", "decoy"}});
    EXPECT_FALSE(r.ok) << r.detail;
    r = run("app.launch", {{"name", "Decoy Helper"}});
    EXPECT_FALSE(r.ok) << r.detail;
    // Nothing was handed to the shell, so nothing can have started.
    EXPECT_EQ(GetFileAttributesW(markerFile(L"uninstall").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tamsel
