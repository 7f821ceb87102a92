/*
 * Builds the Security page's JSON from injected sources. Defender WMI queries, firewall profiles,
 * a pending reboot and the risky-file and startup lists each come through SecuritySources.
 * securityScanToolResult turns such a status text into one summary sentence. The risky-file scan
 * walks Downloads and the Desktop under one shared budget, looking for downloaded unsigned
 * programs and programs disguised with a document extension. The startup scan flags Run-key
 * commands that borrow system program names or start from temp or roaming folders.
 */
#include "maintenance/security.h"

#include <algorithm>
#include <array>

#include "base/case_fold.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {

std::string securityJsonEscape(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\t' || ch == '\n' || ch == '\r') {
            out += ' ';
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}


namespace {

using Ordered = nlohmann::ordered_json;

// The "Resources" strings of a detection, in the order WMI gives them.
Ordered resourceList(const WmiValue& resources) {
    // Anything other than a text list gives []; null items of a list are skipped.
    Ordered out = Ordered::array();
    if (const auto* items = std::get_if<WmiTextList>(&resources))
        for (const auto& item : *items)
            if (item) out.push_back(oneLine(*item));
    return out;
}

// A source's array text as a member of the status; an empty list when there
// is no source or its text is not JSON.
Ordered listFrom(const std::function<std::string()>& source) {
    // The source is called once; its text is used only when it parses.
    if (!source) return Ordered::array();
    Ordered list = parseOrderedJson(source());
    return list.is_discarded() ? Ordered::array() : list;
}

struct ThreatRecord {
    std::string id;
    std::string name;
    std::uint32_t severity = 0;
};

}  // namespace

// 0 when value is not an object or the key is missing or not an array.
std::size_t jsonArrayCount(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? it->size() : 0;
}

// Each row callback overwrites the same variables, so with several rows the last one wins.
// `available` becomes true only if a computer-status row arrived. Threats are read before
// detections so each detection can look up its name and severity. One with no matching threat is
// reported as "Threat" with severity 0. lastPatchDays is written as null here.
std::string securityStatusJson(const SecuritySources& sources) {
    bool realtime = false, antivirus = false, tamper = false, available = false;
    std::int32_t sigAge = 0, pua = 0, cfa = 0;
    if (sources.defender) {
        sources.defender(
            "SELECT RealTimeProtectionEnabled,AntivirusEnabled,AntivirusSignatureAge,IsTamperProtected FROM "
            "MSFT_MpComputerStatus",
            [&](const WmiRow& o) {
                realtime = wmiIsTrue(o("RealTimeProtectionEnabled"));
                antivirus = wmiIsTrue(o("AntivirusEnabled"));
                tamper = wmiIsTrue(o("IsTamperProtected"));
                sigAge = wmiAsInt32(o("AntivirusSignatureAge"));
                available = true;
            });
        sources.defender("SELECT PUAProtection,EnableControlledFolderAccess FROM MSFT_MpPreference",
                         [&](const WmiRow& o) {
                             pua = wmiAsInt32(o("PUAProtection"));
                             cfa = wmiAsInt32(o("EnableControlledFolderAccess"));
                         });
    }

    Ordered detections = Ordered::array();
    if (sources.defender) {
        std::vector<ThreatRecord> threats;
        sources.defender("SELECT ThreatID,ThreatName,SeverityID FROM MSFT_MpThreat", [&](const WmiRow& o) {
            ThreatRecord t;
            t.id = std::to_string(wmiAsInt64(o("ThreatID")));
            const WmiValue name = o("ThreatName");
            if (const auto* text = std::get_if<std::string>(&name)) t.name = *text;
            t.severity = static_cast<std::uint32_t>(wmiAsInt32(o("SeverityID")));
            threats.push_back(std::move(t));
        });
        sources.defender("SELECT ThreatID,Resources FROM MSFT_MpThreatDetection",
                         [&](const WmiRow& o) {
                             std::string id = std::to_string(wmiAsInt64(o("ThreatID")));
                             auto t = std::find_if(threats.begin(), threats.end(),
                                                   [&](const ThreatRecord& r) { return r.id == id; });
                             std::string name = t != threats.end() ? t->name : "Threat";
                             std::uint32_t severity = t != threats.end() ? t->severity : 0;
                             detections.push_back({{"threat", oneLine(name)},
                                                   {"severity", std::to_string(severity)},
                                                   {"files", resourceList(o("Resources"))}});
                         });
    }

    // A missing firewall source reports every profile as on.
    auto firewall = [&](const wchar_t* profile) { return !sources.firewallOn || sources.firewallOn(profile); };
    bool domain = firewall(L"DomainProfile"), privateOn = firewall(L"StandardProfile"),
         publicOn = firewall(L"PublicProfile");
    bool reboot = sources.rebootPending && sources.rebootPending();

    Ordered defender = {{"realtime", realtime}, {"antivirus", antivirus}, {"sigAgeDays", sigAge},
                        {"tamper", tamper},     {"pua", pua},             {"cfa", cfa}};
    if (!available) defender["unavailable"] = true;
    return dumpOrdered({
        {"defender", std::move(defender)},
        {"firewall", {{"Domain", domain}, {"Private", privateOn}, {"Public", publicOn}}},
        {"updates", {{"lastPatchDays", nullptr}, {"rebootPending", reboot}}},
        {"detections", std::move(detections)},
        {"files", listFrom(sources.riskyFiles)},
        {"startup", listFrom(sources.startupEntries)},
    });
}

