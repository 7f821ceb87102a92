/*
 * Tests the reliability report code: how an event is classified, how WMI datetime text becomes
 * Unix seconds, how rows of the two reliability WMI classes fill a capped problem list and a
 * stability sample list, and how both become the JSON report text. Rows are built from field maps
 * through the shared test helper, and cimTime makes their times so each expected second is exact.
 * The last test drives reliabilityReport through a fake query runner that records the WQL it is
 * asked and answers with one row per query.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "maintenance/reliability.h"
#include "support/wmi_rows.h"

namespace tamsel {
namespace {

using Props = test::WmiFields;

WmiRow rowOf(const Props& props) { return test::wmiRow(props); }

// A CIM datetime in UTC for the given Unix time.
std::string cimTime(std::int64_t t) {
    // Splits the time into whole days since the epoch and seconds into that day. For kJan1 + 60
    // that is day 19723 and 60 seconds, which gives "20240101000100.000000+000".
    std::int64_t days = t / 86400, secs = t % 86400;
    // 2024-01-01 is day 19723.
    std::int64_t dayOfJan = days - 19723 + 1;
    char buffer[64];
    // Year and month are fixed text, so only times within January 2024 give a real date; every
    // time these tests pass stays inside it.
    std::snprintf(buffer, sizeof(buffer), "202401%02lld%02lld%02lld%02lld.000000+000", static_cast<long long>(dayOfJan),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return buffer;
}

// Source "Application Error" with id 1000 classifies as app_crash with warning severity, so
// readReliabilityRecords keeps such a row.
Props problemRow(std::int64_t time, std::string message = "Faulting application app.exe") {
    return {{"ProductName", std::string("app.exe")},
            {"SourceName", std::string("Application Error")},
            {"Message", std::move(message)},
            {"EventIdentifier", std::int32_t{1000}},
            {"TimeGenerated", cimTime(time)}};
}

constexpr std::int64_t kJan1 = 1704067200;  // 2024-01-01 00:00:00 UTC

// Each row is one input and its expected outcome. The groups follow the order in which the rules
// are tried, so a row that fits two groups shows which rule wins, as id 41 from a disk source
// lands in power.
TEST(Reliability, ClassificationRulesInTheirOrder) {
    struct Case {
        const char* source;
        std::uint32_t id;
        const char* message;
        const char* category;
        const char* severity;
    } cases[] = {
        // Hardware wins over everything, whatever the letter case.
        {"Microsoft-Windows-WHEA-Logger", 18, "Faulting module, a fatal error", "hardware", "critical"},
        {"wHeA", 0, "", "hardware", "critical"},
        {"Machine Check Exception", 0, "", "hardware", "critical"},
        {"Windows", 0, "A HARDWARE ERROR has occurred", "hardware", "critical"},
        // Blue screens before power, disks and the rest.
        {"BugCheck", 1001, "", "bsod", "critical"},
        {"Save Dump", 0, "", "bsod", "critical"},
        {"volsnap", 0, "after a BlueScreen", "bsod", "critical"},
        {"Other", 0, "The computer has rebooted from a bug check.", "bsod", "critical"},
        // Id 41 is power even from a disk source.
        {"Microsoft-Windows-Kernel-Power", 0, "", "power", "critical"},
        {"Disk", 41, "", "power", "critical"},
        {"Disk", 7, "bad block", "disk", "critical"},
        {"Ntfs", 55, "", "disk", "critical"},
        {"volmgr", 46, "", "disk", "critical"},
        {"VolSnap", 36, "", "disk", "critical"},
        // Application crashes need no failure word.
        {"Application Error", 1000, "app.exe", "app_crash", "warning"},
        {"Application Hang", 1002, "", "app_crash", "warning"},
        {".NET Runtime", 1026, "", "app_crash", "warning"},
        {"Some Service", 0, "Faulting process id 12", "app_crash", "warning"},
        // Updates: id 20 or a failure word; a plain success is not a problem.
        {"Microsoft-Windows-WindowsUpdateClient", 19, "Installation Failure: Windows failed to install", "update",
         "warning"},
        {"Microsoft-Windows-WindowsUpdateClient", 20, "Installation Successful", "update", "warning"},
        {"wuauserv", 19, "Installation Successful", "update", "info"},
        {"Windows Update Agent", 19, "Installation successful; error log cleared", "update", "warning"},
        // Services.
        {"Service Control Manager", 7034, "The Print service terminated unexpectedly.", "service", "warning"},
        {"Service Control Manager", 7031, "The service stopped responding", "service", "warning"},
        {"Service Control Manager", 7036, "The service entered the running state.", "service", "info"},
        // The event log: unexpected and clean shutdowns; a start is nothing.
        {"EventLog", 6008, "The previous system shutdown was unexpected.", "shutdown", "warning"},
        {"EventLog", 6006, "The Event log service was stopped.", "shutdown", "warning"},
        {"EventLog", 6005, "The Event log service was started.", "other", "info"},
        {"EventLog", 6005, "The service could not start", "other", "warning"},
        // Everything else by its message.
        {"MsiInstaller", 11707, "Product installed.", "other", "info"},
        {"MsiInstaller", 11708, "Installation operation CANNOT complete.", "other", "warning"},
        {"Tool", 1, "it stopped working", "other", "warning"},
        {"Tool", 1, "app did not respond", "other", "warning"},
    };
    for (const Case& c : cases) {
        std::string category, severity;
        classifyReliabilityEvent(c.source, c.id, c.message, category, severity);
        EXPECT_EQ(category, c.category) << c.source << " / " << c.id << " / " << c.message;
        EXPECT_EQ(severity, c.severity) << c.source << " / " << c.id << " / " << c.message;
    }
}

// The expected seconds fix the parser's rules. The fraction is ignored, and the offset is minutes
// east of UTC and subtracted, so +060 takes 3600 off. A missing or unreadable offset counts as
// UTC. Short text, day 0 or a bad digit in year, month or day gives 0. Other out-of-range dates
// roll over, and a bad hour digit reads as -1, so 10:30 becomes 23:30 of the 14th.
TEST(Reliability, WmiDateTimes) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"20240115103000.000000+000", 1705314600},
        {"20240115103000.123456+000", 1705314600},
        {"20240115103000.000000+060", 1705314600 - 3600},   // an hour east of UTC
        {"20240115103000.000000-300", 1705314600 + 18000},  // five hours west
        {"20240115103000", 1705314600},                      // no offset: UTC
        {"20240115103000.000000+***", 1705314600},
        {"2024011510300", 0},                                // 13 characters
        {"", 0},
        {"202401151x3000.000000+000", 1705275000},           // hour -1: 23:30 the day before
        {"20240100103000.000000+000", 0},                    // day 0
        {"20240230103000.000000+000", 1709289000},           // 30 February 2024 is 1 March
        {"20241315103000.000000+000", 1736937000},           // month 13 is January next year
        {"20240015103000.000000+000", 1702636200},           // month 0 is December before
        {"2024a115103000.000000+000", 0},
        {"2o240115103000.000000+000", 0},
        {"202401a5103000.000000+000", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseWmiDateTime(c.text), c.seconds) << c.text;
}

// Only the ends are stripped of spaces, tabs, CRs and LFs; inner spaces stay, and an all-blank
// text becomes empty.
TEST(Reliability, TextRules) {
    EXPECT_EQ(guardianTrim(" \t\r\n text in \r\n"), "text in");
    EXPECT_EQ(guardianTrim(" \t "), "");
}

// One crash row is read four times into one list, changed each time. The expectations show that a
// padded product is trimmed and digit text is read as an id. A double id gives 0, a non-text
// product gives "" and unreadable time gives 0. An info-severity event is not added.
TEST(Reliability, RowReadersTakeWhatTheirTypesAllow) {
    ProblemList list;
    Props row = problemRow(kJan1 + 60);
    row["ProductName"] = std::string("  spaced app \r\n");
    readReliabilityRecords(list, rowOf(row));
    row["EventIdentifier"] = std::string("1002");
    readReliabilityRecords(list, rowOf(row));
    row["EventIdentifier"] = 12.0;  // no integer: 0
    row["ProductName"] = std::int32_t{5};  // not a text: ""
    row["TimeGenerated"] = std::string("garbage");
    readReliabilityRecords(list, rowOf(row));
    row["SourceName"] = std::string("MsiInstaller");
    row["Message"] = std::string("Product installed.");
    readReliabilityRecords(list, rowOf(row));  // info: dropped
    ASSERT_EQ(list.events.size(), 3u);
    EXPECT_EQ(list.events[0].product, "spaced app");
    EXPECT_EQ(list.events[0].eventId, 1000u);
    EXPECT_EQ(list.events[0].time, kJan1 + 60);
    EXPECT_EQ(list.events[0].category, "app_crash");
    EXPECT_EQ(list.events[1].eventId, 1002u);
    EXPECT_EQ(list.events[2].eventId, 0u);
    EXPECT_EQ(list.events[2].product, "");
    EXPECT_EQ(list.events[2].time, 0);

    // Of these eight index values, 7.5, the padded text " 3.25" and 0.0 are kept in input order.
    // The unsigned 8, the empty value, -1.0, "n/a" and the out-of-range "1e999" are dropped.
    std::vector<StabilitySample> samples;
    const std::string t = cimTime(kJan1);
    for (WmiValue v : {WmiValue{7.5}, WmiValue{std::string(" 3.25")}, WmiValue{std::uint32_t{8}}, WmiValue{},
                       WmiValue{-1.0}, WmiValue{std::string("n/a")}, WmiValue{std::string("1e999")}, WmiValue{0.0}})
        readStabilityMetrics(samples, rowOf({{"SystemStabilityIndex", v}, {"TimeGenerated", t}}));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].value, 7.5);
    EXPECT_EQ(samples[1].value, 3.25);
    EXPECT_EQ(samples[2].value, 0.0);
    EXPECT_EQ(samples[0].time, kJan1);
}

// Five hundred distinct times one minute apart arrive in an order shuffled by a fixed seed, so
// each run is the same. The kept times must start at row 100 and end at row 499 with none twice,
// so eviction follows time and not arrival order.
TEST(Reliability, KeepsTheNewestProblemsWhateverTheRowOrder) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < 500; ++i) times.push_back(kJan1 + i * 60);
    std::mt19937 random(22);
    std::shuffle(times.begin(), times.end(), random);
    ProblemList list;
    for (std::int64_t t : times) readReliabilityRecords(list, rowOf(problemRow(t)));
    ASSERT_EQ(list.events.size(), kMaxReliabilityProblems);
    std::vector<std::int64_t> kept;
    for (const auto& e : list.events) kept.push_back(e.time);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept.front(), kJan1 + 100 * 60);
    EXPECT_EQ(kept.back(), kJan1 + 499 * 60);
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
}

// With no samples the score is -1.0. Given samples, history comes out oldest first with two
// decimals per value. The score has one decimal and matches the sample at t=200, here both the
// newest and the largest.
TEST(Reliability, ReportTextByteForByte) {
    EXPECT_EQ(reliabilityReportText({}, {}), "{\"score\":-1.0,\"history\":[],\"events\":[]}");

    ReliabilityEvent e;
    e.time = 1705314600;
    // The expected text escapes the quotes, drops the CR, writes the LF as \n and turns the tab
    // into a space.
    e.product = "App \"x\"\r\n\tend";
    e.source = "Application Error";
    e.message = "C:\\a.exe\r\nfaulting";
    e.category = "app_crash";
    e.severity = "warning";
    e.eventId = 1000;
    EXPECT_EQ(reliabilityReportText({e}, {{200, 9.0}, {100, 7.25}}),
              "{\"score\":9.0,\"history\":[{\"t\":100,\"v\":7.25},{\"t\":200,\"v\":9.00}],\"events\":[{\"product\":"
              "\"App \\\"x\\\"\\n end\",\"source\":\"Application Error\",\"eventId\":1000,\"time\":1705314600,"
              "\"category\":\"app_crash\",\"severity\":\"warning\",\"message\":\"C:\\\\a.exe\\nfaulting\"}]}");
}

// There are more events and samples than the report keeps. Multiplying by a number coprime to the
// count visits every slot once: i*37%70 gives 0, 37, 4, 41, …, and i*7%30 gives 0, 7, 14, 21, 28,
// 5, ….
TEST(Reliability, ReportKeepsTheNewestEventsAndSamples) {
    std::vector<ReliabilityEvent> events;
    for (int i = 0; i < 70; ++i) {
        ReliabilityEvent e;
        e.time = kJan1 + (i * 37 % 70) * 10;  // every time once, out of order
        e.category = "other";
        e.severity = "warning";
        events.push_back(e);
    }
    std::vector<StabilitySample> samples;
    for (int i = 0; i < 30; ++i) samples.push_back({kJan1 + (i * 7 % 30) * 86400, 1.0 + (i * 7 % 30) / 10.0});

    nlohmann::json report = nlohmann::json::parse(reliabilityReportText(events, samples));
    // Events come out newest first, so entry i holds slot 69 - i; history comes out oldest first,
    // starting at day 9.
    ASSERT_EQ(report["events"].size(), kReportEvents);
    for (std::size_t i = 0; i < kReportEvents; ++i)
        EXPECT_EQ(report["events"][i]["time"], kJan1 + static_cast<std::int64_t>(69 - i) * 10) << i;
    ASSERT_EQ(report["history"].size(), kReportSamples);
    for (std::size_t i = 0; i < kReportSamples; ++i)
        EXPECT_EQ(report["history"][i]["t"], kJan1 + static_cast<std::int64_t>(9 + i) * 86400) << i;
    // 3.9 is 1.0 + 29/10, the day-29 sample, which is both the newest and the largest.
    EXPECT_DOUBLE_EQ(report["score"].get<double>(), 3.9);
}

TEST(Reliability, ReportReadsBothQueries) {
    std::vector<std::string> asked;
    // Records each WQL text in call order and answers the records query with a crash row and any
    // other query with a 4.0 sample.
    WmiQueryRunner query = [&](std::string_view wql, const std::function<void(const WmiRow&)>& onRow) {
        asked.emplace_back(wql);
        if (wql == "SELECT * FROM Win32_ReliabilityRecords") {
            onRow(rowOf(problemRow(kJan1)));
        } else {
            onRow(rowOf({{"SystemStabilityIndex", 4.0}, {"TimeGenerated", cimTime(kJan1)}}));
        }
        return true;
    };
    nlohmann::json report = nlohmann::json::parse(reliabilityReport(query));
    EXPECT_EQ(asked, (std::vector<std::string>{"SELECT * FROM Win32_ReliabilityRecords",
                                               "SELECT * FROM Win32_ReliabilityStabilityMetrics"}));
    EXPECT_EQ(report["score"], 4.0);
    ASSERT_EQ(report["events"].size(), 1u);
    EXPECT_EQ(report["events"][0]["product"], "app.exe");

    // Neither query runs: the empty report.
    EXPECT_EQ(reliabilityReport([](std::string_view, const std::function<void(const WmiRow&)>&) { return false; }),
              "{\"score\":-1.0,\"history\":[],\"events\":[]}");
}

}  // namespace
}  // namespace tamsel
