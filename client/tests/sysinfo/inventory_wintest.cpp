// "pcReport" and "benchmark" against the system's own WMI, counters and
// threads. Under Wine the report's values are those Wine's WMI provides.
#include <windows.h>

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sysinfo/benchmark.h"
#include "sysinfo/inventory.h"

namespace tamsel {
namespace {

using nlohmann::ordered_json;

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(PcReportOnWindows, ReportOfThisMachine) {
    const std::string text = pcReport();
    const ordered_json report = ordered_json::parse(text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << text;
    EXPECT_EQ(keysOf(report), (std::vector<std::string>{"cpu", "gpus", "ram", "board", "bios", "disks", "os", "checks"}));
    EXPECT_FALSE(report["cpu"]["name"].get<std::string>().empty()) << text;
    EXPECT_GT(report["cpu"]["threads"].get<int>(), 0) << text;
    EXPECT_FALSE(report["os"]["name"].get<std::string>().empty()) << text;
    EXPECT_GT(report["os"]["build"].get<int>(), 0) << text;
    ASSERT_TRUE(report["checks"].is_array() && !report["checks"].empty()) << text;
    EXPECT_EQ(report["checks"][0]["label"], "Disk health (SMART)");
    if (!underWine()) return;

    // Wine 8: no cache sizes, one adapter, one stick with only its configured
    // speed, no memory array slots, its own firmware, one disk per fixed drive
    // without a status, and no licensing class at all.
    SCOPED_TRACE(text);
    EXPECT_EQ(report["cpu"]["l2KB"], 0);
    EXPECT_EQ(report["cpu"]["l3KB"], 0);
    // Without a display Wine has no adapter to describe and reports its
    // placeholder; on one (the test script's Xvfb) it describes its graphics
    // driver's adapter, whose memory can exceed what AdapterRAM holds.
    ASSERT_EQ(report["gpus"].size(), 1u);
    const auto& gpu = report["gpus"][0];
    if (gpu["name"] == "VideoController1") {
        EXPECT_EQ(gpu["vramMB"], 512);
    } else {
        EXPECT_GT(gpu["vramMB"].get<int>(), 0);
        EXPECT_LE(gpu["vramMB"].get<int>(), 4095);
    }
    const auto& ram = report["ram"];
    EXPECT_EQ(ram["slotsTotal"], 0);
    ASSERT_EQ(ram["sticks"].size(), 1u);
    EXPECT_EQ(ram["sticks"][0]["speedMHz"], 0);
    EXPECT_EQ(ram["sticks"][0]["configMHz"], 1600);
    EXPECT_EQ(ram["sticks"][0]["type"], "");
    EXPECT_EQ(ram["ratedMHz"], 0);
    EXPECT_EQ(ram["configMHz"], 1600);
    EXPECT_GT(ram["totalGB"].get<int>(), 0);
    EXPECT_FALSE(report["board"]["mfr"].get<std::string>().empty());
    EXPECT_EQ(report["bios"]["version"], "Wine");
    EXPECT_EQ(report["bios"]["date"], "20120608");
    ASSERT_EQ(report["disks"].size(), 2u);  // C: and the fixture drive
    for (const auto& disk : report["disks"]) {
        EXPECT_EQ(disk["model"], "Wine Disk Drive");
        EXPECT_GT(disk["sizeGB"].get<int>(), 0);
        EXPECT_EQ(disk["status"], "OK");
        EXPECT_EQ(disk["healthy"], true);
    }
    EXPECT_TRUE(report["os"]["activated"].is_null());
    // Rated speed 0: no memory check; no license status: no genuine check.
    // Wine's drives carry no status, so their health is not claimed.
    EXPECT_EQ(report["checks"], ordered_json::parse(R"j([{"label":"Disk health (SMART)","ok":false,)j"
                                                    R"j("detail":"No drive reported its health to Windows, so it is not known",)j"
                                                    R"j("known":false}])j"));
}

TEST(BenchmarkOnWindows, ReplyRatesItsOwnNumbers) {
    const std::string text = benchmark();
    const std::regex shape(R"re(\{"single":\d+,"multi":\d+,"memGBs":\d+\.\d,"rating":"(excellent|great|good|fair|modest)"\})re");
    ASSERT_TRUE(std::regex_match(text, shape)) << text;
    const auto reply = nlohmann::json::parse(text);
    const double multi = reply["multi"].get<double>();
    EXPECT_GT(reply["single"].get<double>(), 0) << text;
    EXPECT_GT(multi, 0) << text;
    EXPECT_GT(reply["memGBs"].get<double>(), 0) << text;
    // The rating comes from the unrounded score, which lies within half a
    // point of the one shown.
    const std::string rating = reply["rating"];
    EXPECT_TRUE(rating == benchmarkRating(multi - 0.5) || rating == benchmarkRating(multi + 0.5)) << text;
}

}  // namespace
}  // namespace tamsel
