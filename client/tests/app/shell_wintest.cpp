// The real tamsel.exe, started as a child process: start-up, the tray switch,
// the interface files, the failure message box, and quitting.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/loopback_client.h"
#include "app/ui_files.h"
#include "app/ui_host_rules.h"
#include "base/file_io.h"
#include "base/text_win.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

std::wstring exeFolder() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring p(path, n);
    // Without a drive for the build folder (the test prefix has no z:), Wine
    // names it by its Unix path, which opens again only with this prefix.
    if (p.rfind(L"unix\\", 0) == 0) p = L"\\\\?\\" + p;
    return p.substr(0, p.rfind(L'\\'));
}

template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

struct FoundWindow {
    DWORD pid;
    const wchar_t* className;
    HWND found = nullptr;
};

BOOL CALLBACK findWindowOfProcess(HWND w, LPARAM p) {
    auto* f = reinterpret_cast<FoundWindow*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (pid == f->pid && std::wstring(cls) == f->className) {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND windowOf(DWORD pid, const wchar_t* className) {
    FoundWindow f{pid, className};
    EnumWindows(findWindowOfProcess, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

BOOL CALLBACK collectText(HWND w, LPARAM p) {
    wchar_t text[1024] = {};
    GetWindowTextW(w, text, 1024);
    auto* all = reinterpret_cast<std::wstring*>(p);
    *all += text;
    *all += L"\n";
    return TRUE;
}

// One run of tamsel.exe with its own local application folder.
struct TamselProcess {
    PROCESS_INFORMATION pi{};
    bool started = false;

    bool start(const std::wstring& args, const std::wstring& localAppData, const std::wstring& browser = L"none") {
        std::wstring env;
        for (const wchar_t* e = GetEnvironmentStringsW(); *e; e += wcslen(e) + 1) {
            std::wstring entry(e);
            if (_wcsnicmp(e, L"LOCALAPPDATA=", 13) == 0 || _wcsnicmp(e, L"TAMSEL_BROWSER=", 15) == 0) continue;
            env += entry;
            env.push_back(L'\0');
        }
        env += L"LOCALAPPDATA=" + localAppData;
        env.push_back(L'\0');
        env += L"TAMSEL_BROWSER=" + browser;
        env.push_back(L'\0');
        env.push_back(L'\0');
        std::wstring exe = exeFolder() + L"\\tamsel.exe";
        std::wstring line = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                 env.data(), localAppData.c_str(), &si, &pi) != FALSE;
        if (!started)
                ADD_FAILURE() << "cannot start " << wideToUtf8(exe) << ": error " << GetLastError();
        return started;
    }

    HWND mainWindow(std::chrono::milliseconds limit = 30s) {
        HWND w = nullptr;
        waitUntil([&] { return (w = windowOf(pi.dwProcessId, L"TamselWindow")) != nullptr; }, limit);
        return w;
    }

    // The exit code, or -1 when it is still running after the limit.
    int waitExit(std::chrono::milliseconds limit = 20s) {
        if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<int>(code);
    }

    ~TamselProcess() {
        if (!started) return;
        if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
};

BOOL CALLBACK findVisibleTooltip(HWND w, LPARAM p) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (IsWindowVisible(w) && std::wstring(cls) == L"tooltips_class32") {
        *reinterpret_cast<bool*>(p) = true;
        return FALSE;
    }
    return TRUE;
}

// A balloon of the notification area shows as a visible tooltip window of
// the shell (Wine's explorer draws it so).
bool balloonVisible() {
    bool found = false;
    EnumWindows(findVisibleTooltip, reinterpret_cast<LPARAM>(&found));
    return found;
}

// "Quit Tamsel", as the tray menu sends it.
bool quit(HWND w) { return PostMessageW(w, WM_COMMAND, 40002, 0) != FALSE; }

class TamselExe : public ::testing::Test {
protected:
    test::TempDir local;
    std::wstring localW() const { return local.path().wstring(); }
    std::filesystem::path tamselFolder() const { return local.path() / "Tamsel"; }
    std::filesystem::path startUrlFile() const { return tamselFolder() / "start_url.txt"; }
};

TEST_F(TamselExe, StartsShownRewritesTheInterfaceFilesAndQuitsCleanly) {
    // Files from an older run, changed since: every start writes them again.
    std::filesystem::path ui = tamselFolder() / "ui";
    std::filesystem::create_directories(ui / "assets");
    for (const char* name : {"index.html", "onboarding.html", "assets/logo.png"})
        test::writeFileText(ui / name, "stale");

    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr) << "no TamselWindow";
    // Started shown: the interface window was opened (with the browser
    // setting "none", by writing the start URL down).
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(startUrlFile()); }, 10s));
    std::string url = test::readFileText(startUrlFile());
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_NE(url.find("/index.html?key="), std::string::npos) << url;
    EXPECT_GE(url.size() - url.find("key=") - 4, 32u);

    std::size_t count = 0;
    const EmbeddedFile* files = embeddedUiFiles(count);
    ASSERT_EQ(count, 3u);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(test::readFileText(ui / files[i].name), files[i].bytes()) << files[i].name;

    // The icon is there while it runs.
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof(probe);
    probe.hWnd = w;
    probe.uID = 1;
    probe.uFlags = NIF_TIP;
    wcscpy(probe.szTip, L"Tamsel");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "no notification-area icon";

    ASSERT_TRUE(quit(w));
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &probe)) << "icon left behind";
    EXPECT_FALSE(std::filesystem::exists(startUrlFile())) << "a dead start URL left behind";
}

