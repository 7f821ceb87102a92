// The hardware report built from recorded WMI rows: fixed key order, the unit
// rules, the checks, and the shapes Windows and Wine hand over.
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/wmi_rows.h"
#include "sysinfo/inventory.h"

namespace tamsel {
namespace {

using nlohmann::json;
using S = std::string;
using I4 = std::int32_t;
using Fields = test::WmiFields;
using Tables = test::WmiTables;  // class name -> rows

// Builds one Win32_PhysicalMemory row: Capacity is text, the form in which WMI hands over 64-bit
// values, and the other numbers are 32-bit. The PartNumber keeps a trailing blank that the report
// must trim to "AM-8G-3200".
Fields stick(const char* capacity, I4 speed, I4 configured, I4 type, const char* slot) {
    return {{"Capacity", S(capacity)},      {"Speed", speed},          {"ConfiguredClockSpeed", configured},
            {"SMBIOSMemoryType", type},     {"Manufacturer", S("Acme")}, {"PartNumber", S("AM-8G-3200 ")},
            {"DeviceLocator", S(slot)}};
}

// A desktop as Windows reports it (the value types are those WMI uses).
Tables windowsMachine() {
    // Every case below starts from this machine and changes a copy of it. Its expected values are
    // worked out here: AdapterRAM 1073741824 / 2^20 = 1024 MB, each stick 8589934592 / 2^30 = 8
    // GB, the disk 500105249280 / 10^9 gives 500 GB, and SMBIOS type 26 is reported as DDR4.
    return {
        {"Win32_Processor",
         {{{"Name", S("Example 8-Core Processor @ 3.60GHz")},
           {"Manufacturer", S("ExampleChips")},
           {"NumberOfCores", I4(8)},
           {"NumberOfLogicalProcessors", I4(16)},
           {"MaxClockSpeed", I4(3600)},
           {"L2CacheSize", I4(4096)},
           {"L3CacheSize", I4(32768)}}}},
        {"Win32_VideoController",
         {{{"Name", S("Example Graphics 7000")}, {"AdapterRAM", I4(1073741824)}, {"DriverVersion", S("31.0.15.3623")}}}},
        {"Win32_PhysicalMemoryArray", {{{"MemoryDevices", I4(4)}, {"MaxCapacityEx", S("134217728")}}}},
        {"Win32_PhysicalMemory",
         {stick("8589934592", 3200, 3200, 26, "DIMM1"), stick("8589934592", 3200, 3200, 26, "DIMM2")}},
        {"Win32_BaseBoard", {{{"Manufacturer", S("Example Boards")}, {"Product", S("EB-Z1")}}}},
        {"Win32_BIOS", {{{"SMBIOSBIOSVersion", S("1401")}, {"ReleaseDate", S("20190927000000.000000+000")}}}},
        {"Win32_DiskDrive",
         {{{"Model", S("Example NVMe 500GB")},
           {"Size", S("500105249280")},
           {"InterfaceType", S("SCSI")},
           {"Status", S("OK")}}}},
        {"Win32_OperatingSystem", {{{"Caption", S("Windows 10 Pro")}, {"BuildNumber", S("19045")}}}},
        {"SoftwareLicensingProduct", {{{"LicenseStatus", I4(1)}}}},
    };
}

TEST(PcReport, WholeReportInItsFixedOrder) {
    // The report is compared as a string, not as parsed JSON, so key order, number formatting and
    // the absence of blanks are all checked as well as the values.
    EXPECT_EQ(buildPcReport(test::recordedWmi(windowsMachine())),
              R"j({"cpu":{"name":"Example 8-Core Processor @ 3.60GHz","vendor":"ExampleChips","cores":8,"threads":16,)j"
              R"j("clockMHz":3600,"l2KB":4096,"l3KB":32768},)j"
              R"j("gpus":[{"name":"Example Graphics 7000","vramMB":1024,"driver":"31.0.15.3623"}],)j"
              R"j("ram":{"slotsTotal":4,"sticks":[)j"
              R"j({"sizeGB":8,"speedMHz":3200,"configMHz":3200,"type":"DDR4","mfr":"Acme","part":"AM-8G-3200","slot":"DIMM1"},)j"
              R"j({"sizeGB":8,"speedMHz":3200,"configMHz":3200,"type":"DDR4","mfr":"Acme","part":"AM-8G-3200","slot":"DIMM2"}],)j"
              R"j("totalGB":16,"type":"DDR4","ratedMHz":3200,"configMHz":3200},)j"
              R"j("board":{"mfr":"Example Boards","model":"EB-Z1"},"bios":{"version":"1401","date":"20190927"},)j"
              R"j("disks":[{"model":"Example NVMe 500GB","sizeGB":500,"bus":"SCSI","status":"OK","healthy":true}],)j"
              R"j("os":{"name":"Windows 10 Pro","build":19045,"activated":true},)j"
              R"j("checks":[{"label":"Disk health (SMART)","ok":true,"detail":"All drives report OK"},)j"
              R"j({"label":"RAM at rated speed","ok":true,"detail":"Running at 3200 MHz"},)j"
              R"j({"label":"Windows genuine","ok":true,"detail":"Activated"}]})j");
}

// With nothing to read, the report keeps every key with zero, empty or null values. Of the three
// checks only the disk one remains, and it is marked unknown rather than passed.
TEST(PcReport, WithoutWmiIsValidJsonWithTheDiskCheckAlone) {
    const std::string expected =
        R"j({"cpu":{"name":"","vendor":"","cores":0,"threads":0,"clockMHz":0,"l2KB":0,"l3KB":0},"gpus":[],)j"
        R"j("ram":{"slotsTotal":0,"sticks":[],"totalGB":0,"type":"","ratedMHz":0,"configMHz":0},)j"
        R"j("board":{"mfr":"","model":""},"bios":{"version":"","date":""},"disks":[],)j"
        R"j("os":{"name":"","build":0,"activated":null},)j"
        R"j("checks":[{"label":"Disk health (SMART)","ok":false,)j"
        R"j("detail":"No drive reported its health to Windows, so it is not known","known":false}]})j";
    EXPECT_EQ(buildPcReport({}), expected);
    // Having WMI with every query empty must give exactly the same text as having no WMI at all.
    EXPECT_EQ(buildPcReport(test::recordedWmi({})), expected);  // WMI there, every query empty
}

// The three-key shape of a check whose outcome is known; an unknown check also carries "known":
// false, as kDisksUnknown shows.
json checkOf(const char* label, bool ok, const char* detail) {
    return {{"label", label}, {"ok", ok}, {"detail", detail}};
}
// The disk check as it reads while every drive's Status is "OK". Several cases reuse it inside
// their expected "/checks" arrays.
const json kDisksOk = checkOf("Disk health (SMART)", true, "All drives report OK");
// No drive's status read: the check claims nothing.
const json kDisksUnknown = {{"label", "Disk health (SMART)"},
                            {"ok", false},
                            {"detail", "No drive reported its health to Windows, so it is not known"},
                            {"known", false}};
// The genuine check for LicenseStatus 1, the value the recorded machine reports.
const json kActivated = checkOf("Windows genuine", true, "Activated");

// One change to the recorded desktop and what the report must then say, as
// JSON pointers and their values, and the pointers it must not have.
struct Case {
    // Text handed to SCOPED_TRACE, so a failing assertion names its case.
    const char* what;
    // Edits the fresh copy of windowsMachine() that the test makes for this case.
    std::function<void(Tables&)> change;
    // JSON pointers into the parsed report, each paired with the value it must hold. Keys that are
    // not listed are not checked.
    std::vector<std::pair<const char*, json>> expect;
    // Pointers that must not resolve at all, used to show that a row was left out.
    std::vector<const char*> absent = {};
};

const std::vector<Case>& cases() {
    // A function-local static, built once on first use and shared by every later call.
    static const std::vector<Case> all = {
        {"two processors: the last row wins",
         [](Tables& t) {
             // Copies the first processor row and only changes its name and core count, so the
             // report's values show which of the two rows was used.
             Fields second = t["Win32_Processor"][0];
             second["Name"] = S("Second Processor");
             second["NumberOfCores"] = I4(12);
             t["Win32_Processor"].push_back(second);
         },
         {{"/cpu/name", "Second Processor"}, {"/cpu/cores", 12}}},
        {"AdapterRAM arrives signed: 4294967295 and 2147483648 read unsigned",
         [](Tables& t) {
             // INT32 -1 read as unsigned is 4294967295 bytes, giving 4095 MB (rounded down). INT32
             // min read as unsigned is 2147483648, giving 2048 MB. Because the nameless row is
             // dropped, "Half" lands at index 1.
             t["Win32_VideoController"] = {
                 {{"Name", S("Big")}, {"AdapterRAM", I4(-1)}, {"DriverVersion", S("1")}},
                 {{"Name", S("")}, {"AdapterRAM", I4(1 << 20)}},  // nameless: left out
                 {{"Name", S("Half")}, {"AdapterRAM", std::numeric_limits<I4>::min()}},
                 {{"Name", S("Unsigned")}, {"AdapterRAM", std::uint32_t(4294967295u)}},
             };
         },
         {{"/gpus/0/vramMB", 4095}, {"/gpus/1/name", "Half"}, {"/gpus/1/vramMB", 2048}, {"/gpus/2/vramMB", 4095}}},
        {"sticks of 2666 MHz configured at 2133",
         [](Tables& t) {
             // The report's configured speed is the lower of 2133 and 2400. Rated 2666 above
             // configured 2133 makes the RAM check fail with an XMP/EXPO hint.
             t["Win32_PhysicalMemory"] = {stick("8589934592", 2666, 2133, 26, "A1"),
                                          stick("8589934592", 2666, 2400, 26, "B1")};
         },
         {{"/ram/ratedMHz", 2666},
          {"/ram/configMHz", 2133},
          {"/checks",
           {kDisksOk, checkOf("RAM at rated speed", false, "Running at 2133 of 2666 MHz - enable XMP/EXPO in BIOS"),
            kActivated}}}},
        {"no stick reports its configured speed",
         [](Tables& t) {
             // With no configured speed, the rated speed is the higher of 2400 and 2666, and the
             // check passes on it alone.
             t["Win32_PhysicalMemory"] = {stick("8589934592", 2400, 0, 26, "A1"), stick("8589934592", 2666, 0, 26, "B1")};
         },
         {{"/ram/ratedMHz", 2666},
          {"/ram/configMHz", 0},
          {"/checks", {kDisksOk, checkOf("RAM at rated speed", true, "Running at 2666 MHz"), kActivated}}}},
        {"memory types 26 then 0",
         [](Tables& t) {
             // Paired with the next case: in either row order the RAM type is DDR4, so an unknown
             // type 0 never replaces a known one.
             t["Win32_PhysicalMemory"] = {stick("1", 0, 0, 26, "A1"), stick("1", 0, 0, 0, "B1")};
         },
         {{"/ram/type", "DDR4"}, {"/ram/sticks/0/type", "DDR4"}, {"/ram/sticks/1/type", ""}}},
        {"memory types 0 then 26",
         [](Tables& t) {
             t["Win32_PhysicalMemory"] = {stick("1", 0, 0, 0, "A1"), stick("1", 0, 0, 26, "B1")};
         },
         {{"/ram/type", "DDR4"}, {"/ram/sticks/0/type", ""}, {"/ram/sticks/1/type", "DDR4"}}},
        {"a disk in trouble",
         [](Tables& t) {
             // Keeps the first drive's OK status and adds a copy with "Pred Fail". A single
             // failing drive turns the disk check false.
             Fields bad = t["Win32_DiskDrive"][0];
             bad["Status"] = S("Pred Fail");
             t["Win32_DiskDrive"].push_back(bad);
             // A drive without a model is dropped, so "/disks/2" must not exist.
             t["Win32_DiskDrive"].push_back({{"Model", S("")}, {"Status", S("Error")}});  // no model: left out
         },
         {{"/disks/0/healthy", true},
          {"/disks/1/status", "Pred Fail"},
          {"/disks/1/healthy", false},
          {"/checks/0", checkOf("Disk health (SMART)", false, "A drive reports a problem - back up your data")}},
         {"/disks/2"}},
        {"a drive listed without a status: its health is not claimed",
         [](Tables& t) { t["Win32_DiskDrive"][0].erase("Status"); },
         {{"/disks/0/status", "OK"},
          {"/checks/0", kDisksUnknown}}},
        {"decimal disk gigabytes and binary stick gigabytes",
         [](Tables& t) {
             // Disks divide by 10^9: 512000000001 becomes 512. Sticks divide by 2^30: 17179869184
             // becomes 16, and one byte less becomes 15. The total is 31, and type 34 reads as
             // DDR5.
             t["Win32_DiskDrive"][0]["Size"] = S("512000000001");
             t["Win32_PhysicalMemory"] = {stick("17179869184", 3200, 3200, 34, "A1"),
                                          stick("17179869183", 3200, 3200, 34, "B1")};
         },
         {{"/disks/0/sizeGB", 512},
          {"/ram/sticks/0/sizeGB", 16},
          {"/ram/sticks/1/sizeGB", 15},
          {"/ram/totalGB", 31},
          {"/ram/type", "DDR5"}}},
        {"release dates: the yyyymmdd of a WMI date, a short one as given",
         [](Tables& t) { t["Win32_BIOS"][0]["ReleaseDate"] = S("2019"); }, {{"/bios/date", "2019"}}},
        {"blanks, tabs, quotes, backslashes and control bytes in names",
         [](Tables& t) {
             // Blanks and tabs at the ends are trimmed, and the inner tab shows up as a single
             // space.
             t["Win32_Processor"][0]["Name"] = S(" Example\tProcessor \t");
             // Quotes, the backslash and the UTF-8 é survive into the parsed report. The four
             // control bytes leave two spaces between the backslash and é, and the JSON text must
             // still parse.
             t["Win32_BaseBoard"][0]["Product"] = S("Say \"hi\"\\\r\n\x01\x1f\xc3\xa9!");
         },
         {{"/cpu/name", "Example Processor"}, {"/board/model", "Say \"hi\"\\  \xc3\xa9!"}}},
        {"not activated, then a row without a status that does not overwrite",
         [](Tables& t) { t["SoftwareLicensingProduct"] = {{{"LicenseStatus", I4(5)}}, {}}; },
         {{"/os/activated", false}, {"/checks/2", checkOf("Windows genuine", false, "Not activated")}}},
        // What Wine 8 hands over: no caches, no rated speed, type or maker of
        // the sticks, no disk status, and no licensing rows at all.
        {"the Wine shapes",
         [](Tables& t) {
             // Without cache sizes, l2KB and l3KB fall back to 0.
             t["Win32_Processor"][0].erase("L2CacheSize");
             t["Win32_Processor"][0].erase("L3CacheSize");
             t["Win32_VideoController"] = {
                 {{"Name", S("VideoController1")}, {"AdapterRAM", I4(536870912)}, {"DriverVersion", S("1.0")}}};
             // MemoryDevices arrives as a uint16 zero, so slotsTotal is 0.
             t["Win32_PhysicalMemoryArray"] = {{{"MemoryDevices", std::uint16_t(0)}}};
             // A stick with only capacity, configured speed, part and slot. Speed, type and maker
             // come out as 0 or empty, and with a rated speed of 0 there is no RAM check.
             t["Win32_PhysicalMemory"] = {{{"Capacity", S("17179869184")},
                                           {"ConfiguredClockSpeed", I4(1600)},
                                           {"PartNumber", S("BLK0")},
                                           {"DeviceLocator", S("DIMM 0")}}};
             // A drive without Status or InterfaceType still reads as "OK" and healthy, yet the
             // disk check is reported unknown, not passed.
             t["Win32_DiskDrive"] = {{{"Model", S("Wine Disk Drive")}, {"Size", S("82000000000")}}};
             // Zero licensing rows leave "activated" null and remove the genuine check, so only
             // the disk check is left.
             t["SoftwareLicensingProduct"].clear();
         },
         {{"/cpu/l2KB", 0},
          {"/cpu/l3KB", 0},
          {"/gpus", {{{"name", "VideoController1"}, {"vramMB", 512}, {"driver", "1.0"}}}},
          {"/ram/slotsTotal", 0},
          {"/ram/sticks/0",
           {{"sizeGB", 16},
            {"speedMHz", 0},
            {"configMHz", 1600},
            {"type", ""},
            {"mfr", ""},
            {"part", "BLK0"},
            {"slot", "DIMM 0"}}},
          {"/ram/ratedMHz", 0},
          {"/ram/configMHz", 1600},
          {"/disks/0/status", "OK"},
          {"/disks/0/healthy", true},
          {"/disks/0/sizeGB", 82},
          {"/os/activated", nullptr},
          // Wine's drives carry no status: nothing is claimed of their health.
          {"/checks", json::array({kDisksUnknown})}}},
    };
    return all;
}

TEST(PcReport, EdgeCasesOnRecordedRows) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Tables tables = windowsMachine();
        c.change(tables);
        // Each case is built from its own fresh copy, so no change leaks into the next case.
        const std::string text = buildPcReport(test::recordedWmi(tables));
        // Parsing without exceptions returns a discarded value for invalid text, which the next
        // line turns into a failure that prints the text.
        const json report = json::parse(text, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << text;
        for (const auto& [pointer, value] : c.expect) {
            const json::json_pointer at(pointer);
            // An ASSERT failure returns from the whole test, so any later cases do not run.
            ASSERT_TRUE(report.contains(at)) << pointer << " in " << text;
            EXPECT_EQ(report.at(at), value) << pointer;
        }
        for (const char* pointer : c.absent) EXPECT_FALSE(report.contains(json::json_pointer(pointer))) << pointer;
    }
}

// Each VARIANT type WMI uses, through every reader (the security status
// reads Defender's rows through the same ones).
TEST(PcReport, PropertyReadersByValueType) {
    // One property for each value type WMI hands over, plus text shapes for the parsing edges:
    // padding, overflow past 64 bits, a negative value, a sign, non-digits and an empty string.
    const Fields fields = {
        {"i2", std::int16_t(-5)},    {"i4", I4(-7)},          {"ui1", std::uint8_t(200)},
        {"ui2", std::uint16_t(65535)}, {"ui4", std::uint32_t(4294967295u)}, {"text", S("  19045 x ")},
        {"big", S("18446744073709551615")}, {"huge", S("99999999999999999999")}, {"empty", S("")},
        {"low", S("-99999999999")}, {"signed", S("\t+42")}, {"word", S("abc")}, {"id", S("2147735505")},
        {"real", 2.5},              {"yes", true},           {"no", false},
        {"list", WmiTextList{S("a"), std::nullopt}},
    };
    const WmiRow row = test::wmiRow(fields);
    constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
    struct Expect {
        const char* property;
        // 42 is the default passed to wmiInt and wmiAsInt64; the table shows it is returned for
        // reals, booleans, lists and missing properties, while an empty or non-numeric string
        // gives 0 instead.
        std::int32_t asInt;    // default 42
        std::int64_t asInt64;  // default 42
        std::uint64_t asU64;
        const char* asText;
    };
    // Worked readings from the table: ui4 4294967295 becomes -1 as int32. Text saturates, so "big"
    // and "huge" clamp to kMax32 and kMax64 and "low" clamps to the int32 minimum, while its u64
    // is 0. The i4 value -7 reads as u64 2^64-7, but the i2 value -5 reads as 0.
    const Expect table[] = {
        {"i2", -5, -5, 0, ""},
        {"i4", -7, -7, 18446744073709551609ull, ""},
        {"ui1", 200, 200, 0, ""},
        {"ui2", 65535, 65535, 0, ""},
        {"ui4", -1, 4294967295ll, 4294967295ull, ""},
        {"text", 19045, 19045, 19045, "19045 x"},
        {"big", kMax32, kMax64, 18446744073709551615ull, "18446744073709551615"},
        {"huge", kMax32, kMax64, 18446744073709551615ull, "99999999999999999999"},
        {"empty", 0, 0, 0, ""},
        {"low", -kMax32 - 1, -99999999999ll, 0, "-99999999999"},
        {"signed", 42, 42, 42, "+42"},
        {"word", 0, 0, 0, "abc"},
        {"id", kMax32, 2147735505ll, 2147735505ull, "2147735505"},
        {"real", 42, 42, 0, ""},
        {"yes", 42, 42, 0, ""},
        {"no", 42, 42, 0, ""},
        {"list", 42, 42, 0, ""},
        {"missing", 42, 42, 0, ""},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.property);
        // The leading digits of "  19045 x " give 19045, while wmiString of the same property only
        // trims, giving "19045 x".
        EXPECT_EQ(wmiInt(row, e.property, 42), e.asInt);
        EXPECT_EQ(wmiAsInt64(row(e.property), 42), e.asInt64);
        EXPECT_EQ(wmiU64(row, e.property), e.asU64);
        EXPECT_EQ(wmiString(row, e.property), e.asText);
    }
    EXPECT_TRUE(wmiIsTrue(row("yes")));
    // Only a boolean true counts: a false bool, a number, text and a missing property are all not
    // true.
    for (const char* other : {"no", "i4", "text", "missing"}) EXPECT_FALSE(wmiIsTrue(row(other))) << other;
    // A boolean is not accepted as an integer.
    EXPECT_FALSE(wmiInteger(row("yes")));
    // A row with no properties reads as empty text.
    EXPECT_EQ(wmiString(WmiRow{}, "i2"), "");
}

}  // namespace
}  // namespace tamsel
