// The live reading's rules on recorded inputs, and the reply built from
// sources that answer what a test tells them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sysinfo/vitals.h"

namespace tamsel {
namespace {

TEST(Vitals, ThermalZoneReadings) {
    struct Case {
        std::uint16_t vt;
        std::int64_t raw;
        const char* json;  // as the reply writes it
    };
    const Case cases[] = {
        {kVariantI4, 3732, "100"},   // 100.05 °C
        {kVariantUI4, 3032, "30"},   // 30.05 °C
        {kVariantI4, 0, "null"},     // -273.15 °C
        {kVariantI4, 4232, "null"},  // 150.05 °C, over the plausible range
        {kVariantI4, 2531, "null"},  // -20.05 °C
        {8 /* VT_BSTR */, 3032, "null"},
        {5 /* VT_R8 */, 3032, "null"},
    };
    for (const Case& c : cases) {
        VitalsSources s;
        s.cpuTemperature = [&] { return thermalZoneCelsius(c.vt, c.raw); };
        auto reply = nlohmann::json::parse(buildVitals(s));
        EXPECT_EQ(reply["cpu"]["tempC"].dump(), c.json) << c.vt << " " << c.raw;
    }
}

TEST(Vitals, ProcessorLoadAndMemory) {
    EXPECT_DOUBLE_EQ(cpuLoadBetween(100, 1000, 500, 400, 2000, 1000), 80.0);  // 1500 busy of which 300 idle
    EXPECT_EQ(cpuLoadBetween(100, 1000, 500, 100, 1000, 500), -1);           // no time passed
    MemoryReading m = memoryReading(8ull << 30, 2ull << 30);
    EXPECT_DOUBLE_EQ(m.totalMB, 8192);
    EXPECT_DOUBLE_EQ(m.usedMB, 6144);
    EXPECT_DOUBLE_EQ(m.usedPct, 75);
    MemoryReading none = memoryReading(0, 0);
    EXPECT_EQ(none.usedPct, 0);
}

TEST(Vitals, AdapterChoice) {
    const std::uint64_t MiB = 1048576;
    struct Case {
        const char* what;
        std::vector<VitalsAdapter> adapters;
        int chosen;
        bool shared;
    };
    const Case cases[] = {
        {"integrated with 8 GiB shared beats 512 MiB discrete",
         {{"iGPU", 128 * MiB, 8192 * MiB, false}, {"dGPU", 512 * MiB, 8192 * MiB, false}}, 0, true},
        {"discrete with 8 GiB beats integrated",
         {{"iGPU", 128 * MiB, 8192 * MiB, false}, {"dGPU", 8192 * MiB, 8192 * MiB, false}}, 1, false},
        {"software renderer only", {{"Basic Render", 0, 4096 * MiB, true}}, -1, false},
        {"ties go to the later adapter",
         {{"a", 4096 * MiB, 0, false}, {"b", 4096 * MiB, 0, false}, {"soft", 9999 * MiB, 0, true}}, 1, false},
        {"no adapters", {}, -1, false},
    };
    for (const Case& c : cases) {
        int chosen = chooseVitalsAdapter(c.adapters);
        EXPECT_EQ(chosen, c.chosen) << c.what;
        if (chosen >= 0) {
            EXPECT_EQ(isIntegratedAdapter(c.adapters[static_cast<std::size_t>(chosen)]), c.shared) << c.what;
        }
    }
}

TEST(Vitals, EngineLoadByType) {
    struct Case {
        const char* what;
        std::vector<CounterItem> items;
        double load;
    };
    const Case cases[] = {
        {"3D 30 + 25 against Copy 40",
         {{"pid_1_luid_0x0_phys_0_eng_0_engtype_3D", 0, 30},
          {"pid_2_luid_0x0_phys_0_eng_0_engtype_3D", 0, 25},
          {"pid_1_luid_0x0_phys_0_eng_1_engtype_Copy", 0, 40}},
         55},
        {"capped at 100", {{"a_engtype_3D", 0, 80}, {"b_engtype_3D", 0, 45}}, 100},
        {"no engtype_ counts under one type", {{"odd", 0, 20}, {"", 0, 15}, {"x_engtype_Copy", 0, 30}}, 35},
        {"invalid and non-positive items are skipped",
         {{"a_engtype_3D", 0xC0000BC6u, 90}, {"b_engtype_3D", 0, -5}, {"c_engtype_3D", 0, 0}}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(busiestEngineLoad(c.items), c.load) << c.what;
}

TEST(Vitals, AdapterMemoryCounters) {
    EXPECT_DOUBLE_EQ(counterSumMiB({{"a", 0, 1048576.0 * 300}, {"b", 0, 1048576.0 * 200}, {"c", 1, 1e12}}), 500);
    EXPECT_EQ(counterSumMiB({{"a", 0, -5}, {"b", 0, 0}}), -1);
    EXPECT_EQ(counterSumMiB({}), -1);
    EXPECT_DOUBLE_EQ(vramInUse(900, 100, 512), 512);  // every adapter's sum, capped at the chosen one's total
    EXPECT_DOUBLE_EQ(vramInUse(300, 100, 512), 300);
    EXPECT_DOUBLE_EQ(vramInUse(-1, 100, 512), 100);   // no counters: DXGI's figure stays
    EXPECT_DOUBLE_EQ(vramInUse(300, -1, -1), 300);
}

TEST(Vitals, Battery) {
    struct Case {
        bool ok;
        std::uint8_t ac, pct;
        const char* json;
    };
    const Case cases[] = {
        {true, 0, 255, "null"},  // desktop: charge unknown
        {true, 1, 100, "{\"charging\":true,\"pct\":100}"},
        {true, 0, 42, "{\"charging\":false,\"pct\":42}"},
        {true, 255, 0, "{\"charging\":false,\"pct\":0}"},
        {false, 1, 50, "null"},
    };
    for (const Case& c : cases) {
        VitalsSources s;
        s.battery = [&] { return batteryReading(c.ok, c.ac, c.pct); };
        auto reply = nlohmann::json::parse(buildVitals(s));
        EXPECT_EQ(reply["battery"].dump(), c.json) << int(c.ac) << " " << int(c.pct);
    }
}

TEST(Vitals, ReplyTextFromEverySource) {
    VitalsSources s;
    s.cpuLoad = [] { return 12.4; };
    s.cpuTemperature = [] { return 55.5; };
    s.memory = [] { return memoryReading(16ull << 30, 4ull << 30); };
    s.gpuMemory = [] { return GpuMemoryReading{1536.4, 8192, "Card \"X\"\t\\", false}; };
    s.nvml = [](NvmlReading& r) {
        r.tempC = 61;
        r.coreMHz = 1800;
        r.powerW = 123.45;
        r.loadPct = 0;
        return true;
    };
    int engineCalls = 0;
    s.engineLoad = [&] {
        ++engineCalls;
        return 77.0;
    };
    s.primaryGpuName = [] { return std::string("unused"); };
    s.battery = [] { return batteryReading(true, 1, 100); };
    EXPECT_EQ(buildVitals(s),
              "{\"cpu\":{\"loadPct\":12,\"tempC\":56},\"mem\":{\"usedPct\":75,\"usedMB\":12288,\"totalMB\":16384},"
              "\"gpu\":{\"name\":\"Card \\\"X\\\"\\t\\\\\",\"tempC\":61,\"coreMHz\":1800,\"powerW\":123.5,"
              "\"loadPct\":0,\"sensors\":true,\"vramShared\":false,\"vramUsedMB\":1536,\"vramTotalMB\":8192},"
              "\"fanRpm\":null,\"battery\":{\"pct\":100,\"charging\":true}}");
    EXPECT_EQ(engineCalls, 0);  // the library's load of 0 is a reading
}

TEST(Vitals, WithoutTheLibraryOrAnAdapter) {
    VitalsSources s;
    s.gpuMemory = [] { return GpuMemoryReading{}; };  // only a software renderer
    s.nvml = [](NvmlReading&) { return false; };
    s.engineLoad = [] { return -1.0; };                // first call: base sample only
    s.primaryGpuName = [] { return std::string("Basic Render Driver"); };
    auto reply = nlohmann::json::parse(buildVitals(s));
    const auto& gpu = reply["gpu"];
    EXPECT_EQ(gpu["name"], "Basic Render Driver");
    for (const char* key : {"tempC", "coreMHz", "powerW", "loadPct", "vramUsedMB", "vramTotalMB"})
        EXPECT_TRUE(gpu[key].is_null()) << key;
    EXPECT_EQ(gpu["sensors"], false);
    EXPECT_EQ(gpu["vramShared"], false);
    EXPECT_TRUE(reply["fanRpm"].is_null());
    EXPECT_EQ(reply["mem"].dump(), "{\"totalMB\":0,\"usedMB\":0,\"usedPct\":0}");

    s.engineLoad = [] { return 41.0; };
    s.nvml = [](NvmlReading& r) {
        r.powerW = 0;  // one sensor is enough
        return true;
    };
    reply = nlohmann::json::parse(buildVitals(s));
    EXPECT_EQ(reply["gpu"]["loadPct"], 41);
    EXPECT_EQ(reply["gpu"]["sensors"], true);
    EXPECT_EQ(reply["gpu"]["powerW"], 0.0);
}

TEST(Vitals, KeysInTheirOrderWithNoSource) {
    EXPECT_EQ(buildVitals({}),
              "{\"cpu\":{\"loadPct\":null,\"tempC\":null},\"mem\":{\"usedPct\":0,\"usedMB\":0,\"totalMB\":0},"
              "\"gpu\":{\"name\":\"\",\"tempC\":null,\"coreMHz\":null,\"powerW\":null,\"loadPct\":null,"
              "\"sensors\":false,\"vramShared\":false,\"vramUsedMB\":null,\"vramTotalMB\":null},\"fanRpm\":null,"
              "\"battery\":null}");
}


}  // namespace
}  // namespace tamsel
