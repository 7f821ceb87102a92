#include "maintenance/security.h"

#include <algorithm>
#include <array>

#include "base/case_fold.h"
#include "base/text.h"

namespace tamsel {

namespace {

// An object written compactly with its members in the order given; each
// value is JSON text already.
struct Member {
    const char* key;
    std::string value;
};
std::string objectText(const std::vector<Member>& members) {
    std::string out = "{";
    for (const Member& m : members) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += m.key;
        out += "\":";
        out += m.value;
    }
    out += '}';
    return out;
}
std::string boolText(bool value) { return value ? "true" : "false"; }
std::string jsonStringText(std::string_view text) {
    std::string out = "\"";
    out += securityJsonEscape(text);
    out += '"';
    return out;
}

struct ThreatRecord {
    std::string id;
    std::string name;
    std::uint32_t severity = 0;
};

}  // namespace

std::string wmiGetStringArrayJson(const WmiValue& resources) {
    std::string out = "[";
    if (const auto* items = std::get_if<WmiTextList>(&resources)) {
        bool first = true;
        for (const auto& item : *items) {
            if (!item) continue;
            if (!first) out += ',';
            first = false;
            out += '"';
            out += securityJsonEscape(*item);
            out += '"';
        }
    }
    out += ']';
    return out;
}

std::size_t jsonArrayCount(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? it->size() : 0;
}

std::string securityJsonEscape(std::string_view text) {
    return escapeJsonString(text, [](unsigned char c) {
        return c == '\t' || c == '\n' || c == '\r' ? ControlByte::Blank : ControlByte::Unicode;
    });
}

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

    std::string detections = "[";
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
        bool first = true;
        sources.defender("SELECT ThreatID,Resources FROM MSFT_MpThreatDetection",
                         [&](const WmiRow& o) {
                             std::string id = std::to_string(wmiAsInt64(o("ThreatID")));
                             auto t = std::find_if(threats.begin(), threats.end(),
                                                   [&](const ThreatRecord& r) { return r.id == id; });
                             std::string name = t != threats.end() ? t->name : "Threat";
                             std::uint32_t severity = t != threats.end() ? t->severity : 0;
                             if (!first) detections += ',';
                             first = false;
                             detections += objectText({{"threat", jsonStringText(name)},
                                                       {"severity", jsonStringText(std::to_string(severity))},
                                                       {"files", wmiGetStringArrayJson(o("Resources"))}});
                         });
    }
    detections += ']';

    auto firewall = [&](const wchar_t* profile) { return !sources.firewallOn || sources.firewallOn(profile); };
    bool domain = firewall(L"DomainProfile"), privateOn = firewall(L"StandardProfile"),
         publicOn = firewall(L"PublicProfile");
    bool reboot = sources.rebootPending && sources.rebootPending();

    std::vector<Member> defender = {{"realtime", boolText(realtime)}, {"antivirus", boolText(antivirus)},
                                    {"sigAgeDays", std::to_string(sigAge)}, {"tamper", boolText(tamper)},
                                    {"pua", std::to_string(pua)},           {"cfa", std::to_string(cfa)}};
    if (!available) defender.push_back({"unavailable", "true"});
    return objectText({
        {"defender", objectText(defender)},
        {"firewall",
         objectText({{"Domain", boolText(domain)}, {"Private", boolText(privateOn)}, {"Public", boolText(publicOn)}})},
        {"updates", objectText({{"lastPatchDays", "null"}, {"rebootPending", boolText(reboot)}})},
        {"detections", detections},
        {"files", sources.riskyFiles ? sources.riskyFiles() : "[]"},
        {"startup", sources.startupEntries ? sources.startupEntries() : "[]"},
    });
}

std::string securityStatus(const SecuritySources& sources) {
    try {
        std::string text = securityStatusJson(sources);
        if (text.size() >= 10 && text.find("\"defender\"") != std::string::npos) return text;
    } catch (...) {
    }
    return std::string(kSecurityScanError);
}

