// The live reading, the hardware inventory and the tuning state on a real
// (Wine) system: valid JSON with and without a display, the missing graphics
// counters survived, and the driver library taken only from the system folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "base/command_runner_win.h"
#include "sysinfo/gpu_tuning.h"
#include "sysinfo/hardware.h"
#include "sysinfo/page_commands.h"
#include "sysinfo/vitals.h"
#include "sysinfo/vitals_win.h"
#include "support/child_win.h"
#include "support/page_rows.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

std::string page(const std::string& name) { return test::callRow(sysinfoPageCommands(), name); }

// Run only as a child of the tests below: prints this process's replies.
TEST(VitalsChild, DISABLED_PrintReplies) {
    std::cout << "VITALS " << page("getVitals") << "\n";
    std::cout << "HARDWARE " << page("hardwareInfo") << "\n";
    std::cout << "GPUSTATE " << page("gpuState") << "\n";
    std::cout << "NVMLMODULE " << (GetModuleHandleW(L"nvml.dll") ? 1 : 0) << "\n";
    std::cout << "FACTORIES " << vitalsSlowPaths().adapterFactories << "\n";
    std::cout.flush();
}

void expectVitalsShape(const nlohmann::json& v) {
    ASSERT_TRUE(v.is_object());
    for (const char* key : {"cpu", "mem", "gpu", "fanRpm", "battery"}) EXPECT_TRUE(v.contains(key)) << key;
    EXPECT_TRUE(v["fanRpm"].is_null());
    EXPECT_TRUE(v["gpu"]["name"].is_string());
    EXPECT_GT(v["mem"]["totalMB"].get<double>(), 0);
    const auto& temp = v["cpu"]["tempC"];
    if (test::runningUnderWine())
        EXPECT_TRUE(temp.is_null()) << "Wine has no thermal zones";
    else
        EXPECT_TRUE(temp.is_null() || (temp.get<double>() > -20 && temp.get<double>() < 150));
}

TEST(Vitals, RepliesAreJsonInThisProcess) {
    for (int call = 0; call < 2; ++call) {  // the second call reads the engine counters' rate
        auto v = nlohmann::json::parse(page("getVitals"));
        expectVitalsShape(v);
        const auto& gpu = v["gpu"];
        EXPECT_EQ(gpu["sensors"].get<bool>(),
                  !gpu["tempC"].is_null() || !gpu["coreMHz"].is_null() || !gpu["powerW"].is_null());
    }
    auto hw = nlohmann::json::parse(page("hardwareInfo"));
    EXPECT_TRUE(hw["cpu"]["vendor"] == "intel" || hw["cpu"]["vendor"] == "amd" || hw["cpu"]["vendor"] == "other");
    EXPECT_EQ(hw["tools"].size(), 4u);
    auto state = nlohmann::json::parse(page("gpuState"));
    EXPECT_EQ(state["supported"], false);
    EXPECT_EQ(test::callRow(sysinfoPageCommands(), "gpuApply", {"100", "400", "110"}),
              std::to_string(gpuApplyResult(state["vendor"].get<std::string>())));
    EXPECT_EQ(page("gpuRevert"), "1");
}

TEST(Vitals, MissingGraphicsCountersAreUnknown) {
    // Where the counters do not exist, adding one fails and nothing further
    // is asked of the counter library.
    if (!test::runningUnderWine()) GTEST_SKIP() << "the graphics counters exist on Windows";
    EXPECT_EQ(pdhCounterArraySum(L"\\GPU Adapter Memory(*)\\Dedicated Usage"), -1);
    EXPECT_EQ(gpuEngineLoad(), -1);
    EXPECT_EQ(gpuEngineLoad(), -1);
}

// The adapter is chosen once and kept: a later sample reads the same
// adapter as the first, whose choice started from a fresh factory.
TEST(Vitals, LaterVideoMemorySamplesReadTheAdapterTheFirstChose) {
    GpuMemoryReading first = gpuMemoryUsage();
    for (int i = 0; i < 3; ++i) {
        GpuMemoryReading later = gpuMemoryUsage();
        EXPECT_EQ(later.name, first.name) << i;
        EXPECT_EQ(later.totalMB, first.totalMB) << i;
        EXPECT_EQ(later.shared, first.shared) << i;
        EXPECT_TRUE(later.usedMB == -1 || later.usedMB >= 0) << later.usedMB;
    }
}

// A fresh process's reading, inventory and tuning state (two looks at the
// main adapter) make one graphics factory between them; without a display,
// where none can be made, they try once.
TEST(Vitals, OneGraphicsFactoryServesTheReadingAndTheInventory) {
    std::string withDisplay = test::runChildCase(test::thisExecutable(), L"VitalsChild.DISABLED_PrintReplies");
    std::string without;
    {
        test::EnvOverride noDisplay(L"DISPLAY", nullptr);
        without = test::runChildCase(test::thisExecutable(), L"VitalsChild.DISABLED_PrintReplies");
    }
    EXPECT_EQ(test::taggedLine(withDisplay, "FACTORIES"), "1") << withDisplay;
    EXPECT_EQ(test::taggedLine(without, "FACTORIES"), "1") << without;
    // The inventory and the tuning state name the same adapter, read from
    // the one list, with a display and without.
    for (const std::string* out : {&withDisplay, &without}) {
        auto hw = nlohmann::json::parse(test::taggedLine(*out, "HARDWARE"));
        auto state = nlohmann::json::parse(test::taggedLine(*out, "GPUSTATE"));
        EXPECT_EQ(hw["gpu"]["vendor"], state["vendor"]) << *out;
        EXPECT_EQ(hw["gpu"]["name"], state["name"]) << *out;
        if (hw["gpu"]["vendor"] != "unknown") {
            auto vitals = nlohmann::json::parse(test::taggedLine(*out, "VITALS"));
            EXPECT_FALSE(vitals["gpu"]["name"].get<std::string>().empty()) << *out;
        }
    }
}

