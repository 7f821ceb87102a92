// The real tamsel.exe, started as a child process: start-up, the tray switch,
// the interface files, the failure message box, and quitting.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <iostream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/loopback_client.h"
#include "app/ui_files.h"
#include "app/ui_host_rules.h"
#include "base/file_io.h"
#include "base/text_win.h"
#include "support/poll.h"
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

    HWND mainWindow(std::chrono::milliseconds limit = 60s) {
        HWND w = nullptr;
        test::pollUntil([&] { return (w = windowOf(pi.dwProcessId, L"TamselWindow")) != nullptr; }, limit);
        return w;
    }

    // The exit code, or -1 when it is still running after the limit.
    int waitExit(std::chrono::milliseconds limit = 60s) {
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

HWND trayWindow() { return FindWindowW(L"Shell_TrayWnd", nullptr); }

struct TooltipSearch {
    DWORD shellPid;
    bool found = false;
};

BOOL CALLBACK findVisibleTooltip(HWND w, LPARAM p) {
    auto* search = reinterpret_cast<TooltipSearch*>(p);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == search->shellPid && IsWindowVisible(w) && std::wstring(cls) == L"tooltips_class32") {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// A balloon of the notification area shows as a visible tooltip window of
// the shell that owns the tray (Wine's explorer draws it so); tooltips of
// any other program do not count.
bool balloonVisible() {
    TooltipSearch search{0};
    HWND tray = trayWindow();
    if (!tray) return false;
    GetWindowThreadProcessId(tray, &search.shellPid);
    EnumWindows(findVisibleTooltip, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Returns once the window's thread has handled everything sent to it so far
// (a sent message is handled only when the thread is back at its message
// loop or waits in a send of its own).
bool handledSoFar(HWND w) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored) != 0;
}

// "Quit Tamsel", as the tray menu sends it.
bool quit(HWND w) { return PostMessageW(w, WM_COMMAND, 40002, 0) != FALSE; }

class TamselExe : public ::testing::Test {
protected:
    test::TempDir local;
    std::wstring localW() const { return local.path().wstring(); }
    std::filesystem::path tamselFolder() const { return local.path() / "Tamsel"; }
    std::filesystem::path startUrlFile() const { return tamselFolder() / "start_url.txt"; }
    // The start URL once the program has written it; empty if it never does.
    // The file appears by a rename, and until the writer has let go of the
    // file it renamed an open of it is refused, so the wait is for its text
    // rather than for its name.
    std::string startUrl() const {
        std::string url;
        test::pollUntil([&] { return !(url = test::readFileText(startUrlFile())).empty(); }, 60s);
        return url;
    }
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
    std::string url = startUrl();
    ASSERT_FALSE(url.empty()) << "no start URL was written";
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

// Only tests may be pointed at another service: the program itself carries
// no word of the variable that does it, in either encoding.
TEST(TamselExeImage, NamesNoTestServiceVariable) {
    std::ifstream in(std::filesystem::path(exeFolder() + L"\\tamsel.exe"), std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's own words are there to be found.
    ASSERT_NE(image.find("aiDisarm"), std::string::npos);
    const std::string name = std::string("TAMSEL_FAKE") + "_SERVICE";
    std::string wide;
    for (char c : name) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    EXPECT_EQ(image.find(name), std::string::npos);
    EXPECT_EQ(image.find(wide), std::string::npos);
}

TEST_F(TamselExe, TraySwitchInAnyCaseStartsHidden) {
    TamselProcess p;
    ASSERT_TRUE(p.start(L"--TRAY", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    // The interface files are written right before the interface would be
    // opened, and nothing in between waits on other windows: once the main
    // thread is back at its message loop, the choice to open it was made.
    ASSERT_TRUE(test::pollUntil([&] { return std::filesystem::exists(tamselFolder() / "ui" / "index.html"); }, 60s));
    ASSERT_TRUE(handledSoFar(w)) << "the main thread never reached its message loop";
    EXPECT_FALSE(std::filesystem::exists(startUrlFile())) << "the interface opened although started hidden";
    EXPECT_FALSE(IsWindowVisible(w));

    // Closing it later shows no "still running" balloon.
    ASSERT_TRUE(test::pollUntil([] { return !balloonVisible(); }, 60s)) << "a balloon from an earlier run is still up";
    // Sent, not posted: it returns once the close was handled, and a balloon
    // is handed to the tray (and drawn by it) inside that handling.
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_NORMAL, 60000, &ignored)) << "the close was not handled";
    ASSERT_TRUE(handledSoFar(trayWindow())) << "the tray did not answer";
    EXPECT_FALSE(balloonVisible()) << "balloon shown although started hidden";

    // "Open Tamsel" opens it.
    ASSERT_TRUE(PostMessageW(w, WM_COMMAND, 40001, 0));
    EXPECT_TRUE(test::pollUntil([&] { return std::filesystem::exists(startUrlFile()); }, 60s));
    ASSERT_TRUE(quit(w));
    EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(TamselExe, ClosingAShownStartHidesToTheTrayWithTheBalloon) {
    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(test::pollUntil([&] { return std::filesystem::exists(startUrlFile()); }, 60s));
    ASSERT_TRUE(test::pollUntil([] { return !balloonVisible(); }, 60s)) << "a balloon from an earlier run is still up";
    ASSERT_TRUE(PostMessageW(w, WM_CLOSE, 0, 0));
    EXPECT_TRUE(test::pollUntil(balloonVisible, 60s)) << "no balloon";
    // Still running in the tray: its window still answers.
    EXPECT_TRUE(handledSoFar(w)) << "the window is gone after a close";
    EXPECT_EQ(p.waitExit(0ms), -1);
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
    EXPECT_TRUE(test::pollUntil([&] { return std::filesystem::exists(otherLocal.path() / "Tamsel" / "start_url.txt"); }, 60s));
    ASSERT_TRUE(quit(w2));
    ASSERT_TRUE(quit(w1));
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(first.waitExit(), 0);
}

std::vector<std::wstring> subfolders(const std::wstring& folder) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wcscmp(d.cFileName, L".") != 0 &&
            wcscmp(d.cFileName, L"..") != 0)
            found.push_back(folder + L"\\" + d.cFileName);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return found;
}

// Whether anything has listed the folder since it was made. The wide tree is
// on a Linux file system that moves a folder's access time past its creation
// time the first time it is listed, and only then (reading its attributes
// leaves the time alone): the tree keeps a record of how far walks got.
bool listedSinceMade(const std::wstring& folder) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &a)) return false;
    return CompareFileTime(&a.ftLastAccessTime, &a.ftLastWriteTime) > 0;
}

