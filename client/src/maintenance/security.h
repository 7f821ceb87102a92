#pragma once
// The security status: Defender's state over WMI, its threat detections, the
// firewall profiles, a pending restart, risky downloads and suspicious Run
// entries, as one compact JSON text; the assistant's summary of that text.
//
// The readers work on recorded WMI objects and injected sources, so the same
// rules run on Windows and in the host tests. securityStatus and
// securityScanToolResult may be called from any thread: a scan keeps its state
// in the call. Names and paths are shown on one line (base/text.h oneLine).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "maintenance/walk.h"
#include "sysinfo/wmi.h"

namespace tamsel {

// Runs a WQL query in the Defender namespace, handing over each row; false
// when no enumerator was obtained.
using DefenderQuery = WmiQueryRunner;


// Text for the inside of a JSON string written by hand: a backslash before
// each double quote and backslash; tab, line feed and carriage return become
// one blank (the text stays on one line); every other control byte is
// written as \u00XX.
std::string securityJsonEscape(std::string_view text);

// Number of elements of the array under key; 0 when there is none.
std::size_t jsonArrayCount(const nlohmann::json& value, const char* key);

// Where the status comes from.
struct SecuritySources {
    DefenderQuery defender;
    std::function<bool(const std::wstring& profile)> firewallOn;  // "DomainProfile", ...
    std::function<bool()> rebootPending;
    std::function<std::string()> riskyFiles;      // riskyFilesJson's array text
    std::function<std::string()> startupEntries;  // scanStartupEntries's array text
};

std::string securityStatusJson(const SecuritySources& sources);
// securityStatusJson, or the error text when building it failed; never throws.
std::string securityStatus(const SecuritySources& sources);
constexpr std::string_view kSecurityScanError = R"({"error":"scan_unavailable","code":-2})";

// The assistant's reading of a status text: the four fields of its tool
// result, filled for every text securityStatus returns.
struct SecurityToolReply {
    bool ok = false;
    std::string detail;
    std::string say;
    bool screenChanged = false;
};
SecurityToolReply securityScanToolResult(std::string_view statusText);

// --- Risky files -----------------------------------------------------------

// From the last dot on, lower-cased; "" without a dot.
std::wstring lowerExtension(std::wstring_view name);
bool isRiskyExtension(std::wstring_view lowerExt);
// A program behind a document name: invoice.pdf.exe.
bool isDoubleExtension(std::wstring_view name);

struct RiskyFileChecks {
    ListFolder list;
    std::function<bool(const std::wstring& path)> hasZoneStream;
    std::function<bool(const std::wstring& path)> signatureValid;
    std::wstring ownPathLower;  // the program's own executable, never listed
};

constexpr int kRiskyFileBudget = 200;

// Appends the records of folder and its subfolders down to depth levels;
// each signature check takes one from budget.
void scanRiskyFiles(const std::wstring& folder, int depth, int& budget, nlohmann::ordered_json& output,
                    const RiskyFileChecks& checks);
// Downloads two levels deep, then the desktop one level deep, sharing one
// budget; an empty folder path is skipped.
std::string riskyFilesJson(const std::wstring& downloads, const std::wstring& desktop, const RiskyFileChecks& checks);

// --- Startup entries -------------------------------------------------------

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;

struct RunKeyValue {
    std::wstring name;
    std::uint32_t type = 0;
    std::wstring data;  // as read, up to the returned length
};
// The values of one scope's Run key ("hkcu", "hklm"); none when the key
// cannot be opened.
using ReadRunKey = std::function<std::optional<std::vector<RunKeyValue>>(std::string_view scope)>;

bool isSuspiciousStartupCommand(std::wstring_view command);

// The program a Run command starts: the quoted part, else up to and with the
// first ".exe", else up to the first blank.
std::wstring startupProgramPath(std::wstring_view command);
// The program carries the file name of a Windows program (svchost.exe, or
// svchost32.exe: digits added), yet lies outside the Windows folder.
bool isSystemNameOutsideWindows(std::wstring_view programPath);

// Why a startup entry or a risky file is listed, and how sure that makes it:
// "reason" is one of system_name, temp_folder, unsigned_appdata (startup),
// double_extension, unsigned_download (files); "certainty" high, medium or
// low.
struct FindingReason {
    const char* reason;
    const char* certainty;
};

// Each record of the list carries "reason" and "certainty". A program
// signed by its maker that is listed only for starting from the roaming
// folder is no finding (most per-user programs live there); without a
// signature check every program counts as unsigned.
std::string scanStartupEntries(const ReadRunKey& read,
                               const std::function<bool(const std::wstring& program)>& signatureValid = {});

// --- This machine (security_win.cpp; on the host build the page command
// answers "" and the status is the error text) ----------------------------

std::string securityStatus();
std::string securityScan();  // the page command "securityScan"

}  // namespace tamsel