// Only the first reading pays for the processor load's window and the
// graphics factory, and the inventory's look at the main adapter makes none
// either; the adapter's name comes with the kept list (under Wine, where
// only a software renderer is listed, the same name the inventory gives),
// and a thermal zone that gave nothing rests.
TEST(Vitals, LaterReadingsUseWhatTheFirstKept) {
    processorLoad();
    VitalsSlowPaths before = vitalsSlowPaths();
    for (int i = 0; i < 2; ++i) {
        double load = processorLoad();
        EXPECT_TRUE(load == -1 || (load >= 0 && load <= 100)) << load;
    }
    EXPECT_EQ(vitalsSlowPaths().cpuWindows, before.cpuWindows) << "a later reading slept for its load";

    std::string vendor, primary;
    detectPrimaryGpu(vendor, primary);
    VitalsSources s = systemVitalsSources();
    expectVitalsShape(nlohmann::json::parse(buildVitals(s)));
    before = vitalsSlowPaths();
    bool anyTemperature = false;
    for (int i = 0; i < 3; ++i) {
        auto v = nlohmann::json::parse(buildVitals(s));
        expectVitalsShape(v);
        anyTemperature = anyTemperature || !v["cpu"]["tempC"].is_null();
        if (vendor != "unknown") {
            EXPECT_FALSE(v["gpu"]["name"].get<std::string>().empty()) << v.dump();
        }
        std::string vendorAgain, primaryAgain;
        detectPrimaryGpu(vendorAgain, primaryAgain);
        EXPECT_EQ(vendorAgain, vendor);
        EXPECT_EQ(primaryAgain, primary);
    }
    VitalsSlowPaths after = vitalsSlowPaths();
    EXPECT_EQ(after.adapterFactories, before.adapterFactories);
    if (vendor != "unknown") {
        GpuMemoryReading kept = gpuMemoryUsage();
        if (kept.totalMB < 0) {
            EXPECT_EQ(kept.name, primary);
        }
    }
    // A zone that gave nothing is asked at most once more within a minute
    // (when its rest from an earlier test ran out during these readings).
    if (!anyTemperature) {
        EXPECT_LE(after.temperatureQueries - before.temperatureQueries, 1u);
    }
}

TEST(Vitals, RepliesAreJsonWithoutADisplay) {
    std::string out;
    {
        test::EnvOverride noDisplay(L"DISPLAY", nullptr);
        out = test::runChildCase(test::thisExecutable(), L"VitalsChild.DISABLED_PrintReplies");
    }
    for (const char* tag : {"VITALS", "HARDWARE", "GPUSTATE"}) {
        std::string line = test::taggedLine(out, tag);
        ASSERT_FALSE(line.empty()) << tag << " missing from:\n" << out;
        EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
    }
    expectVitalsShape(nlohmann::json::parse(test::taggedLine(out, "VITALS")));
}

std::filesystem::path fakeNvml() {
    return std::filesystem::path(test::thisExecutable()).parent_path() / "fake_nvml.dll";
}

TEST(Vitals, DriverLibraryOnlyFromTheSystemFolder) {
    ASSERT_TRUE(std::filesystem::exists(fakeNvml())) << fakeNvml();
    const std::filesystem::path system = systemProgramPath(L"nvml.dll");
    if (std::filesystem::exists(system)) GTEST_SKIP() << "a real nvml.dll is installed: " << system;

    // Beside the program and on PATH: never loaded.
    test::TempDir dir;
    std::filesystem::create_directories(dir / "app");
    std::filesystem::create_directories(dir / "onpath");
    const auto copy = dir / "app" / "vitals_child.exe";
    std::filesystem::copy_file(test::thisExecutable(), copy);
    std::filesystem::copy_file(fakeNvml(), dir / "app" / "nvml.dll");
    std::filesystem::copy_file(fakeNvml(), dir / "onpath" / "nvml.dll");
    std::string out;
    {
        wchar_t path[32767] = {};
        GetEnvironmentVariableW(L"PATH", path, 32767);
        std::wstring withFake = (dir / "onpath").wstring() + L";" + path;
        test::EnvOverride onPath(L"PATH", withFake);
        out = test::runChildCase(copy.wstring(), L"VitalsChild.DISABLED_PrintReplies");
    }
    std::string line = test::taggedLine(out, "VITALS");
    ASSERT_FALSE(line.empty()) << out;
    auto v = nlohmann::json::parse(line);
    EXPECT_EQ(v["gpu"]["sensors"], false) << line;
    EXPECT_TRUE(v["gpu"]["tempC"].is_null());
    EXPECT_EQ(test::taggedLine(out, "NVMLMODULE"), "0");

    // In the system folder: its fixed readings.
    test::ScopedFile placed(fakeNvml(), system);
    ASSERT_TRUE(placed.placed()) << system;
    out = test::runChildCase(test::thisExecutable(), L"VitalsChild.DISABLED_PrintReplies");
    line = test::taggedLine(out, "VITALS");
    ASSERT_FALSE(line.empty()) << out;
    v = nlohmann::json::parse(line);
    EXPECT_EQ(v["gpu"]["sensors"], true) << line;
    EXPECT_EQ(v["gpu"]["tempC"], 64);
    EXPECT_EQ(v["gpu"]["coreMHz"], 1725);
    EXPECT_EQ(v["gpu"]["powerW"], 187.5);
    EXPECT_EQ(v["gpu"]["loadPct"], 42);
    EXPECT_NE(line.find("\"powerW\":187.5,"), std::string::npos) << line;
}

}  // namespace
}  // namespace tamsel
