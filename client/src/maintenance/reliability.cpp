/*
 * Turns WMI reliability data into a JSON report. Each Win32_ReliabilityRecords row becomes an
 * event classed by keywords in its lowercased source and message; info events are dropped, and a
 * heap keeps at most kMaxReliabilityProblems of the newest. Each stability-metric row with a
 * usable index becomes a timestamped sample. Timestamps are DMTF datetimes turned into Unix
 * seconds. reliabilityReportText sorts both lists newest first, trims them, takes the newest
 * sample as the score and writes the JSON.
 */
#include "maintenance/reliability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/text.h"

namespace tamsel {
namespace {

// Plain substring matches, so callers pass lowercased text, and "disk" also matches inside a
// longer word.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Digits [from, from + count) as a number; -1 when any is not a digit.
int digitsAt(std::string_view text, std::size_t from, std::size_t count) {
    // No bounds check: callers make sure from + count fits in text. An empty range gives 0.
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1-12).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Shifts the year to begin in March, so the leap day falls at its end: January and February
    // count as months of the year before.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days, so negative years round down too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year: March 1 gives (153*0+2)/5 = 0, January 1 gives (153*10+2)/5 =
    // 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080; 4*146097 + 135080 = 719468, so
    // the result is 0.
    return era * 146097 + doe - 719468;
}

// Minutes east of UTC from the "+UUU" / "-UUU" after the fraction; 0 when
// there is none.
std::int64_t offsetMinutes(std::string_view text) {
    // The DMTF layout puts the sign at index 21, after "yyyymmddHHMMSS.ffffff", so text shorter
    // than 25 characters has no offset.
    if (text.size() < 25) return 0;
    char sign = text[21];
    int minutes = digitsAt(text, 22, 3);
    if ((sign != '+' && sign != '-') || minutes < 0) return 0;
    // A suffix of "-300" gives -300, "+060" gives 60.
    return sign == '-' ? -minutes : minutes;
}

// snprintf returns the length it would have written, so longer output is cut to 63 characters; a
// failed format (n<0) appends nothing.
void appendNumber(std::string& out, const char* format, auto value) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof(buffer), format, value);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof(buffer) - 1)));
}

// A greater-than order: as a sort comparator it puts the newest first; with the heap functions it
// keeps the oldest at the front.
bool newerFirst(const ReliabilityEvent& a, const ReliabilityEvent& b) { return a.time > b.time; }

}  // namespace

// Only space, tab, CR and LF count as blanks; empty or all-blank text gives "".
std::string guardianTrim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// A non-string value gives "" rather than a converted one.
std::string wmiGetString(const WmiRow& row, std::string_view property) {
    WmiValue v = row(property);
    const auto* text = std::get_if<std::string>(&v);
    return text ? guardianTrim(*text) : std::string();
}

// Checks run in order and the first match wins, so a disk source whose message says "hardware
// error" is classed hardware, not disk.
void classifyReliabilityEvent(std::string_view source, std::uint32_t eventId, std::string_view message,
                              std::string& category, std::string& severity) {
    const std::string src = lowerAscii(source);
    const std::string msg = lowerAscii(message);
    // It only chooses between warning and info in the branches that use it.
    const bool failure = containsAny(msg, {"fail", "error", "could not", "cannot", "unexpected", "stopped working",
                                           "stopped responding", "crash", "not respond"});
    auto set = [&](const char* c, const char* s) {
        category = c;
        severity = s;
    };
    if (contains(src, "whea") || contains(src, "machine check") || contains(msg, "hardware error"))
        return set("hardware", "critical");
    if (contains(src, "bugcheck") || contains(src, "save dump") || contains(msg, "bluescreen") ||
        contains(msg, "bug check"))
        return set("bsod", "critical");
    // Event ID 41 counts as power whatever the source.
    if (contains(src, "kernel-power") || eventId == 41) return set("power", "critical");
    if (containsAny(src, {"disk", "ntfs", "volmgr", "volsnap"})) return set("disk", "critical");
    if (containsAny(src, {"application error", "application hang", ".net runtime"}) || contains(msg, "faulting"))
        return set("app_crash", "warning");
    // Event 20 from an update source is a warning even without failure words.
    if (containsAny(src, {"windows update", "wuau", "windowsupdate"}))
        return set("update", eventId == 20 || failure ? "warning" : "info");
    if (contains(src, "service control manager"))
        return set("service", failure || contains(msg, "terminated unexpectedly") ? "warning" : "info");
    // Only 6006 and 6008 from an eventlog source count as shutdowns; other eventlog events fall
    // through to "other".
    if (contains(src, "eventlog") && (eventId == 6006 || eventId == 6008)) return set("shutdown", "warning");
    set("other", failure ? "warning" : "info");
}