TEST_F(TamselExe, TraySwitchInAnyCaseStartsHidden) {
    TamselProcess p;
    ASSERT_TRUE(p.start(L"--TRAY", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    // The interface files are written before the interface would be opened.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(tamselFolder() / "ui" / "index.html"); }, 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(std::filesystem::exists(startUrlFile())) << "the interface opened although started hidden";
    EXPECT_FALSE(IsWindowVisible(w));

    // Closing it later shows no "still running" balloon.
    ASSERT_TRUE(waitUntil([] { return !balloonVisible(); }, 20s)) << "a balloon from an earlier run is still up";
    ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(balloonVisible()) << "balloon shown although started hidden";

    // "Open Tamsel" opens it.
    ASSERT_TRUE(PostMessageW(w, WM_COMMAND, 40001, 0));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(startUrlFile()); }, 10s));
    ASSERT_TRUE(quit(w));
    EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(TamselExe, ClosingAShownStartHidesToTheTrayWithTheBalloon) {
    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(startUrlFile()); }, 10s));
    ASSERT_TRUE(waitUntil([] { return !balloonVisible(); }, 20s)) << "a balloon from an earlier run is still up";
    ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
    EXPECT_TRUE(waitUntil(balloonVisible, 5s)) << "no balloon";
    // Still running in the tray.
    EXPECT_EQ(p.waitExit(500ms), -1);
    ASSERT_TRUE(quit(w));
    EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(TamselExe, SecondInstanceStartsToo) {
    test::TempDir otherLocal;
    TamselProcess first, second;
    ASSERT_TRUE(first.start(L"/tray", localW()));
    HWND w1 = first.mainWindow();
    ASSERT_NE(w1, nullptr);
    ASSERT_TRUE(second.start(L"", otherLocal.path().wstring()));
    HWND w2 = second.mainWindow();
    ASSERT_NE(w2, nullptr) << "the second instance did not start";
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(otherLocal.path() / "Tamsel" / "start_url.txt"); }, 10s));
    ASSERT_TRUE(quit(w2));
    ASSERT_TRUE(quit(w1));
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(first.waitExit(), 0);
}

// A walk holds each folder open, without letting it be deleted, while it
// walks what is inside: opening the root for deletion fails meanwhile.
bool folderBeingWalked(const std::wstring& folder) {
    HANDLE h = CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

TEST_F(TamselExe, QuitDuringALongFolderWalkEndsTheProcessAtOnce) {
    // Tens of thousands of folders that scripts/test.sh makes in memory on
    // the Linux side (Wine would take minutes to make them): a walk over
    // them takes many seconds.
    wchar_t drive[8] = {};
    if (GetEnvironmentVariableW(L"TAMSEL_WIDE_TREE_DRIVE", drive, 8) == 0)
        GTEST_SKIP() << "no wide folder tree (TAMSEL_WIDE_TREE_DRIVE; scripts/test.sh makes one)";
    std::wstring root = std::wstring(drive) + L"\\";
    ASSERT_NE(GetFileAttributesW((root + L"49").c_str()), INVALID_FILE_ATTRIBUTES) << wideToUtf8(root);

    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(startUrlFile()); }, 10s));
    std::string url = test::readFileText(startUrlFile());
    UiHostIdentity self;
    self.port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    self.secret = url.substr(url.find("key=") + 4);
    test::WsClient page;
    ASSERT_EQ(page.open(self.port, self.hostHeader(), self.cookieName() + "=" + self.secret, self.origin()), 101);
    nlohmann::json call = {{"__tq", 1}, {"name", "dirSize"}, {"args", {wideToUtf8(root)}}};
    ASSERT_TRUE(page.sendText(call.dump()));
    ASSERT_TRUE(waitUntil([&] { return folderBeingWalked(root); }, 30s)) << "the walk never started";

    ASSERT_TRUE(quit(w));
    // The walk alone would take far longer than this.
    EXPECT_EQ(p.waitExit(5s), 0) << "quitting waited for the walk";
}

TEST_F(TamselExe, InterfaceFileHeldOpenFailsTheStartWithItsMessage) {
    std::filesystem::path ui = tamselFolder() / "ui";
    std::filesystem::create_directories(ui);
    std::wstring held = (ui / "index.html").wstring();
    HANDLE h = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = windowOf(p.pi.dwProcessId, L"#32770")) != nullptr; }, 30s))
        << "no message box";
    // The box's window exists a moment before its caption and text are set.
    wchar_t caption[64] = {};
    std::wstring texts;
    waitUntil([&] {
        GetWindowTextW(box, caption, 64);
        texts.clear();
        EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&texts));
        return caption[0] != 0 && texts.find(L"Tamsel could not") != std::wstring::npos;
    }, 10s);
    EXPECT_STREQ(caption, L"Tamsel");
    EXPECT_NE(texts.find(L"Tamsel could not prepare its files. Check that your user profile drive has free space "
                         L"and try again."),
              std::wstring::npos)
        << wideToUtf8(texts);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(p.waitExit(), 1);
    CloseHandle(h);
    EXPECT_FALSE(std::filesystem::exists(startUrlFile()));
}

}  // namespace
}  // namespace tamsel
