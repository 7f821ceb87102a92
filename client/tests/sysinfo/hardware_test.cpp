// Adapter and processor detection rules, the tuning-tool launcher and the
// graphics tuning state, on recorded inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sysinfo/gpu_tuning.h"
#include "sysinfo/hardware.h"

namespace tamsel {
namespace {

// Checks the processor and adapter detection helpers on hand-built register words and memory
// sizes, then the JSON replies built from their results. openOcTool is driven through fake seams
// that only record which program or page would be opened, so nothing is launched. The graphics
// tuning state is checked per vendor word for its ranges, neutral applied values and apply result.
// word copies four characters into a 32-bit value in host byte order, the way a CPUID register
// holds them.
std::uint32_t word(const char* four) {
    std::uint32_t w = 0;
    std::memcpy(&w, four, 4);
    return w;
}

TEST(Hardware, ProcessorVendor) {
    // CPUID leaf 0 spells the vendor in EBX, EDX, ECX.
    EXPECT_STREQ(cpuVendorWord(word("Genu"), word("ineI"), word("ntel")), "intel");
    EXPECT_STREQ(cpuVendorWord(word("Auth"), word("enti"), word("cAMD")), "amd");
    EXPECT_STREQ(cpuVendorWord(word("Genu"), word("ntel"), word("ineI")), "other");  // registers out of order
    EXPECT_STREQ(cpuVendorWord(word("Hygo"), word("nGen"), word("uine")), "other");
}

// Copies at most 48 bytes into twelve zeroed words, so shorter text leaves trailing zero bytes and
// longer text is cut at 48; the "Short\0junk after" case keeps its embedded zero byte, which
// applyCpuBrand must stop at.
std::array<std::uint32_t, 12> brandRegisters(const std::string& text) {
    std::array<std::uint32_t, 12> regs{};
    std::memcpy(regs.data(), text.data(), std::min<std::size_t>(text.size(), 48));
    return regs;
}

TEST(Hardware, ProcessorBrand) {
    const std::pair<std::string, std::string> cases[] = {
        {"       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"AMD Ryzen 7 5800X 8-Core Processor            ", "AMD Ryzen 7 5800X 8-Core Processor            "},
        {std::string("Short\0junk after", 16), "Short"},
        {std::string(48, 'x'), std::string(48, 'x')},  // a full buffer still ends
        {"      ", "kept"},                             // only blanks: the brand is left alone
        {"", "kept"},
    };
    // Each case starts from "kept", so an empty or all-blank brand shows up as the value left
    // untouched; leading blanks are trimmed, trailing ones stay.
    for (const auto& [registers, expected] : cases) {
        std::string brand = "kept";
        applyCpuBrand(brandRegisters(registers), brand);
        EXPECT_EQ(brand, expected) << registers;
    }
}

// Runs detection on the host processor, so only the shape is checked: one of three vendor words
// and no leading blank in the brand.
TEST(Hardware, ThisProcessorIsDetected) {
    std::string vendor, brand;
    detectCpu(vendor, brand);
    EXPECT_TRUE(vendor == "intel" || vendor == "amd" || vendor == "other") << vendor;
    EXPECT_TRUE(brand.empty() || brand.front() != ' ') << brand;
}

TEST(Hardware, MainAdapterAndVendor) {
    const std::uint64_t MiB = 1048576;
    EXPECT_EQ(choosePrimaryAdapter({128 * MiB, 8192 * MiB}), 1);
    EXPECT_EQ(choosePrimaryAdapter({8192 * MiB, 128 * MiB}), 0);
    // Equal memory sizes pick the later index; an empty list gives -1, and a single zero-memory
    // adapter still gives 0.
    EXPECT_EQ(choosePrimaryAdapter({4096 * MiB, 4096 * MiB}), 1);  // ties to the later one
    EXPECT_EQ(choosePrimaryAdapter({0}), 0);                       // a software renderer still counts
    EXPECT_EQ(choosePrimaryAdapter({}), -1);
    EXPECT_STREQ(gpuVendorWord(0x10DE), "nvidia");
    EXPECT_STREQ(gpuVendorWord(0x1002), "amd");
    EXPECT_STREQ(gpuVendorWord(0x8086), "intel");
    EXPECT_STREQ(gpuVendorWord(0x1414), "other");
}

TEST(Hardware, InfoReply) {
    // The expected text shows quotes and backslashes in names escaped, and the tools keys follow
    // the order of the four flags passed.
    std::string text = hardwareInfoJson("nvidia", "GeForce \"RTX\"", "amd", "Ryzen\\5", {true, false, true, false});
    EXPECT_EQ(text,
              "{\"gpu\":{\"vendor\":\"nvidia\",\"name\":\"GeForce \\\"RTX\\\"\"},\"cpu\":{\"vendor\":\"amd\","
              "\"name\":\"Ryzen\\\\5\"},\"tools\":{\"xtu\":true,\"ryzenMaster\":false,\"afterburner\":true,"
              "\"nvidiaApp\":false}}");
    // This build's own answer is a whole object too.
    auto own = nlohmann::json::parse(tuningToolsJson());
    EXPECT_TRUE(own["gpu"]["vendor"].is_string());
    EXPECT_EQ(own["tools"].size(), 4u);
}

struct OpenLog {
    std::vector<std::string> programs, pages;
};

// installed is captured by value, but log by reference, so the log must outlive every call through
// the returned seams.
OcToolSeams fakeSeams(OpenLog& log, std::vector<std::string> installed) {
    OcToolSeams s;
    s.existsUnderProgramFiles = [installed](const std::string& rel) {
        return std::find(installed.begin(), installed.end(), rel) != installed.end();
    };
    s.openProgram = [&log](const std::string& rel) { log.programs.push_back(rel); };
    s.openPage = [&log](const std::string& url) { log.pages.push_back(url); };
    return s;
}

// Return codes as exercised here: 0 when the program is found and opened, 1 when a page is opened
// instead, 2 for an unknown id, including a differently cased id or one with a trailing blank.
TEST(Hardware, OpenTuningTool) {
    OpenLog log;
    OcToolSeams seams = fakeSeams(log, {"MSI Afterburner\\MSIAfterburner.exe"});
    EXPECT_EQ(openOcTool("afterburner", seams), 0);
    EXPECT_EQ(log.programs, std::vector<std::string>{"MSI Afterburner\\MSIAfterburner.exe"});
    EXPECT_EQ(openOcTool("xtu", seams), 1);
    ASSERT_EQ(log.pages.size(), 1u);
    EXPECT_TRUE(log.pages[0].starts_with("https://")) << log.pages[0];
    for (const char* id : {"XTU", "", "msi", "radeon "}) EXPECT_EQ(openOcTool(id, seams), 2) << id;
    EXPECT_EQ(log.programs.size() + log.pages.size(), 2u);  // the refusals opened nothing

    // Only the 32-bit folder has it: the 64-bit Program Files probe misses.
    OpenLog other;
    EXPECT_EQ(openOcTool("afterburner", fakeSeams(other, {})), 1);
    EXPECT_EQ(other.pages.size(), 1u);
    // Every table entry's fallback page must start with https, so the page branch never opens
    // anything else.
    for (const TuningTool& tool : tuningToolTable()) EXPECT_TRUE(std::string(tool.page).starts_with("https://"));
}

TEST(GpuTuning, RangesAndState) {
    struct Case {
        const char* vendor;
        const char* core;
        const char* mem;
        const char* power;
        int apply;
    };
    const Case cases[] = {
        {"nvidia", "[-200,300]", "[-1000,1500]", "[50,120]", 1},
        {"amd", "[-100,300]", "[-500,1500]", "[50,120]", 1},
        {"intel", "[-100,200]", "[-500,1000]", "[50,110]", 1},
        {"other", "[0,0]", "[0,0]", "[100,100]", 2},
        {"unknown", "[0,0]", "[0,0]", "[100,100]", 2},
    };
    // For every vendor word the applied values stay at 0, 0 and 100 and supported stays false;
    // vendors without a table entry get zero-width clock ranges, power fixed at 100 and apply
    // result 2.
    for (const Case& c : cases) {
        auto state = nlohmann::json::parse(gpuTuningStateJson(c.vendor, "Card"));
        EXPECT_EQ(state["range"]["coreMHz"].dump(), c.core) << c.vendor;
        EXPECT_EQ(state["range"]["memMHz"].dump(), c.mem) << c.vendor;
        EXPECT_EQ(state["range"]["powerPct"].dump(), c.power) << c.vendor;
        EXPECT_EQ(state["applied"].dump(), "{\"coreMHz\":0,\"memMHz\":0,\"powerPct\":100}");
        EXPECT_EQ(state["supported"], false);
        EXPECT_EQ(gpuApplyResult(c.vendor), c.apply) << c.vendor;
    }
    // The byte-exact text fixes the key order: vendor, name, supported, reason, range, applied.
    EXPECT_EQ(gpuTuningStateJson("nvidia", "RTX \"A\""),
              "{\"vendor\":\"nvidia\",\"name\":\"RTX \\\"A\\\"\",\"supported\":false,\"reason\":\"nvidia GPU detected"
              "; this build cannot tune it, the maker's own tool can\",\"range\":{\"coreMHz\":[-200,300],"
              "\"memMHz\":[-1000,1500],\"powerPct\":[50,120]},\"applied\":{\"coreMHz\":0,\"memMHz\":0,\"powerPct\":100}}");
    auto none = nlohmann::json::parse(gpuTuningStateJson("unknown", ""));
    EXPECT_EQ(none["reason"], "no tunable discrete GPU detected");
    EXPECT_EQ(none["name"], "");
    EXPECT_EQ(gpuRevert(), 1);
}

}  // namespace
}  // namespace tamsel
