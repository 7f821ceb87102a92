// The Windows side of the command table and the bridge worker's apartment.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "agent/tools.h"
#include "app/app_hooks.h"
#include "app/bridge.h"
#include "app/commands.h"
#include "app/scoped_bridge.h"
#include "base/file_io.h"
#include "base/local_data.h"
#include "support/poll.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

TEST(WindowsCommands, PlatformRowsAnswerFromTheSystem) {
    std::string self = dispatchBridgeCall("selfPath", {});
    const std::string program = "win_app_tests.exe";
    ASSERT_GT(self.size(), program.size());
    EXPECT_EQ(self.substr(self.size() - program.size()), program) << self;

    auto disk = nlohmann::json::parse(dispatchBridgeCall("getDiskFree", {}));
    EXPECT_TRUE(disk.contains("freeGB") && disk.contains("totalGB")) << disk.dump();
    auto drives = nlohmann::json::parse(dispatchBridgeCall("listDrives", {}));
    ASSERT_TRUE(drives.is_array());
    EXPECT_FALSE(drives.empty());
    EXPECT_EQ(dispatchBridgeCall("appIcon", {"C:\\no\\such\\program.exe"}), "");
    EXPECT_EQ(dispatchBridgeCall("appIcon", {""}), "");
    // Refused targets open nothing.
    EXPECT_EQ(dispatchBridgeCall("openURL", {"file:///C:/windows/win.ini"}), R"({"error":"bad_url"})");
    EXPECT_EQ(dispatchBridgeCall("revealPath", {"relative\\path"}), "");
    EXPECT_EQ(dispatchBridgeCall("appIcon", {"\\\\?\\C:\\windows\\notepad.exe"}), "");
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine's browser starts the first program of this list that it finds: "true"
// takes the address and does nothing, so no browser opens during the test.
struct QuietWineBrowser {
    HKEY key = nullptr;
    std::wstring old;
    bool had = false;
    QuietWineBrowser() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr);
        wchar_t buffer[512];
        DWORD size = sizeof(buffer);
        had = RegQueryValueExW(key, L"Browsers", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) ==
              ERROR_SUCCESS;
        if (had) old.assign(buffer, size / sizeof(wchar_t) - (size >= sizeof(wchar_t) ? 1 : 0));
        const wchar_t quiet[] = L"true";
        RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(quiet), sizeof(quiet));
    }
    ~QuietWineBrowser() {
        if (had)
            RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                           static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
        else
            RegDeleteValueW(key, L"Browsers");
        RegCloseKey(key);
    }
};

// Wine's shell overruns a buffer with an address of about 1,000 characters
// or more, which ended the program; a refused address says so.
TEST(WindowsCommands, AnAddressOfAnyLengthLeavesTheProgramRunning) {
    if (!underWine()) GTEST_SKIP() << "would open the default browser three times";
    if (GetEnvironmentVariableW(L"TAMSEL_BROWSER", nullptr, 0) != 0) GTEST_SKIP() << "TAMSEL_BROWSER is set";
    QuietWineBrowser quiet;
    const std::string base = "http://example.com/";
    for (std::size_t n : {995u, 1000u, 2083u, 2084u, 65536u}) {
        std::string url = base + std::string(n - base.size(), 'a');
        EXPECT_EQ(dispatchBridgeCall("openURL", {url}), n <= 2083 ? "" : R"({"error":"bad_url"})") << n;
        EXPECT_FALSE(dispatchBridgeCall("uiState", {}).empty()) << n;
    }
    // The browsers started above read the list when they run: the quiet one
    // stays in place until they have ended.
    EXPECT_TRUE(test::pollUntil([] { return test::processesNamed(L"winebrowser.exe").empty(); }))
        << "a browser started for the test still runs";
}

// Hidden danger: with the browser setting "none" every address opened was
// added to the record, which grew without end.
TEST(WindowsCommands, TheRecordOfOpenedAddressesKeepsItsLast100Lines) {
    test::EnvOverride browser(L"TAMSEL_BROWSER", L"none");
    const std::filesystem::path record = platformLocalDataFolder() / "opened_urls.txt";
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } removed{record};
    std::filesystem::create_directories(record.parent_path());
    std::filesystem::remove(record);
    for (int i = 1; i <= 130; ++i)
        ASSERT_EQ(dispatchBridgeCall("openURL", {"http://example.com/" + std::to_string(i)}), "") << i;
    std::string text;
    ASSERT_TRUE(readWholeFile(record, text));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
    EXPECT_EQ(text.rfind("http://example.com/31\n", 0), 0u) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("\nhttp://example.com/130\n"));
}

TEST(WindowsBridge, CommandsRunInASingleThreadedApartment) {
    std::promise<HRESULT> seen;
    test::ScopedBridgeDispatcher dispatcher([&](const std::string&, const std::vector<std::string>&) {
        // Asking for the other apartment kind fails only when the thread is
        // already a single-threaded apartment.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(hr)) CoUninitialize();
        seen.set_value(hr);
        return std::string();
    });
    test::ScopedBridgeWorker worker;
    EXPECT_EQ(callBridgeSync("probe", {}), "");
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), RPC_E_CHANGED_MODE);
}

// The assistant's diagnose hook, wired as the program wires it, runs
// "pcReport" on the bridge worker and hands the report on as it is.
TEST(WindowsBridge, DiagnoseHookReadsTheInventoryReport) {
    std::string report;
    {
        test::ScopedBridgeDispatcher dispatcher(BridgeDispatcher{});
        test::ScopedAppToolHooks hooks;
        test::ScopedBridgeWorker worker;
        wireAssistantToApp();
        report = appToolHooks().diagnose();
    }
    const auto parsed = nlohmann::json::parse(report, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << report;
    EXPECT_EQ(report.rfind("{\"cpu\":{\"name\":", 0), 0u) << report;
    ASSERT_TRUE(parsed.contains("checks") && parsed["checks"].is_array()) << report;
    EXPECT_EQ(parsed["checks"][0]["label"], "Disk health (SMART)");
}

}  // namespace
}  // namespace tamsel