// A reply shorter than 10 bytes or lacking a "defender" member, or any exception, is answered with
// kSecurityScanError.
std::string securityStatus(const SecuritySources& sources) {
    try {
        std::string text = securityStatusJson(sources);
        if (text.size() >= 10 && text.find("\"defender\"") != std::string::npos) return text;
    } catch (...) {
        logCaught("security scan", "reading the status threw; answered the scan error");
    }
    return std::string(kSecurityScanError);
}

// Missing members fall back to harmless values: realtime on, firewall on, no reboot and a patch
// age of -1. A null lastPatchDays, as securityStatusJson writes, therefore never triggers the
// patch sentence. Example: realtime off with 2 detections and 1 file reads "Windows Defender
// real-time protection is OFF - turn it on. Found 3 item(s) worth a look: 2 Defender detection(s);
// 1 unsigned/internet file(s); Open Tamsel AI > Security to review and remove them."
SecurityToolReply securityScanToolResult(std::string_view statusText) {
    SecurityToolReply failed{false, "couldn't complete the security scan on this PC", "", false};
    nlohmann::json root = parseJson(statusText);
    if (root.is_discarded() || (root.is_object() && root.contains("error"))) return failed;

    const std::size_t d = jsonArrayCount(root, "detections"), f = jsonArrayCount(root, "files"),
                      s = jsonArrayCount(root, "startup");
    bool realtime = true, firewallOff = false, rebootPending = false;
    std::int32_t lastPatchDays = -1;
    if (root.is_object()) {
        auto defender = root.find("defender");
        if (defender != root.end() && defender->is_object()) realtime = jsonBool(*defender, "realtime", true);
        auto firewall = root.find("firewall");
        if (firewall != root.end() && firewall->is_object())
            for (const auto& member : *firewall)
                if (member.is_boolean() && !member.get<bool>()) firewallOff = true;
        auto updates = root.find("updates");
        if (updates != root.end() && updates->is_object()) {
            auto days = updates->find("lastPatchDays");
            if (days != updates->end() && days->is_number())
                lastPatchDays = static_cast<std::int32_t>(std::clamp(days->get<double>(), -2147483648.0, 2147483647.0));
            auto reboot = updates->find("rebootPending");
            if (reboot != updates->end() && reboot->is_boolean()) rebootPending = reboot->get<bool>();
        }
    }

    std::string sentence;
    if (!realtime) sentence += "Windows Defender real-time protection is OFF - turn it on. ";
    if (firewallOff) sentence += "Windows Firewall is off for a network profile. ";
    // A pending reboot replaces the patch-age sentence; the age is only mentioned from 46 days up.
    if (rebootPending)
        sentence += "Windows has installed updates waiting for a restart. ";
    else if (lastPatchDays >= 46)
        sentence += "Windows has not been patched in " + std::to_string(lastPatchDays) + " days - check for updates. ";
    const std::size_t total = d + f + s;
    if (total > 0) {
        sentence += "Found " + std::to_string(total) + " item(s) worth a look: ";
        if (d > 0) sentence += std::to_string(d) + " Defender detection(s); ";
        if (f > 0) sentence += std::to_string(f) + " unsigned/internet file(s); ";
        if (s > 0) sentence += std::to_string(s) + " suspicious startup item(s). ";
        sentence += "Open Tamsel AI > Security to review and remove them.";
    } else {
        if (!sentence.empty()) sentence += "Otherwise ";
        sentence += "no threats or risky files found - the PC looks clean.";
    }
    return {true, sentence, sentence, false};
}

// --- Risky files -----------------------------------------------------------

namespace {

constexpr std::array<std::wstring_view, 10> kRiskyExtensions = {L".exe", L".msi", L".scr", L".bat", L".cmd",
                                                                L".js",  L".vbs", L".ps1", L".jar", L".com"};
constexpr std::array<std::wstring_view, 9> kDocumentExtensions = {L".pdf", L".doc", L".docx", L".jpg", L".jpeg",
                                                                  L".png", L".txt", L".xls",  L".xlsx"};

bool oneOf(std::wstring_view ext, const auto& table) {
    return std::find(table.begin(), table.end(), ext) != table.end();
}

}  // namespace