SecurityToolReply securityScanToolResult(std::string_view statusText) {
    SecurityToolReply failed{false, "couldn't complete the security scan on this PC", "", false};
    nlohmann::json root = nlohmann::json::parse(statusText.begin(), statusText.end(), nullptr, false);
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

std::wstring lowerExtension(std::wstring_view name) {
    std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos) return {};
    return lowerName(name.substr(dot));
}

bool isRiskyExtension(std::wstring_view lowerExt) { return oneOf(lowerExt, kRiskyExtensions); }

bool isDoubleExtension(std::wstring_view name) {
    std::wstring lower = lowerName(name);
    std::wstring ext = lowerExtension(lower);
    if (!isRiskyExtension(ext)) return false;
    std::wstring_view stem = std::wstring_view(lower).substr(0, lower.size() - ext.size());
    return oneOf(lowerExtension(stem), kDocumentExtensions);
}

void scanRiskyFiles(const std::wstring& folder, int depth, int& budget, std::string& output, bool& first,
                    const RiskyFileChecks& checks) {
    if (depth < 0 || budget < 1 || !checks.list) return;
    checks.list(folder, L"*", [&](const DirEntry& e) {
        if (budget <= 0) return false;
        if (e.isDotOrDotDot()) return true;
        const std::wstring full = joinPath(folder, e.name);
        if (e.isDir()) {
            scanRiskyFiles(full, depth - 1, budget, output, first, checks);
            return budget > 0;
        }
        const bool doubleExt = isDoubleExtension(e.name);
        if (!isRiskyExtension(lowerExtension(e.name)) && !doubleExt) return true;
        if (!checks.ownPathLower.empty() && lowerName(full) == checks.ownPathLower) return true;
        const bool fromWeb = checks.hasZoneStream && checks.hasZoneStream(full);
        if (!fromWeb && !doubleExt) return true;
        --budget;
        const bool isSigned = checks.signatureValid && checks.signatureValid(full);
        if (doubleExt || (fromWeb && !isSigned)) {
            if (!first) output += ',';
            first = false;
            output += objectText({{"name", jsonStringText(wideTextToUtf8(e.name))},
                                  {"path", jsonStringText(wideTextToUtf8(full))},
                                  {"signed", boolText(isSigned)},
                                  {"fromWeb", boolText(fromWeb)},
                                  {"doubleExt", boolText(doubleExt)},
                                  {"sizeKB", std::to_string(e.size / 1024)}});
        }
        return budget > 0;
    });
}

std::string riskyFilesJson(const std::wstring& downloads, const std::wstring& desktop, const RiskyFileChecks& checks) {
    std::string output = "[";
    int budget = kRiskyFileBudget;
    bool first = true;
    if (!downloads.empty()) scanRiskyFiles(downloads, 2, budget, output, first, checks);
    if (!desktop.empty()) scanRiskyFiles(desktop, 1, budget, output, first, checks);
    output += ']';
    return output;
}

// --- Startup entries -------------------------------------------------------

bool isSuspiciousStartupCommand(std::wstring_view command) {
    std::wstring lower = lowerName(command);
    return lower.find(L"\\temp\\") != std::wstring::npos || lower.find(L"\\appdata\\local\\temp") != std::wstring::npos ||
           lower.find(L"\\roaming\\") != std::wstring::npos;
}

std::string scanStartupEntries(const ReadRunKey& read) {
    std::string output = "[";
    bool first = true;
    for (std::string_view scope : {std::string_view("hkcu"), std::string_view("hklm")}) {
        auto values = read ? read(scope) : std::nullopt;
        if (!values) continue;
        for (const RunKeyValue& v : *values) {
            if (v.type != kRegSz && v.type != kRegExpandSz) continue;
            std::wstring_view data = v.data;
            data = data.substr(0, std::min(data.size(), data.find(L'\0')));
            if (!isSuspiciousStartupCommand(data)) continue;
            if (!first) output += ',';
            first = false;
            output += objectText({{"name", jsonStringText(wideTextToUtf8(v.name))},
                                  {"cmd", jsonStringText(wideTextToUtf8(data))},
                                  {"type", jsonStringText("run")},
                                  {"scope", jsonStringText(scope)}});
        }
    }
    output += ']';
    return output;
}

}  // namespace tamsel