std::size_t countListed(const std::vector<std::wstring>& folders) {
    std::size_t n = 0;
    for (const auto& f : folders) n += listedSinceMade(f) ? 1 : 0;
    return n;
}

TEST_F(TamselExe, QuitDuringALongFolderWalkEndsTheProcessAtOnce) {
    // Tens of thousands of folders, three levels deep, that scripts/test.sh
    // makes afresh in memory for each round on the Linux side (Wine would
    // take minutes to make them): a walk over them takes many seconds.
    wchar_t drive[8] = {};
    if (GetEnvironmentVariableW(L"TAMSEL_WIDE_TREE_DRIVE", drive, 8) == 0)
        GTEST_SKIP() << "no wide folder tree (TAMSEL_WIDE_TREE_DRIVE; scripts/test.sh makes one)";
    const std::wstring root = drive;
    // The third level is the witness: the levels above are listed here to
    // find it, its own folders only by the walk.
    std::vector<std::wstring> leaves;
    for (const auto& first : subfolders(root))
        for (const auto& second : subfolders(first))
            for (const auto& third : subfolders(second)) leaves.push_back(third);
    ASSERT_GT(leaves.size(), 1000u) << wideToUtf8(root);
    const std::wstring control = leaves.back();
    leaves.pop_back();
    ASSERT_FALSE(listedSinceMade(control)) << "the tree was walked before: a fresh one is needed";
    subfolders(control);
    ASSERT_TRUE(listedSinceMade(control)) << "a listing leaves no mark on this drive, so nothing shows how far "
                                             "the walk got";
    ASSERT_EQ(countListed(leaves), 0u) << "the tree was walked before: a fresh one is needed";

    TamselProcess p;
    ASSERT_TRUE(p.start(L"", localW()));
    HWND w = p.mainWindow();
    ASSERT_NE(w, nullptr);
    std::string url = startUrl();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    UiHostIdentity self;
    self.port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
    self.secret = url.substr(url.find("key=") + 4);
    test::WsClient page;
    ASSERT_EQ(page.open(self.port, self.hostHeader(), self.cookieName() + "=" + self.secret, self.origin()), 101);
    nlohmann::json call = {{"__tq", 1}, {"name", "dirSize"}, {"args", {wideToUtf8(root + L"\\")}}};
    ASSERT_TRUE(page.sendText(call.dump()));
    // The walk goes depth first in the order a listing gives, the order the
    // leaves were collected in: the first of them are among the first
    // folders it lists. (Asking for the root with delete access instead, to
    // see it held, fails the walk's own open of the root while that probe's
    // handle is open.)
    const std::size_t firstFew = std::min<std::size_t>(leaves.size(), 64);
    const auto walkHasBegun = [&] {
        for (std::size_t i = 0; i < firstFew; ++i)
            if (listedSinceMade(leaves[i])) return true;
        return false;
    };
    ASSERT_TRUE(test::pollUntil(walkHasBegun, 60s)) << "the walk never reached the first folders of the third level";

    ASSERT_TRUE(quit(w));
    // A minute is far more than a quit needs and far less than a walk under
    // Wine takes on a loaded machine; the proof is the tree itself below.
    ASSERT_EQ(p.waitExit(60s), 0) << "tamsel.exe was still running a minute after the quit: it waited for the walk";
    const std::size_t listed = countListed(leaves);
    EXPECT_LT(listed, leaves.size()) << "the walk listed every folder before the process ended: the quit did not "
                                        "cut it short";
    std::cout << "the walk had listed " << listed << " of " << leaves.size() << " third-level folders\n";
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
    ASSERT_TRUE(test::pollUntil([&] { return (box = windowOf(p.pi.dwProcessId, L"#32770")) != nullptr; }, 60s))
        << "no message box";
    // The box's window exists a moment before its caption and text are set.
    wchar_t caption[64] = {};
    std::wstring texts;
    test::pollUntil([&] {
        GetWindowTextW(box, caption, 64);
        texts.clear();
        EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(&texts));
        return caption[0] != 0 && texts.find(L"Tamsel could not") != std::wstring::npos;
    }, 60s);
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
