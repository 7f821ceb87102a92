/*
 * Tests the security scan, its fixes and restore points against recording fakes instead of WMI,
 * the file system, the registry or PowerShell. FakeDefender answers Defender queries through
 * SecuritySources, RiskyFixture serves a FakeTree with zone and signature sets, and ScriptLog
 * stands in for the elevated PowerShell runner. RecycleFixture and FakeRestore do the same for
 * recycling and restore points. Each fake records what it was asked, so tests check both the exact
 * reply text and the calls made. Most expectations compare whole JSON strings, so key order and
 * escaping are pinned along with the values.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "base/text.h"
#include "maintenance/fake_tree.h"
#include "maintenance/powershell.h"
#include "maintenance/restore_point.h"
#include "maintenance/security.h"
#include "maintenance/security_fixes.h"
#include "support/script_data.h"
#include "support/wmi_rows.h"

namespace tamsel {
namespace {

using test::WmiFields;

// Wraps text as a WmiValue, the form the threat rows use for ids and names.
WmiValue bstr(std::string text) { return WmiValue{std::move(text)}; }

// Recorded Defender rows, answered by query class as the provider would.
struct FakeDefender {
    // When false, every query is still recorded and then answers false, as an absent provider
    // would.
    bool reachable = true;
    std::vector<WmiFields> status, preference, threats, detections;
    // Every WQL string asked for, in call order, including refused ones.
    std::vector<std::string> queries;

    // The returned query captures this, so the FakeDefender must outlive any SecuritySources built
    // from it.
    DefenderQuery query() {
        return [this](std::string_view wql, const WmiRowHandler& onRow) {
            queries.emplace_back(wql);
            if (!reachable) return false;
            // A query naming a class outside this map answers false, the same as an unreachable
            // provider.
            const std::map<std::string_view, const std::vector<WmiFields>*> byClass = {
                {"MSFT_MpComputerStatus", &status},
                {"MSFT_MpPreference", &preference},
                {"MSFT_MpThreat", &threats},
                {"MSFT_MpThreatDetection", &detections},
            };
            auto rows = byClass.find(test::wmiQueryClass(wql));
            if (rows == byClass.end()) return false;
            // Rows reach the handler in the order they were stored, so the expected JSON follows
            // that order.
            for (const auto& fields : *rows->second) onRow(test::wmiRow(fields));
            return true;
        };
    }
};

// Baseline sources: every firewall profile on, no reboot pending, empty file and startup lists, so
// each test overrides only the source it exercises.
SecuritySources sourcesOver(FakeDefender& defender) {
    SecuritySources s;
    s.defender = defender.query();
    s.firewallOn = [](const std::wstring&) { return true; };
    s.rebootPending = [] { return false; };
    s.riskyFiles = [] { return std::string("[]"); };
    s.startupEntries = [] { return std::string("[]"); };
    return s;
}

TEST(SecurityStatus, DefenderAbsentGivesTheUnavailableShape) {
    FakeDefender defender;
    defender.reachable = false;
    EXPECT_EQ(securityStatus(sourcesOver(defender)),
              R"({"defender":{"realtime":false,"antivirus":false,"sigAgeDays":0,"tamper":false,"pua":0,"cfa":0,)"
              R"("unavailable":true},"firewall":{"Domain":true,"Private":true,"Public":true},)"
              R"("updates":{"lastPatchDays":null,"rebootPending":false},"detections":[],"files":[],"startup":[]})");
    // All four Defender classes are still asked after the first one fails, and the defaults fill
    // the unavailable shape.
    EXPECT_EQ(defender.queries.size(), 4u);
}

TEST(SecurityStatus, WholeTextInItsOrder) {
    FakeDefender defender;
    defender.status = {
        {{"RealTimeProtectionEnabled", true},
         {"AntivirusEnabled", std::int32_t{1}},  // not a VT_BOOL: reads as false
         {"AntivirusSignatureAge", std::uint32_t{3}},
         {"IsTamperProtected", true}},
    };
    // Byte-sized values pass through as plain numbers: pua 2 and cfa 1 in the expected text.
    defender.preference = {{{"PUAProtection", std::uint8_t{2}}, {"EnableControlledFolderAccess", std::uint8_t{1}}}};
    auto s = sourcesOver(defender);
    // Only StandardProfile reads as off, and the expected text shows Private false, so that
    // profile name feeds the "Private" key.
    s.firewallOn = [](const std::wstring& profile) { return profile != L"StandardProfile"; };
    s.rebootPending = [] { return true; };
    s.riskyFiles = [] { return std::string(R"([{"name":"a.exe"}])"); };
    s.startupEntries = [] { return std::string(R"([{"name":"r"}])"); };
    EXPECT_EQ(securityStatus(s),
              R"({"defender":{"realtime":true,"antivirus":false,"sigAgeDays":3,"tamper":true,"pua":2,"cfa":1},)"
              R"("firewall":{"Domain":true,"Private":false,"Public":true},)"
              R"("updates":{"lastPatchDays":null,"rebootPending":true},"detections":[],)"
              R"("files":[{"name":"a.exe"}],"startup":[{"name":"r"}]})");
}

// Threats and detections are matched by comparing the ThreatID text; the ids below differ only
// above 2^31.
TEST(SecurityStatus, DetectionsJoinThreatsOnFullWidthIds) {
    FakeDefender defender;
    // Both ids lie above 2^31 and differ only there; WMI hands 64-bit
    // integers over as text.
    defender.threats = {
        {{"ThreatID", bstr("2147735505")}, {"ThreatName", bstr("Trojan:Win32/First")}, {"SeverityID", std::uint8_t{5}}},
        {{"ThreatID", bstr("2147735506")}, {"ThreatName", bstr("Bad \"quoted\\name\"\nx")},
         {"SeverityID", std::uint8_t{4}}},
        {{"ThreatID", bstr("7")}, {"ThreatName", WmiValue{}}, {"SeverityID", std::uint8_t{1}}},
    };
    // Detection 2147735506 finds its threat; the null resource is dropped while the empty one is
    // kept. Detection 99 has no threat, so it gets "Threat" and severity "0". Detection 7 has a
    // null name, so the threat is "", and no Resources gives [].
    defender.detections = {
        {{"ThreatID", bstr("2147735506")}, {"Resources", WmiTextList{"file:_C:\\a b\\x.exe", std::nullopt, ""}}},
        {{"ThreatID", bstr("99")}, {"Resources", WmiValue{}}},  // an array with nothing behind it
        {{"ThreatID", bstr("7")}},
    };
    std::string status = securityStatus(sourcesOver(defender));
    std::size_t at = status.find("\"detections\":");
    ASSERT_NE(at, std::string::npos) << status;
    // Cut from "detections" to the last ",\"files\":"; rfind skips the "files" keys inside each
    // detection.
    EXPECT_EQ(status.substr(at, status.rfind(",\"files\":") - at),
              R"("detections":[{"threat":"Bad \"quoted\\name\" x","severity":"4",)"
              R"("files":["file:_C:\\a b\\x.exe",""]},)"
              R"({"threat":"Threat","severity":"0","files":[]},)"
              R"({"threat":"","severity":"1","files":[]}])");
    EXPECT_TRUE(nlohmann::json::accept(status));
}

// An exception from any source, here the file scan and then the Defender query, replaces the whole
// status with kSecurityScanError.
TEST(SecurityStatus, AnExceptionGivesTheErrorText) {
    FakeDefender defender;
    auto s = sourcesOver(defender);
    s.riskyFiles = []() -> std::string { throw std::bad_alloc(); };
    EXPECT_EQ(securityStatus(s), kSecurityScanError);
    // Fresh sources, so only the Defender query throws in the second case.
    s = sourcesOver(defender);
    s.defender = [](std::string_view, const WmiRowHandler&) -> bool {
        throw std::runtime_error("provider");
    };
    EXPECT_EQ(securityStatus(s), kSecurityScanError);
}

// A control byte in a Run value name still leaves valid JSON, reads back unchanged, and gives an
// ok tool reply.
TEST(SecurityStatus, ControlByteInARunValueKeepsTheStatusReadable) {
    FakeDefender defender;
    auto s = sourcesOver(defender);
    s.startupEntries = [] {
        return scanStartupEntries([](std::string_view scope) -> std::optional<std::vector<RunKeyValue>> {
            if (scope != "hkcu") return std::nullopt;
            return std::vector<RunKeyValue>{{std::wstring(L"up\x01" L"dater"), kRegSz, L"C:\\Users\\a\\AppData\\Roaming\\u.exe"}};
        });
    };
    auto status = nlohmann::json::parse(securityStatus(s), nullptr, false);
    ASSERT_FALSE(status.is_discarded());
    EXPECT_EQ(status["startup"][0]["name"], "up\x01" "dater");
    EXPECT_EQ(securityScanToolResult(securityStatus(s)).ok, true);
}

// The tool reply reads only the fields present and counts array lengths. For example, "firewall
// off" counts 1 detection, 1 file and 2 startup items, giving 4. A firewall member counts as off
// only when it is the boolean false. Patch age 45 gives no sentence, while 46.9 reads as 46 days.
// With a reboot pending, the 60-day patch age adds no sentence.
TEST(SecurityToolReply, SentenceTable) {
    const std::string clean = "no threats or risky files found - the PC looks clean.";
    struct Case {
        const char* name;
        std::string status;
        bool ok;
        std::string sentence;
    } cases[] = {
        {"all clear",
         R"({"defender":{"realtime":true},"firewall":{"Domain":true,"Private":true,"Public":true},)"
         R"("updates":{"lastPatchDays":null,"rebootPending":false},"detections":[],"files":[],"startup":[]})",
         true, clean},
        {"real-time off, two files",
         R"({"defender":{"realtime":false},"firewall":{},"detections":[],"files":[{},{}],"startup":[]})", true,
         "Windows Defender real-time protection is OFF - turn it on. Found 2 item(s) worth a look: 2 "
         "unsigned/internet file(s); Open Tamsel AI > Security to review and remove them."},
        {"reboot pending", R"({"updates":{"lastPatchDays":60,"rebootPending":true}})", true,
         "Windows has installed updates waiting for a restart. Otherwise " + clean},
        {"patched 45 days ago", R"({"updates":{"lastPatchDays":45}})", true, clean},
        {"patched 46 days ago", R"({"updates":{"lastPatchDays":46.9}})", true,
         "Windows has not been patched in 46 days - check for updates. Otherwise " + clean},
        {"firewall off, every list", R"({"firewall":{"Domain":"no","Public":false},"detections":[1],"files":[2],)"
                                     R"("startup":[3,4]})",
         true,
         "Windows Firewall is off for a network profile. Found 4 item(s) worth a look: 1 Defender detection(s); 1 "
         "unsigned/internet file(s); 2 suspicious startup item(s). Open Tamsel AI > Security to review and remove "
         "them."},
        {"a non-boolean firewall member", R"({"firewall":{"Domain":0}})", true, clean},
        {"missing arrays", R"({"defender":{},"detections":{"a":1}})", true, clean},
        {"not an object", "[1,2]", true, clean},
        {"not JSON", "{\"defender\":", false, "couldn't complete the security scan on this PC"},
        {"the error text", std::string(kSecurityScanError), false, "couldn't complete the security scan on this PC"},
    };
    for (const auto& c : cases) {
        SecurityToolReply r = securityScanToolResult(c.status);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.detail, c.sentence) << c.name;
        // The spoken text equals the detail only on success; a failed scan says nothing.
        EXPECT_EQ(r.say, c.ok ? c.sentence : "") << c.name;
        // None of these replies change the screen.
        EXPECT_FALSE(r.screenChanged) << c.name;
    }
}

// --- Risky files -----------------------------------------------------------

TEST(RiskyFiles, ExtensionRules) {
    // The extension runs from the last dot and is lowered; a trailing dot gives "." alone.
    EXPECT_EQ(lowerExtension(L"Setup.EXE"), L".exe");
    EXPECT_EQ(lowerExtension(L"noext"), L"");
    EXPECT_EQ(lowerExtension(L"ends."), L".");
    // Double extensions pair a document-like inner extension with a runnable outer one, in any
    // case. "a.zip.exe" and "report.pdf.exe.txt" do not count, while ".pdf.exe" counts with
    // nothing before it.
    struct Case {
        const wchar_t* name;
        bool doubleExt;
    } cases[] = {
        {L"Invoice.PDF.exe", true}, {L"photo.JPG.exe", true}, {L"a.docx.scr", true}, {L"setup.exe", false},
        {L"notes.txt", false},      {L"report.pdf.exe.txt", false}, {L"a.zip.exe", false}, {L".pdf.exe", true},
        {L"x.xlsx.JS", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isDoubleExtension(c.name), c.doubleExt) << c.name;
}

// zoned and signedFiles are keyed by joinPath(folder, name), which must match the paths the lister
// hands the checks.
struct RiskyFixture {
    test::FakeTree tree;
    std::set<std::wstring> zoned, signedFiles;
    // Counts signature checks, so tests can see which files were examined and how the budget is
    // spent.
    int signatureChecks = 0;

    RiskyFileChecks checks() {
        RiskyFileChecks c;
        c.list = tree.lister();
        c.hasZoneStream = [this](const std::wstring& p) { return zoned.count(p) > 0; };
        c.signatureValid = [this](const std::wstring& p) {
            ++signatureChecks;
            return signedFiles.count(p) > 0;
        };
        // Given lowercase; "TAMSEL.exe" below is still skipped, so the comparison ignores case.
        c.ownPathLower = L"d:\\dl\\tamsel.exe";
        return c;
    }
    void file(const std::wstring& folder, const std::wstring& name, bool zone, bool isSigned = false,
              std::uint64_t size = 4096) {
        tree.addFile(folder, name, size);
        if (zone) zoned.insert(joinPath(folder, name));
        if (isSigned) signedFiles.insert(joinPath(folder, name));
    }
};

// Paths of the listed files, in reply order.
std::vector<std::string> listedPaths(const std::string& json) {
    std::vector<std::string> paths;
    for (const auto& r : nlohmann::json::parse(json)) paths.push_back(r["path"]);
    return paths;
}

TEST(RiskyFiles, WhatIsListed) {
    RiskyFixture f;
    f.tree.folders[L"D:\\dl"];
    f.file(L"D:\\dl", L"unsigned.exe", true, false, 5000);
    f.file(L"D:\\dl", L"signed.exe", true, true);
    f.file(L"D:\\dl", L"usb.exe", false);
    f.file(L"D:\\dl", L"photo.JPG.exe", true, true);
    f.file(L"D:\\dl", L"Invoice.pdf.scr", false);
    f.file(L"D:\\dl", L"movie.mp4", true);
    f.file(L"D:\\dl", L"TAMSEL.exe", true);  // the program itself
    f.file(L"D:\\dl", L"say \"hi\"\t.ps1", true);
    // Five files reach the signature check here. usb.exe has no zone mark and no double extension,
    // movie.mp4 is left out despite its zone mark, and the program's own file is left out.
    // unsigned.exe has 5000 bytes, so sizeKB is 4, rounded down. The tab in the .ps1 name reads
    // back as a space. photo.JPG.exe is listed even though it is signed, because of its double
    // extension.
    std::string json = riskyFilesJson(L"D:\\dl", L"", f.checks());
    EXPECT_EQ(json,
              R"([{"name":"unsigned.exe","path":"D:\\dl\\unsigned.exe","signed":false,"fromWeb":true,)"
              R"("doubleExt":false,"sizeKB":4,"reason":"unsigned_download","certainty":"medium"},)"
              R"({"name":"photo.JPG.exe","path":"D:\\dl\\photo.JPG.exe","signed":true,"fromWeb":true,)"
              R"("doubleExt":true,"sizeKB":4,"reason":"double_extension","certainty":"high"},)"
              R"({"name":"Invoice.pdf.scr","path":"D:\\dl\\Invoice.pdf.scr","signed":false,"fromWeb":false,)"
              R"("doubleExt":true,"sizeKB":4,"reason":"double_extension","certainty":"high"},)"
              R"({"name":"say \"hi\" .ps1","path":"D:\\dl\\say \"hi\" .ps1","signed":false,"fromWeb":true,)"
              R"("doubleExt":false,"sizeKB":4,"reason":"unsigned_download","certainty":"medium"}])");
    EXPECT_EQ(f.signatureChecks, 5);  // zone-marked or double, the program itself excluded
    // An empty folder path lists nothing.
    EXPECT_EQ(riskyFilesJson(L"", L"", f.checks()), "[]");
    RiskyFixture empty;
    empty.tree.folders[L"D:\\dl"];
    empty.tree.folders[L"D:\\desk"];
    // Folders that exist but hold nothing also give "[]".
    EXPECT_EQ(riskyFilesJson(L"D:\\dl", L"D:\\desk", empty.checks()), "[]");
}

// Downloads is searched two folders deep, so a\b\x.exe is listed and a\b\c\deep.exe is not. The
// desktop is searched one deep, so a\x.exe is listed and a\b\deep.exe is not. Downloads results
// come first.
TEST(RiskyFiles, DepthsOfDownloadsAndDesktop) {
    RiskyFixture f;
    f.tree.addFolder(L"D:\\dl", L"a");
    f.tree.addFolder(L"D:\\dl\\a", L"b");
    f.tree.addFolder(L"D:\\dl\\a\\b", L"c");
    f.file(L"D:\\dl\\a\\b", L"x.exe", true);
    f.file(L"D:\\dl\\a\\b\\c", L"deep.exe", true);
    f.tree.addFolder(L"D:\\desk", L"a");
    f.tree.addFolder(L"D:\\desk\\a", L"b");
    f.file(L"D:\\desk\\a", L"x.exe", true);
    f.file(L"D:\\desk\\a\\b", L"deep.exe", true);
    EXPECT_EQ(listedPaths(riskyFilesJson(L"D:\\dl", L"D:\\desk", f.checks())),
              (std::vector<std::string>{"D:\\dl\\a\\b\\x.exe", "D:\\desk\\a\\x.exe"}));
}

// The budget is shared by both folders and counts signature checks. Files with no zone mark and no
// double extension, like the 30 plain ones, cost nothing. In the first pass, 210 candidates (150 +
// 40 + 20) yield 200 listed, and the desktop is reached last. Twenty more in Downloads then use up
// the budget before the desktop.
TEST(RiskyFiles, OneBudgetAcrossBothFolders) {
    RiskyFixture f;
    f.tree.addFolder(L"D:\\dl", L"sub");
    for (int i = 0; i < 150; ++i) f.file(L"D:\\dl", L"a" + std::to_wstring(i) + L".exe", true);
    for (int i = 0; i < 30; ++i) f.file(L"D:\\dl", L"plain" + std::to_wstring(i) + L".exe", false);
    for (int i = 0; i < 40; ++i) f.file(L"D:\\dl\\sub", L"b" + std::to_wstring(i) + L".exe", true);
    for (int i = 0; i < 20; ++i) f.file(L"D:\\desk", L"c" + std::to_wstring(i) + L".exe", true);
    auto paths = listedPaths(riskyFilesJson(L"D:\\dl", L"D:\\desk", f.checks()));
    EXPECT_EQ(f.signatureChecks, kRiskyFileBudget);
    ASSERT_EQ(paths.size(), 200u);
    EXPECT_EQ(paths.back(), "D:\\desk\\c9.exe");

    f.signatureChecks = 0;
    for (int i = 0; i < 20; ++i) f.file(L"D:\\dl", L"more" + std::to_wstring(i) + L".exe", true);
    paths = listedPaths(riskyFilesJson(L"D:\\dl", L"D:\\desk", f.checks()));
    EXPECT_EQ(f.signatureChecks, kRiskyFileBudget);
    EXPECT_EQ(paths.back(), "D:\\dl\\more9.exe");  // the desktop is never reached
}

// --- Startup entries -------------------------------------------------------

TEST(StartupEntries, SuspiciousRunValues) {
    // Only string types are read, so types 3 and 4 are skipped. "Caps" matches Temp despite its
    // capitals. The unnamed value's command ends at its embedded NUL, so the "\\roaming\\" after
    // it plays no part.
    std::vector<RunKeyValue> user = {
        {L"Roamer", kRegSz, L"\"C:\\Users\\a\\AppData\\Roaming\\r.exe\" -q"},
        {L"Office", kRegSz, L"C:\\Program Files\\Office\\o.exe"},
        {L"Caps", kRegExpandSz, L"C:\\USERS\\A\\APPDATA\\LOCAL\\TEMP\\x.exe"},
        {L"Binary", 3, L"C:\\Temp\\b.exe"},
        {L"Dword", 4, L"\\temp\\"},
        {L"", kRegSz, std::wstring(L"C:\\Temp\\t.exe\0\\roaming\\", 24)},
    };
    std::vector<RunKeyValue> machine = {{L"Q\"uote\\", kRegSz, L"c:\\windows\\temp\\q.exe"}};
    auto read = [&](std::string_view scope) -> std::optional<std::vector<RunKeyValue>> {
        return scope == "hkcu" ? user : machine;
    };
    EXPECT_EQ(scanStartupEntries(read),
              R"([{"name":"Roamer","cmd":"\"C:\\Users\\a\\AppData\\Roaming\\r.exe\" -q","type":"run","scope":"hkcu",)"
              R"("reason":"unsigned_appdata","certainty":"low"},)"
              R"({"name":"Caps","cmd":"C:\\USERS\\A\\APPDATA\\LOCAL\\TEMP\\x.exe","type":"run","scope":"hkcu",)"
              R"("reason":"temp_folder","certainty":"medium"},)"
              R"({"name":"","cmd":"C:\\Temp\\t.exe","type":"run","scope":"hkcu","reason":"temp_folder","certainty":"medium"},)"
              R"({"name":"Q\"uote\\","cmd":"c:\\windows\\temp\\q.exe","type":"run","scope":"hklm",)"
              R"("reason":"temp_folder","certainty":"medium"}])");
    // A reader that returns nothing for either scope gives an empty list.
    EXPECT_EQ(scanStartupEntries([](std::string_view) { return std::optional<std::vector<RunKeyValue>>(); }), "[]");
}

// Each entry says why it is listed and how sure that is; an ordinary signed
// program of the user's is no finding, and a Windows name outside Windows is
// one wherever it starts from.
TEST(StartupEntries, EachFindingCarriesItsReasonAndAnOrdinarySignedProgramIsNone) {
    // Only the AppData finding depends on the signature; temp_folder and system_name stand even
    // for signed programs. svchost32.exe is flagged as a system name, while svchosts.exe under
    // Program Files is not.
    struct Case {
        const wchar_t* command;
        bool programSigned;
        const char* reason;  // nullptr: not listed
        const char* certainty;
    };
    const Case cases[] = {
        {L"\"C:\\Users\\a\\AppData\\Roaming\\Tunes\\tunes.exe\" --tray", true, nullptr, nullptr},
        {L"\"C:\\Users\\a\\AppData\\Roaming\\Tunes\\tunes.exe\" --tray", false, "unsigned_appdata", "low"},
        {L"C:\\Users\\a\\AppData\\Roaming\\SysHelper\\svchost32.exe", true, "system_name", "high"},
        {L"C:\\ProgramData\\SysHelper\\svchost.exe -k run", true, "system_name", "high"},
        {L"\"C:\\Users\\a\\AppData\\Local\\Temp\\setup.exe\"", true, "temp_folder", "medium"},
        {L"C:\\Windows\\System32\\rundll32.exe shell32.dll,Control_RunDLL", false, nullptr, nullptr},
        {L"C:\\WINDOWS\\explorer.exe /n", false, nullptr, nullptr},
        {L"C:\\Windows\\SysWOW64\\ctfmon.exe", false, nullptr, nullptr},
        {L"C:\\Program Files\\Office\\o.exe", false, nullptr, nullptr},
        {L"C:\\Program Files\\Tool\\svchosts.exe", false, nullptr, nullptr},  // not a Windows name
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> checked;
        auto read = [&](std::string_view scope) -> std::optional<std::vector<RunKeyValue>> {
            if (scope != "hkcu") return std::nullopt;
            return std::vector<RunKeyValue>{{L"Entry", kRegSz, c.command}};
        };
        // The second argument is the signature check, given the program path taken from the
        // command.
        const auto listed = nlohmann::json::parse(scanStartupEntries(read, [&](const std::wstring& program) {
            checked.push_back(program);
            return c.programSigned;
        }));
        SCOPED_TRACE(wideTextToUtf8(c.command));
        if (c.reason == nullptr) {
            EXPECT_EQ(listed.size(), 0u) << listed.dump();
            continue;
        }
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["reason"], c.reason);
        EXPECT_EQ(listed[0]["certainty"], c.certainty);
    }
    // A quoted program is taken from inside the quotes. An unquoted one runs up to its executable
    // extension in any case, spaces included. Leading spaces are skipped, and .bat counts as an
    // extension.
    EXPECT_EQ(startupProgramPath(L"\"C:\\A B\\x.exe\" -q"), L"C:\\A B\\x.exe");
    EXPECT_EQ(startupProgramPath(L"C:\\A B\\x.EXE -q"), L"C:\\A B\\x.EXE");
    EXPECT_EQ(startupProgramPath(L"  C:\\t.bat /x"), L"C:\\t.bat");
}

// --- Fixes -----------------------------------------------------------------

struct ScriptLog {
    // Every script handed to the runner, in order; code is what each run answers.
    std::vector<std::string> scripts;
    std::uint32_t code = 0;
    RunElevatedScript runner() {
        return [this](std::string_view s) {
            scripts.emplace_back(s);
            return code;
        };
    }
};

// Each fix sends exactly one script, and the runner's code (259 here) comes back unchanged. Most
// fixes sit in a try that exits 1 on any error. secHardenAll turns errors to SilentlyContinue
// inside that try, so one failing step does not stop the rest. secRemoveThreats exits 1 while any
// active threat remains.
TEST(SecurityFixes, EveryFixScript) {
    const std::string tryOpen = "$ErrorActionPreference='Stop'; try { ";
    const std::string tryClose = "; exit 0 } catch { exit 1 }";
    struct Case {
        const char* command;
        std::string script;
    } cases[] = {
        {"secRemoveThreats",
         "Remove-MpThreat -ErrorAction SilentlyContinue; try { $left = @(Get-MpThreat -ErrorAction Stop | "
         "Where-Object { $_.IsActive }) } catch { exit 1 }; if ($left.Count -gt 0) { exit 1 }; exit 0"},
        {"secEnableRealtime", tryOpen + "Set-MpPreference -DisableRealtimeMonitoring $false" + tryClose},
        {"secEnablePua", tryOpen + "Set-MpPreference -PUAProtection Enabled" + tryClose},
        {"secEnableCfa", tryOpen + "Set-MpPreference -EnableControlledFolderAccess Enabled" + tryClose},
        {"secEnableFirewall", tryOpen + "Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True" + tryClose},
        {"secUpdateSignatures", tryOpen + "Update-MpSignature" + tryClose},
        {"secHardenAll",
         tryOpen +
             "$ErrorActionPreference='SilentlyContinue';Set-MpPreference -DisableRealtimeMonitoring $false;"
             "Set-MpPreference -PUAProtection Enabled;Set-MpPreference -EnableControlledFolderAccess Enabled;"
             "Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True;Update-MpSignature;" +
             tryClose},
    };
    for (const auto& c : cases) {
        ScriptLog log;
        log.code = 259;
        EXPECT_EQ(runSecurityFix(c.command, log.runner()), 259u) << c.command;
        ASSERT_EQ(log.scripts.size(), 1u) << c.command;
        EXPECT_EQ(log.scripts[0], c.script) << c.command;
    }
    ScriptLog log;
    // An unknown fix answers 2 and runs nothing.
    EXPECT_EQ(runSecurityFix("secEnableEverything", log.runner()), 2u);
    EXPECT_TRUE(log.scripts.empty());
}

// Holds an apostrophe, curly quotes, a backtick, a subexpression, a command separator and CRLF,
// each with meaning inside PowerShell text.
const std::string kNastyName = "it's \xE2\x80\x99quoted\xE2\x80\x98 `tick $(Stop-Computer); del *\r\nnext";

TEST(SecurityFixes, StartupRemovalsCarryTheNameAsData) {
    // The name is bound once to $n through powerShellString; the rest of each script refers only
    // to $n.
    const std::string n = "$n = " + powerShellString(kNastyName) + "; ";
    struct Case {
        const char* type;
        std::string body;
    } cases[] = {
        {"hklm", n + "$k = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey("
                     "'Software\\Microsoft\\Windows\\CurrentVersion\\Run', $true); "
                     "if (-not $k) { throw 'no Run key' }; try { $k.DeleteValue($n) } finally { $k.Close() }"},
        {"task", n + "$t = @(Get-ScheduledTask | Where-Object { $_.TaskName -eq $n }); "
                     "if ($t.Count -ne 1) { throw 'no single task' }; $t | Unregister-ScheduledTask -Confirm:$false"},
        {"service", n + "Get-Service | Where-Object { $_.Name -eq $n } | Stop-Service -Force -ErrorAction "
                        "SilentlyContinue; sc.exe delete $n; if ($LASTEXITCODE -ne 0) { throw 'sc.exe delete failed' }"},
    };
    for (const auto& c : cases) {
        ScriptLog log;
        log.code = 1;
        bool userKeyTouched = false;
        auto deleteUser = [&](const std::wstring&) { return userKeyTouched = true; };
        // Machine, task and service removals go through the elevated script only. The user-key
        // deleter is untouched, and the runner's code 1 is returned as-is.
        EXPECT_EQ(secRemoveStartup(kNastyName, c.type, deleteUser, log.runner()), 1) << c.type;
        EXPECT_FALSE(userKeyTouched);
        ASSERT_EQ(log.scripts.size(), 1u) << c.type;
        EXPECT_EQ(log.scripts[0], powerShellTryScript(c.body)) << c.type;
        EXPECT_EQ(test::decodedValues(log.scripts[0]), std::vector<std::string>{kNastyName}) << c.type;
        // None of the dangerous pieces appear raw in the script, and decodedValues recovers
        // exactly the name.
        for (const char* piece : {"it's", "\xE2\x80\x99", "`tick", "$(Stop", "\r\n"})
            EXPECT_EQ(log.scripts[0].find(piece), std::string::npos) << c.type << " " << piece;
    }
}

TEST(SecurityFixes, StartupRemovalCodes) {
    ScriptLog log;
    std::vector<std::wstring> deleted;
    bool deletes = true;
    auto deleteUser = [&](const std::wstring& name) {
        deleted.push_back(name);
        return deletes;
    };
    // A user Run value is deleted directly with the wide name, and no script is run. Success gives
    // 0 and a refused delete gives 1.
    EXPECT_EQ(secRemoveStartup(kNastyName, "hkcu", deleteUser, log.runner()), 0);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], utf8ToWideText(kNastyName));  // as given, nothing dropped
    deletes = false;
    EXPECT_EQ(secRemoveStartup("x", "hkcu", deleteUser, log.runner()), 1);
    // An empty name, an upper-case or empty type, or a service name with a quote and space all
    // answer 2. These never reach the deleter, so it sees just 2 calls.
    EXPECT_EQ(secRemoveStartup("", "hkcu", deleteUser, log.runner()), 2);
    EXPECT_EQ(secRemoveStartup("x", "HKCU", deleteUser, log.runner()), 2);
    EXPECT_EQ(secRemoveStartup("x", "", deleteUser, log.runner()), 2);
    EXPECT_EQ(secRemoveStartup("a\" b", "service", deleteUser, log.runner()), 2);
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_TRUE(log.scripts.empty());
}

// Only the paths in canonical pass the file guard, each mapped to its canonical spelling; any
// other path is refused as a protected place.
struct RecycleFixture {
    std::map<std::wstring, std::wstring> canonical = {{L"C:\\Users\\ann\\Downloads\\a.exe", L"C:\\Users\\ann\\Downloads\\a.exe"},
                                                      {L"c:\\users\\ann\\dl\\it's $(x).exe", L"C:\\Users\\ann\\DL\\it's $(x).exe"},
                                                      {L"C:\\Users\\ann\\Stuff", L"C:\\Users\\ann\\Stuff"}};
    std::set<std::wstring> folders = {L"C:\\Users\\ann\\Stuff"};
    bool folderRefused = false, keeps = true, shellWorks = true;
    std::vector<std::wstring> shellCalls;
    ScriptLog log;

    RecycleSeams seams() {
        RecycleSeams s;
        s.guardFile = [this](const std::wstring& raw) {
            CheckedPath c;
            auto it = canonical.find(raw);
            if (it != canonical.end()) c = {it->second, PathRefusal::none};
            else c.refusal = PathRefusal::protectedPlace;
            return c;
        };
        s.guardFolder = [this](const std::wstring& raw) {
            CheckedPath c = {raw, folderRefused ? PathRefusal::protectedPlace : PathRefusal::none};
            return c;
        };
        // Only paths in folders count as folders; a folder sizes as 10 and a file as 1.
        s.isFolder = [this](const std::wstring& p) -> std::optional<bool> { return folders.count(p) > 0; };
        s.size = [](const std::wstring&, bool folder) -> std::uint64_t { return folder ? 10 : 1; };
        s.binKeeps = [this](const std::wstring&, std::uint64_t) { return keeps; };
        s.shellRecycle = [this](const std::wstring& p, std::uint64_t) {
            shellCalls.push_back(p);
            return shellWorks;
        };
        s.run = log.runner();
        return s;
    }
};

// An empty path, a guarded path, a refused folder and a bin that won't keep the item each stop
// before the shell call. That leaves the one shell call for a.exe, and no elevated script runs.
TEST(SecurityFixes, RecycleFileCodes) {
    RecycleFixture f;
    EXPECT_EQ(recycleFile("", f.seams()), kRecycleEmptyPath);
    EXPECT_EQ(recycleFile("C:\\Windows\\System32\\drivers\\etc\\hosts", f.seams()), kRecycleProtected);
    EXPECT_EQ(recycleFile("C:\\Users\\ann\\Downloads\\a.exe", f.seams()), kRecycleDone);
    f.folderRefused = true;
    EXPECT_EQ(recycleFile("C:\\Users\\ann\\Stuff", f.seams()), kRecycleProtected);
    f.folderRefused = false;
    f.keeps = false;
    EXPECT_EQ(recycleFile("C:\\Users\\ann\\Stuff", f.seams()), kRecycleNotKept);
    EXPECT_EQ(f.shellCalls, std::vector<std::wstring>{L"C:\\Users\\ann\\Downloads\\a.exe"});
    EXPECT_TRUE(f.log.scripts.empty());
}

// When the shell recycle fails, the elevated script receives the guard's canonical path (DL in
// capitals), not the raw input. It returns the runner's code 7, and folders go through
// DeleteDirectory instead of DeleteFile.
TEST(SecurityFixes, ElevatedFallBackRecyclesTheCheckedPath) {
    RecycleFixture f;
    f.shellWorks = false;
    f.log.code = 7;
    EXPECT_EQ(recycleFile("c:\\users\\ann\\dl\\it's $(x).exe", f.seams()), 7);
    EXPECT_EQ(recycleFile("C:\\Users\\ann\\Stuff", f.seams()), 7);
    ASSERT_EQ(f.log.scripts.size(), 2u);
    const std::string head = "Add-Type -AssemblyName Microsoft.VisualBasic; [Microsoft.VisualBasic.FileIO.FileSystem]::";
    EXPECT_EQ(f.log.scripts[0],
              powerShellTryScript(head + "DeleteFile(" + powerShellString("C:\\Users\\ann\\DL\\it's $(x).exe") +
                                  ", 'OnlyErrorDialogs', 'SendToRecycleBin')"));
    EXPECT_EQ(f.log.scripts[1], powerShellTryScript(head + "DeleteDirectory(" + powerShellString("C:\\Users\\ann\\Stuff") +
                                                    ", 'OnlyErrorDialogs', 'SendToRecycleBin')"));
    EXPECT_EQ(test::decodedValues(f.log.scripts[0]), std::vector<std::string>{"C:\\Users\\ann\\DL\\it's $(x).exe"});
}

// --- Restore points --------------------------------------------------------

struct FakeRestore {
    // Replies are used in call order; calls past the list get a default reply.
    std::vector<RestorePointRequest> calls;
    std::vector<RestorePointReply> replies;
    SetRestorePoint set() {
        return [this](const RestorePointRequest& r) {
            calls.push_back(r);
            return calls.size() <= replies.size() ? replies[calls.size() - 1] : RestorePointReply{};
        };
    }
};

// Builds the expected description: the "Tamsel: " prefix followed by the given tail.
std::u16string tamselDescription(std::u16string_view tail) {
    std::u16string d = u"Tamsel: ";
    d += tail;
    return d;
}

TEST(RestorePoints, DescriptionIsCutWhole) {
    // An empty reason leaves just the 8-unit prefix.
    EXPECT_EQ(restorePointDescription(""), u"Tamsel: ");
    std::string reason300(300, 'r');
    for (int i = 0; i < 300; ++i) reason300[i] = static_cast<char>('a' + i % 26);
    // Cut whole at 255 units: 8 for the prefix plus 247 of the 300 letters.
    EXPECT_EQ(restorePointDescription(reason300), tamselDescription(utf8ToUtf16(reason300.substr(0, 247))));
    // 8 + 246 units leave room for one unit: the pair that would be split goes.
    std::string pairAtCut = std::string(246, 'x') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(restorePointDescription(pairAtCut), tamselDescription(std::u16string(246, u'x')));
    // 245 letters plus the 2-unit pair make 247 units, so the pair fits. Its 4 UTF-8 bytes end at
    // byte 249, and "tail" is dropped.
    std::string pairFits = std::string(245, 'x') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(restorePointDescription(pairFits), tamselDescription(utf8ToUtf16(pairFits.substr(0, 249))));
}

// The first call opens the change with sequence 0, and a second call closes it with the sequence
// the first reply returned, 4711. Success gives 1.
TEST(RestorePoints, OpenedThenClosedWithItsSequence) {
    FakeRestore r;
    r.replies = {{true, 0, 4711}, {true, 0, 4711}};
    EXPECT_EQ(restorePoint("Before scheduled maintenance", r.set()), 1);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].eventType, kBeginSystemChange);
    EXPECT_EQ(r.calls[0].pointType, kModifySettings);
    EXPECT_EQ(r.calls[0].sequence, 0);
    EXPECT_EQ(r.calls[0].description, u"Tamsel: Before scheduled maintenance");
    EXPECT_EQ(r.calls[1].eventType, kEndSystemChange);
    EXPECT_EQ(r.calls[1].sequence, 4711);

    struct Case {
        const char* name;
        std::vector<RestorePointReply> replies;
        std::size_t calls;
    } failures[] = {
        {"call failed", {{false, 0, 1}}, 1},
        {"status not zero", {{true, 1058, 1}}, 1},
        {"closing failed", {{true, 0, 1}, {false, 0, 1}}, 2},
    };
    // A failed call or a status other than zero on opening makes one call and no closing; a failed
    // close still gives 0.
    for (const auto& c : failures) {
        FakeRestore f;
        f.replies = c.replies;
        EXPECT_EQ(restorePoint("x", f.set()), 0) << c.name;
        EXPECT_EQ(f.calls.size(), c.calls) << c.name;
    }
    // With no setter at all, the answer is 0.
    EXPECT_EQ(restorePoint("x", SetRestorePoint()), 0);
}

TEST(RestorePoints, StatusReplies) {
    // Reason text appears only when unavailable: the first flag false gives the edition reason,
    // and the second flag true gives the System Protection reason.
    EXPECT_EQ(restoreStatusJson(true, false), R"({"available":true,"reason":""})");
    EXPECT_EQ(restoreStatusJson(false, false),
              R"({"available":false,"reason":"This edition of Windows doesn't support System Restore."})");
    EXPECT_EQ(restoreStatusJson(true, true),
              R"({"available":false,"reason":"System Protection is turned off, so Tamsel can't create a restore )"
              R"(point before automated changes. Turn it on in System Properties > System Protection."})");
}

}  // namespace
}  // namespace tamsel
