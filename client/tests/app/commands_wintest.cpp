// The Windows side of the command table and the bridge worker's apartment.
#include <windows.h>
#include <objbase.h>

#include <future>

#include <gtest/gtest.h>

#include "agent/tools.h"
#include "app/app_hooks.h"
#include "app/bridge.h"
#include "app/commands.h"
#include "app/scoped_bridge.h"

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
    // Refused targets open nothing and answer "" like accepted ones.
    EXPECT_EQ(dispatchBridgeCall("openURL", {"file:///C:/windows/win.ini"}), "");
    EXPECT_EQ(dispatchBridgeCall("revealPath", {"relative\\path"}), "");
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
