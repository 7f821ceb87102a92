// The live reading's rules on recorded inputs, and the reply built from
// sources that answer what a test tells them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sysinfo/vitals.h"

namespace tamsel {
namespace {

// Each case's raw value is tenths of a kelvin, as the Celsius notes show: 3732 / 10 − 273.15 =
// 100.05. The reply rounds an accepted reading to a whole degree. It gives null for a reading
// outside the plausible range, at either end, and for a variant type other than the two integer
// kinds.
TEST(Vitals, ThermalZoneReadings) {
    struct Case {
        std::uint16_t vt;
        std::int64_t raw;
        // Compared against the dump of the parsed reply, so null stands for a rejected reading.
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
        // Only the temperature source is set; every other part of the reply falls back to its
        // no-source value.
        s.cpuTemperature = [&] { return thermalZoneCelsius(c.vt, c.raw); };
        auto reply = nlohmann::json::parse(buildVitals(s));
        EXPECT_EQ(reply["cpu"]["tempC"].dump(), c.json) << c.vt << " " << c.raw;
    }
}

TEST(Vitals, ProcessorLoadAndMemory) {
    // The arguments are two samples of three counters each: idle, kernel, user. The deltas are
    // 300, 1000 and 500. Busy time is kernel plus user, 1500, and kernel already includes idle, so
    // the load is (1500 − 300) / 1500 = 80 %.
    EXPECT_DOUBLE_EQ(cpuLoadBetween(100, 1000, 500, 400, 2000, 1000), 80.0);  // 1500 busy of which 300 idle
    // Identical samples give a zero denominator, and the result is the unknown marker −1, not a
    // division.
    EXPECT_EQ(cpuLoadBetween(100, 1000, 500, 100, 1000, 500), -1);           // no time passed
    // 8 GiB total with 2 GiB available: used is 6 GiB = 6144 MB, and 6144 / 8192 = 75 %.
    MemoryReading m = memoryReading(8ull << 30, 2ull << 30);
    EXPECT_DOUBLE_EQ(m.totalMB, 8192);
    EXPECT_DOUBLE_EQ(m.usedMB, 6144);
    EXPECT_DOUBLE_EQ(m.usedPct, 75);
    // A zero total reports 0 % rather than dividing by zero.
    MemoryReading none = memoryReading(0, 0);
    EXPECT_EQ(none.usedPct, 0);
}

// The kept sample is reused when the span since it is from 100 to 5000 ms inclusive. A shorter or
// zero span returns the last load and keeps the old sample. A longer span, a backwards clock or no
// kept sample takes a fresh window from now instead.
TEST(Vitals, ProcessorLoadFromTheKeptSample) {
    // busy: 1,500 of processor time between a and b, 300 of it idle = 80 %
    const CpuTimesSample a{100, 1000, 500, 0};
    auto b = [](std::int64_t atMs) { return CpuTimesSample{400, 2000, 1000, atMs}; };
    const CpuLoadMemory none;
    // The fields are, in order: a sample is kept, the sample, and the last load, here 10.
    const CpuLoadMemory keptA{true, a, 10};
    struct Case {
        const char* what;
        CpuLoadMemory before;
        CpuTimesSample now;
        // nullopt makes the window's second sample fail, so the first case's `now` becomes the
        // kept sample and the load is −1.
        std::optional<CpuTimesSample> afterWindow;  // what the window's sample gives
        double load;
        int windows;
        std::int64_t keptAtMs;
    };
    const Case cases[] = {
        {"first reading: a short window", none, a, b(120), 80, 1, 120},
        {"first reading, the later sample fails: now is kept", none, a, std::nullopt, -1, 1, 0},
        {"a second after the kept sample", keptA, b(1000), std::nullopt, 80, 0, 1000},
        {"exactly the shortest span", keptA, b(100), std::nullopt, 80, 0, 100},
        {"exactly the oldest span", keptA, b(5000), std::nullopt, 80, 0, 5000},
        {"too soon: the last load stands", keptA, b(99), std::nullopt, 10, 0, 0},
        {"the clock did not move", keptA, b(0), std::nullopt, 10, 0, 0},
        {"too old: a window from now", keptA, CpuTimesSample{100, 1000, 500, 5001}, b(5121), 80, 1, 5121},
        {"the clock went back: a window", {true, CpuTimesSample{100, 1000, 500, 900}, 10}, a, b(120), 80, 1, 120},
        {"counters that did not move are unknown", keptA, CpuTimesSample{100, 1000, 500, 1000}, std::nullopt, -1, 0,
         1000},
        {"and so is a window over them", none, a, CpuTimesSample{100, 1000, 500, 120}, -1, 1, 120},
    };
    for (const Case& c : cases) {
        CpuLoadMemory memory = c.before;
        int windows = 0;
        // The lambda counts how often a window is taken and hands back the case's later sample.
        double load = cpuLoadReading(memory, c.now, [&] {
            ++windows;
            return c.afterWindow;
        });
        EXPECT_DOUBLE_EQ(load, c.load) << c.what;
        EXPECT_EQ(windows, c.windows) << c.what;
        // After every case something is kept, even when the load is unknown. The stored load
        // always equals the returned one, so a −1 is remembered too.
        EXPECT_TRUE(memory.kept) << c.what;
        EXPECT_EQ(memory.sample.atMs, c.keptAtMs) << c.what;
        EXPECT_DOUBLE_EQ(memory.load, c.load) << c.what;
    }

    // A run of readings a page makes: one window, then the kept samples.
    CpuLoadMemory memory;
    int windows = 0;
    auto window = [&] {
        ++windows;
        return std::optional(CpuTimesSample{400, 2000, 1000, 120});
    };
    // No sample is kept, so a window runs: 80 %, with the window's sample at 120 ms kept.
    EXPECT_DOUBLE_EQ(cpuLoadReading(memory, CpuTimesSample{100, 1000, 500, 0}, window), 80);
    // 30 ms after the kept sample is under the 100 ms floor, so the last 80 stands and nothing is
    // replaced.
    EXPECT_DOUBLE_EQ(cpuLoadReading(memory, CpuTimesSample{400, 2000, 1000, 150}, window), 80);  // too soon
    // 1000 ms after 120: the idle delta is 1000 and the busy delta is 1000, so the load is 0 %.
    EXPECT_DOUBLE_EQ(cpuLoadReading(memory, CpuTimesSample{1400, 3000, 1000, 1120}, window), 0);  // all idle
    // The idle delta is 0 and the busy delta is 500 + 500, giving 100 %.
    EXPECT_DOUBLE_EQ(cpuLoadReading(memory, CpuTimesSample{1400, 3500, 1500, 2120}, window), 100);
    // Only the first reading paid for a window.
    EXPECT_EQ(windows, 1);
}

// A zone whose last answer was a temperature is asked every time. One that gave none is skipped
// until kSourceRestMs has passed since that answer, or until the clock runs backwards. Asking
// stores the time, and the answer's sign decides whether it counts as a temperature.
TEST(Vitals, ThermalZoneAskedAgainAfterAMinuteWithoutATemperature) {
    struct Case {
        const char* what;
        SourceRest before;
        std::int64_t nowMs;
        double answer;  // what the zone gives when asked
        double celsius;
        bool asked;
    };
    // In SourceRest the second field says whether the last ask gave a value, and the third is when
    // it was made.
    const Case cases[] = {
        {"first reading", {}, 0, 45, 45, true},
        {"first reading without a zone", {}, 0, -1, -1, true},
        {"a zone that answered is asked every time", {true, true, 1000}, 1000, 47, 47, true},
        {"no zone a second ago: not asked", {true, false, 0}, 1000, 47, -1, false},
        {"not asked just before the minute", {true, false, 0}, kSourceRestMs - 1, 47, -1, false},
        {"asked again after a minute", {true, false, 0}, kSourceRestMs, 47, 47, true},
        {"asked again when the clock went back", {true, false, 5000}, 4000, 47, 47, true},
    };
    for (const Case& c : cases) {
        SourceRest memory = c.before;
        bool asked = false;
        double celsius = thermalReading(memory, c.nowMs, [&] {
            asked = true;
            return c.answer;
        });
        EXPECT_DOUBLE_EQ(celsius, c.celsius) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        // A reading that skips the zone leaves the memory untouched, so the rest is still measured
        // from the failed ask.
        EXPECT_EQ(memory.atMs, c.asked ? c.nowMs : c.before.atMs) << c.what;
        EXPECT_EQ(memory.gave, c.asked ? c.answer >= 0 : c.before.gave) << c.what;
    }

    // A zone that stops answering rests for a minute from that answer.
    SourceRest memory;
    int asks = 0;
    double answer = 50;
    auto ask = [&] {
        ++asks;
        return answer;
    };
    // Asks at 0 ms (50) and at 1000 ms (−1, which starts a rest). At 2000 ms the zone is not
    // asked. At 1000 + kSourceRestMs it is asked and gives 52, for three asks in all.
    EXPECT_EQ(thermalReading(memory, 0, ask), 50);
    answer = -1;
    EXPECT_EQ(thermalReading(memory, 1000, ask), -1);
    answer = 52;
    EXPECT_EQ(thermalReading(memory, 2000, ask), -1);
    EXPECT_EQ(thermalReading(memory, 1000 + kSourceRestMs, ask), 52);
    EXPECT_EQ(asks, 3);
}

// A list that is kept and current is never rebuilt. A stale kept list, or a failed attempt with
// nothing kept, waits out kSourceRestMs from the last attempt, unless the clock went back. A list
// never made is due at once.
TEST(Vitals, AdapterListMadeAgainOnlyWhenDue) {
    struct Case {
        const char* what;
        SourceRest rest;
        bool kept;
        bool current;
        std::int64_t nowMs;
        bool due;
    };
    const Case cases[] = {
        {"never made", {}, false, false, 0, true},
        {"kept and current: never again", {true, true, 0}, true, true, 10 * kSourceRestMs, false},
        {"adapters changed within the minute: the kept list stands", {true, true, 5000}, true, false,
         5000 + kSourceRestMs - 1, false},
        {"adapters changed a minute after it was made", {true, true, 5000}, true, false, 5000 + kSourceRestMs, true},
        {"adapters changed and the clock went back", {true, true, 5000}, true, false, 4000, true},
        {"no factory a second ago: rests", {true, false, 0}, false, false, 1000, false},
        {"no factory a minute ago: tried again", {true, false, 0}, false, false, kSourceRestMs, true},
        {"no factory and the clock went back", {true, false, 5000}, false, false, 4000, true},
    };
    // The memory arguments are taken from the case; only the due flag is checked.
    for (const Case& c : cases) EXPECT_EQ(adapterListDue(c.rest, c.kept, c.current, c.nowMs), c.due) << c.what;
}

// Adapters flagged by the fourth field are never chosen, and an empty or all-flagged list gives
// −1. An adapter reporting 128 MiB dedicated is counted as integrated and judged with its shared
// memory, so its 8 GiB beats a 512 MiB discrete card. Equal figures go to the later index.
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
            // The integrated check is made only on the adapter picked, so it is skipped when
            // nothing is chosen.
            EXPECT_EQ(isIntegratedAdapter(c.adapters[static_cast<std::size_t>(chosen)]), c.shared) << c.what;
        }
    }
}