// Taken from the last dot, the dot included: "archive.tar.GZ" gives ".gz"; a name without a dot
// gives "".
std::wstring lowerExtension(std::wstring_view name) {
    std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos) return {};
    return lowerName(name.substr(dot));
}

bool isRiskyExtension(std::wstring_view lowerExt) { return oneOf(lowerExt, kRiskyExtensions); }

// "invoice.pdf.exe" has the risky ".exe" and its stem "invoice.pdf" ends in the document ".pdf",
// so it is true. "setup.exe" has the stem "setup" with no extension, so it is false.
bool isDoubleExtension(std::wstring_view name) {
    std::wstring lower = lowerName(name);
    std::wstring ext = lowerExtension(lower);
    if (!isRiskyExtension(ext)) return false;
    std::wstring_view stem = std::wstring_view(lower).substr(0, lower.size() - ext.size());
    return oneOf(lowerExtension(stem), kDocumentExtensions);
}

// Recurses into subfolders with depth minus one until depth drops below 0. budget is shared across
// the whole walk and is spent on every file that passes the filters, reported or not. Returning
// false from the callback ends the listing, and the false propagates up through the parent
// folders.
void scanRiskyFiles(const std::wstring& folder, int depth, int& budget, nlohmann::ordered_json& output,
                    const RiskyFileChecks& checks) {
    if (depth < 0 || budget < 1 || !checks.list) return;
    checks.list(folder, L"*", [&](const DirEntry& e) {
        if (budget <= 0) return false;
        if (e.isDotOrDotDot()) return true;
        const std::wstring full = joinPath(folder, e.name);
        if (e.isDir()) {
            scanRiskyFiles(full, depth - 1, budget, output, checks);
            return budget > 0;
        }
        const bool doubleExt = isDoubleExtension(e.name);
        if (!isRiskyExtension(lowerExtension(e.name)) && !doubleExt) return true;
        // The program's own file is never reported.
        if (!checks.ownPathLower.empty() && lowerName(full) == checks.ownPathLower) return true;
        const bool fromWeb = checks.hasZoneStream && checks.hasZoneStream(full);
        // A risky extension alone is not enough: the file must also carry a zone stream or a
        // disguised name. Such files do not spend budget.
        if (!fromWeb && !doubleExt) return true;
        --budget;
        const bool isSigned = checks.signatureValid && checks.signatureValid(full);
        // A signed download has spent budget but is not listed.
        if (doubleExt || (fromWeb && !isSigned)) {
            // A document name in front of a program's is a disguise whatever
            // signs it; an unsigned download may just be a small tool.
            const FindingReason why = doubleExt ? FindingReason{"double_extension", "high"}
                                                : FindingReason{"unsigned_download", "medium"};
            output.push_back({{"name", oneLine(wideTextToUtf8(e.name))},
                              {"path", oneLine(wideTextToUtf8(full))},
                              {"signed", isSigned},
                              {"fromWeb", fromWeb},
                              {"doubleExt", doubleExt},
                              {"sizeKB", e.size / 1024},
                              {"reason", why.reason},
                              {"certainty", why.certainty}});
        }
        return budget > 0;
    });
}

// Downloads is searched two levels deep and the Desktop one level deep. Downloads goes first, so
// it can use up the shared budget before the Desktop is reached.
std::string riskyFilesJson(const std::wstring& downloads, const std::wstring& desktop, const RiskyFileChecks& checks) {
    nlohmann::ordered_json output = nlohmann::ordered_json::array();
    int budget = kRiskyFileBudget;
    if (!downloads.empty()) scanRiskyFiles(downloads, 2, budget, output, checks);
    if (!desktop.empty()) scanRiskyFiles(desktop, 1, budget, output, checks);
    return dumpOrdered(output);
}

// --- Startup entries -------------------------------------------------------

bool isSuspiciousStartupCommand(std::wstring_view command) {
    // Matched on the lowered command text anywhere in it, arguments included.
    std::wstring lower = lowerName(command);
    return lower.find(L"\\temp\\") != std::wstring::npos || lower.find(L"\\appdata\\local\\temp") != std::wstring::npos ||
           lower.find(L"\\roaming\\") != std::wstring::npos;
}

namespace {

// Programs of Windows itself whose names malware borrows to pass unnoticed
// in a list of processes.
constexpr std::array<std::wstring_view, 16> kSystemProgramNames = {
    L"svchost",  L"lsass",   L"csrss",   L"winlogon",  L"services", L"smss",     L"wininit",   L"spoolsv",
    L"explorer", L"dllhost", L"conhost", L"taskhostw", L"rundll32", L"ctfmon",   L"dwm",       L"sihost"};

// Same temp tests as isSuspiciousStartupCommand without the roaming one, so the caller can rank
// temp folders apart from roaming.
bool isTempCommand(std::wstring_view lower) {
    return lower.find(L"\\temp\\") != std::wstring::npos || lower.find(L"\\appdata\\local\\temp") != std::wstring::npos;
}

}  // namespace