std::int64_t parseWmiDateTime(std::string_view text) {
    // Too short, or a year, month or day that is not digits (or a day of 0), gives 0, the same
    // value as 1970-01-01 UTC.
    if (text.size() < 14) return 0;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 4, 2), day = digitsAt(text, 6, 2);
    if (year < 0 || month < 0 || day <= 0) return 0;
    const int hour = digitsAt(text, 8, 2), minute = digitsAt(text, 10, 2), second = digitsAt(text, 12, 2);
    // A month past December (or 0) rolls into the neighbouring year, a day
    // past the month's end into the next month, as a calendar conversion
    // normalises them.
    std::int64_t y = year + (month - 1 >= 0 ? (month - 1) / 12 : -1);
    // Month 13 gives year+1 and m 1; month 0 gives year-1 and m 12, since -1 % 12 is -1 in C++ and
    // adding 12 lifts it to 11.
    std::int64_t m = ((month - 1) % 12 + 12) % 12 + 1;
    // The day is an offset from the 1st, so January 32 lands on February 1.
    std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    std::int64_t local = days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    // The clock time is local to the stated offset, so subtracting the offset gives UTC: 12:00 at
    // "+060" becomes 11:00.
    return local - offsetMinutes(text) * 60;
}

void readReliabilityRecords(ProblemList& list, const WmiRow& row) {
    ReliabilityEvent e;
    e.product = wmiGetString(row, "ProductName");
    e.source = wmiGetString(row, "SourceName");
    e.message = wmiGetString(row, "Message");
    WmiValue id = row("EventIdentifier");
    // EventIdentifier may arrive as a number or as text; any other type leaves eventId at its
    // default.
    if (const auto n = wmiInteger(id)) {
        e.eventId = static_cast<std::uint32_t>(*n);
    } else if (const auto* s = std::get_if<std::string>(&id)) {
        e.eventId = static_cast<std::uint32_t>(parseLeadingInt(*s));
    }
    e.time = parseWmiDateTime(wmiGetString(row, "TimeGenerated"));
    classifyReliabilityEvent(e.source, e.eventId, e.message, e.category, e.severity);
    // Informational events are never kept.
    if (e.severity == "info") return;

    // A min-heap on time once full: a newer problem pushes out the oldest kept.
    auto& v = list.events;
    // Until the list is full, events are appended unordered; the heap is built once, when the
    // count reaches the limit.
    if (v.size() < kMaxReliabilityProblems) {
        v.push_back(std::move(e));
        if (v.size() == kMaxReliabilityProblems) std::make_heap(v.begin(), v.end(), newerFirst);
        return;
    }
    // The front is the oldest kept event; anything not newer than it is dropped, so on a tie the
    // earlier arrival stays.
    if (e.time <= v.front().time) return;
    // pop_heap moves the oldest to the back, the new event overwrites it there, and push_heap
    // restores the heap.
    std::pop_heap(v.begin(), v.end(), newerFirst);
    v.back() = std::move(e);
    std::push_heap(v.begin(), v.end(), newerFirst);
}

void readStabilityMetrics(std::vector<StabilitySample>& samples, const WmiRow& row) {
    // -1 marks no usable value, so unparsed text and negative indexes are both skipped below.
    double value = -1;
    WmiValue v = row("SystemStabilityIndex");
    if (const auto* d = std::get_if<double>(&v)) {
        value = *d;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        char* end = nullptr;
        double parsed = std::strtod(s->c_str(), &end);
        // Only the leading number is read: "87.5abc" gives 87.5, while text with no leading number
        // leaves -1.
        if (end != s->c_str()) value = parsed;
    }
    // An infinite value would print as text that is not JSON.
    if (!std::isfinite(value) || value < 0) return;
    samples.push_back({parseWmiDateTime(wmiGetString(row, "TimeGenerated")), value});
}

std::string reliabilityReportText(std::vector<ReliabilityEvent> events, std::vector<StabilitySample> samples) {
    // stable_sort keeps events with equal times in their input order.
    std::stable_sort(events.begin(), events.end(), newerFirst);
    if (events.size() > kReportEvents) events.resize(kReportEvents);
    std::stable_sort(samples.begin(), samples.end(),
                     [](const StabilitySample& a, const StabilitySample& b) { return a.time > b.time; });
    // The score is the newest sample, taken before trimming; -1 when there is none.
    const double score = samples.empty() ? -1.0 : samples.front().value;
    if (samples.size() > kReportSamples) samples.resize(kReportSamples);

    std::string out = "{\"score\":";
    appendNumber(out, "%.1f", score);
    out += ",\"history\":[";
    // History is written oldest first by walking the newest-first list backwards.
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        if (it != samples.rbegin()) out += ',';
        out += "{\"t\":";
        appendNumber(out, "%lld", static_cast<long long>(it->time));
        out += ",\"v\":";
        appendNumber(out, "%.2f", it->value);
        out += '}';
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ReliabilityEvent& e = events[i];
        if (i) out += ',';
        out += dumpOrdered({{"product", plainText(e.product, true)},
                            {"source", plainText(e.source, true)},
                            {"eventId", e.eventId},
                            {"time", e.time},
                            {"category", e.category},
                            {"severity", e.severity},
                            {"message", plainText(e.message, true)}});
    }
    out += "]}";
    return out;
}

// A null query yields a report with score -1 and empty history and events.
std::string reliabilityReport(const WmiQueryRunner& query) {
    ProblemList problems;
    std::vector<StabilitySample> samples;
    if (query) {
        // Each callback runs during its query; records are read before metrics.
        query("SELECT * FROM Win32_ReliabilityRecords", [&](const WmiRow& row) { readReliabilityRecords(problems, row); });
        query("SELECT * FROM Win32_ReliabilityStabilityMetrics",
              [&](const WmiRow& row) { readStabilityMetrics(samples, row); });
    }
    return reliabilityReportText(std::move(problems.events), std::move(samples));
}

}  // namespace tamsel