// The name comes from the chosen adapter when there is one. Otherwise it comes from the flagged
// adapter with the most dedicated memory, with ties going to the later one, and −1 is returned
// only for an empty list.
TEST(Vitals, AdapterName) {
    const std::uint64_t MiB = 1048576;
    struct Case {
        const char* what;
        std::vector<VitalsAdapter> adapters;
        int named;
    };
    const Case cases[] = {
        {"the adapter whose memory is reported",
         {{"soft", 0, 4096 * MiB, true}, {"iGPU", 128 * MiB, 8192 * MiB, false}}, 1},
        {"only a software renderer: named all the same", {{"Basic Render", 0, 4096 * MiB, true}}, 0},
        {"software renderers only: the most dedicated memory",
         {{"a", 64 * MiB, 0, true}, {"b", 0, 8192 * MiB, true}}, 0},
        {"ties go to the later one", {{"a", 0, 0, true}, {"b", 0, 0, true}}, 1},
        {"none", {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(vitalsNameAdapter(c.adapters), c.named) << c.what;
}

// Loads are summed per text after engtype_, the largest sum is taken, and it is capped at 100. For
// example, 3D 30 + 25 = 55 beats Copy 40. Names lacking engtype_ all fall under one shared type:
// 20 + 15 = 35 beats Copy 30.
TEST(Vitals, EngineLoadByType) {
    struct Case {
        const char* what;
        std::vector<CounterItem> items;
        double load;
    };
    // A CounterItem is a name, a status, where only 0 is counted, and a value.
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
    // Only status-0 items are summed, converted to MiB: 300 + 200 = 500. A sum that is not
    // positive, or an empty list, gives −1.
    EXPECT_DOUBLE_EQ(counterSumMiB({{"a", 0, 1048576.0 * 300}, {"b", 0, 1048576.0 * 200}, {"c", 1, 1e12}}), 500);
    EXPECT_EQ(counterSumMiB({{"a", 0, -5}, {"b", 0, 0}}), -1);
    EXPECT_EQ(counterSumMiB({}), -1);
    // With a counter sum and a total, the result is the smaller of the two. A −1 sum keeps the
    // second figure, and a −1 total leaves the sum uncapped.
    EXPECT_DOUBLE_EQ(vramInUse(900, 100, 512), 512);  // every adapter's sum, capped at the chosen one's total
    EXPECT_DOUBLE_EQ(vramInUse(300, 100, 512), 300);
    EXPECT_DOUBLE_EQ(vramInUse(-1, 100, 512), 100);   // no counters: DXGI's figure stays
    EXPECT_DOUBLE_EQ(vramInUse(300, -1, -1), 300);
}

// A charge of 255 or a failed query gives null. Only an AC value of 1 counts as charging, so 0 and
// 255 do not.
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

// Whole numbers are rounded: 12.4 → 12, 55.5 → 56 and 1536.4 → 1536, while power keeps one
// decimal, 123.45 → 123.5. Memory is 16 GiB total with 4 GiB available, giving 12288 MB used and
// 75 %.
TEST(Vitals, ReplyTextFromEverySource) {
    VitalsSources s;
    s.cpuLoad = [] { return 12.4; };
    s.cpuTemperature = [] { return 55.5; };
    s.memory = [] { return memoryReading(16ull << 30, 4ull << 30); };
    // The name holds a quote, a tab and a backslash, so the expected text checks that each is
    // escaped.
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
    // The memory source already names the adapter, so this fallback never shows.
    s.primaryGpuName = [] { return std::string("unused"); };
    s.battery = [] { return batteryReading(true, 1, 100); };
    EXPECT_EQ(buildVitals(s),
              "{\"cpu\":{\"loadPct\":12,\"tempC\":56},\"mem\":{\"usedPct\":75,\"usedMB\":12288,\"totalMB\":16384},"
              "\"gpu\":{\"name\":\"Card \\\"X\\\"\\t\\\\\",\"tempC\":61,\"coreMHz\":1800,\"powerW\":123.5,"
              "\"loadPct\":0,\"sensors\":true,\"vramShared\":false,\"vramUsedMB\":1536,\"vramTotalMB\":8192},"
              "\"fanRpm\":null,\"battery\":{\"pct\":100,\"charging\":true}}");
    // Because the library reported a load, even one of 0, the engine counters are not consulted.
    EXPECT_EQ(engineCalls, 0);  // the library's load of 0 is a reading
}

// An empty memory reading leaves the name to the primary-adapter fallback. A failed library call
// leaves all its sensors null and sensors false.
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
    // With no memory source the reply still carries zeros, not nulls.
    EXPECT_EQ(reply["mem"].dump(), "{\"totalMB\":0,\"usedMB\":0,\"usedPct\":0}");

    s.engineLoad = [] { return 41.0; };
    s.nvml = [](NvmlReading& r) {
        // The library now supplies a power value but no load, so the engine counters' 41 fills
        // loadPct, and a power of 0 alone sets sensors to true.
        r.powerW = 0;  // one sensor is enough
        return true;
    };
    reply = nlohmann::json::parse(buildVitals(s));
    EXPECT_EQ(reply["gpu"]["loadPct"], 41);
    EXPECT_EQ(reply["gpu"]["sensors"], true);
    EXPECT_EQ(reply["gpu"]["powerW"], 0.0);
}

TEST(Vitals, KeysInTheirOrderWithNoSource) {
    // With no source at all, every key is still written in the same order: nulls for readings,
    // zeros for memory, an empty name and false flags.
    EXPECT_EQ(buildVitals({}),
              "{\"cpu\":{\"loadPct\":null,\"tempC\":null},\"mem\":{\"usedPct\":0,\"usedMB\":0,\"totalMB\":0},"
              "\"gpu\":{\"name\":\"\",\"tempC\":null,\"coreMHz\":null,\"powerW\":null,\"loadPct\":null,"
              "\"sensors\":false,\"vramShared\":false,\"vramUsedMB\":null,\"vramTotalMB\":null},\"fanRpm\":null,"
              "\"battery\":null}");
}


}  // namespace
}  // namespace tamsel