// Leading blanks are skipped. A quoted path runs to the next quote, or to the end when there is
// none. An unquoted command runs through the first ".exe", which keeps paths with spaces whole:
// "C:\Program Files\App\app.exe /min" gives "C:\Program Files\App\app.exe". Without ".exe" it runs
// to the first blank.
std::wstring startupProgramPath(std::wstring_view command) {
    while (!command.empty() && (command.front() == L' ' || command.front() == L'\t')) command.remove_prefix(1);
    if (!command.empty() && command.front() == L'"') {
        command.remove_prefix(1);
        return std::wstring(command.substr(0, command.find(L'"')));
    }
    const std::wstring lower = lowerName(command);
    const std::size_t exe = lower.find(L".exe");
    if (exe != std::wstring::npos) return std::wstring(command.substr(0, exe + 4));
    return std::wstring(command.substr(0, command.find_first_of(L" \t")));
}

// The file name is reduced before lookup: folder, a trailing ".exe" and trailing digits are
// removed, so "svchost32.exe" is checked as "svchost". A listed name is fine only directly in
// "x:\windows" or in its system32 or syswow64 folders, for any drive letter x. A bare
// "explorer.exe" with no folder is flagged.
bool isSystemNameOutsideWindows(std::wstring_view programPath) {
    const std::wstring lower = lowerName(programPath);
    const std::size_t slash = lower.find_last_of(L"\\/");
    std::wstring_view file = std::wstring_view(lower).substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (file.size() > 4 && file.ends_with(L".exe")) file.remove_suffix(4);
    while (!file.empty() && file.back() >= L'0' && file.back() <= L'9') file.remove_suffix(1);
    if (!oneOf(file, kSystemProgramNames)) return false;
    // In the Windows folder itself (explorer.exe), or in its own program
    // folders, the name is the program's own.
    const std::wstring_view folder = std::wstring_view(lower).substr(0, slash == std::wstring::npos ? 0 : slash);
    // Exactly a drive letter followed by ":\windows", which is 10 characters, with nothing after
    // it.
    const bool windowsFolder = folder.size() >= 10 && folder.substr(1) == L":\\windows";
    const bool systemFolder = folder.size() > 10 && folder.substr(1, 9) == L":\\windows" &&
                              (folder.substr(10) == L"\\system32" || folder.substr(10) == L"\\syswow64");
    return !windowsFolder && !systemFolder;
}

// Scans hkcu before hklm and only looks at string and expandable-string values. The first rule
// that matches decides: a borrowed system name ranks high, a temp folder medium, and the roaming
// folder low. A roaming program with a valid signature is skipped, and commands matching none of
// these are not listed. A scope whose reader returns nothing is passed over.
std::string scanStartupEntries(const ReadRunKey& read, const std::function<bool(const std::wstring& program)>& signatureValid) {
    nlohmann::ordered_json output = nlohmann::ordered_json::array();
    for (std::string_view scope : {std::string_view("hkcu"), std::string_view("hklm")}) {
        auto values = read ? read(scope) : std::nullopt;
        if (!values) continue;
        for (const RunKeyValue& v : *values) {
            if (v.type != kRegSz && v.type != kRegExpandSz) continue;
            std::wstring_view data = v.data;
            // The data is cut at the first NUL; find returns npos when there is none, and min then
            // keeps the whole text.
            data = data.substr(0, std::min(data.size(), data.find(L'\0')));
            const std::wstring program = startupProgramPath(data);
            const std::wstring lower = lowerName(data);
            FindingReason why{nullptr, nullptr};
            if (isSystemNameOutsideWindows(program)) {
                why = {"system_name", "high"};
            } else if (isTempCommand(lower)) {
                why = {"temp_folder", "medium"};
            } else if (isSuspiciousStartupCommand(data)) {
                // Only the roaming folder is left: where most per-user
                // programs live. Signed by its maker, it is one of those.
                if (signatureValid && signatureValid(program)) continue;
                why = {"unsigned_appdata", "low"};
            } else {
                continue;
            }
            output.push_back({{"name", oneLine(wideTextToUtf8(v.name))},
                              {"cmd", oneLine(wideTextToUtf8(data))},
                              {"type", "run"},
                              {"scope", std::string(scope)},
                              {"reason", why.reason},
                              {"certainty", why.certainty}});
        }
    }
    return dumpOrdered(output);
}

}  // namespace tamsel
