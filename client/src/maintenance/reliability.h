#pragma once
// The reliability report ("diagReport"): what Windows recorded about crashes,
// hangs, hardware errors and failed updates, sorted into categories, and how
// stable the machine has been. The rules and the writer are plain logic over
// rows; the WMI queries that produce the rows live in reliability_win.cpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/wmi.h"

namespace tamsel {

// One problem record. Records of severity "info" are never kept.
struct ReliabilityEvent {
    std::int64_t time = 0;  // Unix seconds; 0 when unreadable
    std::string product;
    std::string source;
    std::string message;
    std::string category;
    std::string severity;  // "critical" or "warning"
    std::uint32_t eventId = 0;
};

struct StabilitySample {
    std::int64_t time = 0;
    double value = 0;
};

constexpr std::size_t kMaxReliabilityProblems = 400;  // collected from one query
constexpr std::size_t kReportEvents = 60;
constexpr std::size_t kReportSamples = 21;

// The problems of one query: the newest kMaxReliabilityProblems seen, in no
// particular order (WMI hands the rows out in no time order, so the first
// ones read are not the recent ones).
struct ProblemList {
    std::vector<ReliabilityEvent> events;
};

// The property as trimmed text; "" when it is not a text.
std::string wmiGetString(const WmiRow& row, std::string_view property);

// Appends the row to the list when it is a problem.
void readReliabilityRecords(ProblemList& list, const WmiRow& row);
// Appends the row when its stability value is a finite number of at least 0.
void readStabilityMetrics(std::vector<StabilitySample>& samples, const WmiRow& row);

void classifyReliabilityEvent(std::string_view source, std::uint32_t eventId, std::string_view message,
                              std::string& category, std::string& severity);

// A CIM datetime "yyyymmddHHMMSS.ffffff+UUU" (UUU: minutes east of UTC) as
// Unix seconds. Out-of-range fields roll over into the next ones; 0 when the
// text is shorter than 14 characters, the year, month or day is not all
// digits, or the day is 0. A missing or unreadable offset reads as UTC.
std::int64_t parseWmiDateTime(std::string_view text);

// Without leading and trailing spaces, tabs, CRs and LFs.
std::string guardianTrim(std::string_view text);

// The reply of "diagReport" from what the queries collected:
// {"score":s,"history":[{"t":..,"v":..}],"events":[{...}]}, samples oldest
// first, events newest first.
std::string reliabilityReportText(std::vector<ReliabilityEvent> events, std::vector<StabilitySample> samples);

// Both queries through query, and the report.
std::string reliabilityReport(const WmiQueryRunner& query);

// The page command, over WMI (reliability_win.cpp).
std::string diagReport();

}  // namespace tamsel
