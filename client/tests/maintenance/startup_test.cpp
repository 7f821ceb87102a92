/*
 * Tests the startup-maintenance helpers: naming and command-path rules, decoding and writing
 * approval values, switching and listing entries through an injected StartupPlatform, the logon
 * task definition, startup change tracking against a snapshot file, and the drive-space and
 * disk-health reply. Platform access is replaced by lambdas, so tests can record approval writes
 * or serve a registry and startup folders held in memory. FixedClock pins the clock for the one
 * write that carries a time. The change-tracking tests call watchStartupReply several times on one
 * snapshot path, so each result depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "base/clock.h"
#include "base/page_command.h"
#include "base/text.h"
#include "maintenance/logon_task.h"
#include "maintenance/startup.h"
#include "maintenance/watch.h"
#include "support/held_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

// For its lifetime, makes the clock return one constant time. The destructor passes an empty
// function to setClock so later tests do not see the fixed time. The object must outlive every
// call that reads the clock.
struct FixedClock {
    explicit FixedClock(std::int64_t now) {
        setClock([now] { return now; });
    }
    ~FixedClock() { setClock({}); }
};

// --- Names and command paths ----------------------------------------------

TEST(StartupNames, BrowserAutoLaunchValuesAndHexSuffixes) {
    // Mixes upper- and lower-case hex digits, so the suffix rule is shown to accept both cases.
    const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
    // The cases show the rules. A known browser prefix maps to its display name with or without a
    // suffix. Any other name loses a suffix of exactly 16 hex digits after its last underscore. A
    // 15-digit or non-hex suffix, or an empty one, leaves the name whole.
    struct Case {
        std::string value;
        std::string name;
    } cases[] = {
        {"MicrosoftEdgeAutoLaunch_" + hex32, "Microsoft Edge"},
        {"GoogleChromeAutoLaunch_" + hex32, "Google Chrome"},
        {"MicrosoftEdgeAutoLaunch", "Microsoft Edge"},
        {"Updater_0123456789abcdef", "Updater"},           // exactly 16 digits
        {"Updater_0123456789abcde", "Updater_0123456789abcde"},  // 15
        {"Updater_0123456789abcdeg", "Updater_0123456789abcdeg"},  // not hexadecimal
        {"My_Tool_0123456789abcdef", "My_Tool"},           // only the last underscore counts
        {"Tool_", "Tool_"},
        {"MicrosoftEdgeAutoLaunch_short", "Microsoft Edge"},  // uncut, still the browser's prefix
        {"Steam", "Steam"},
    };
    // Streaming the input names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(browserAutoLaunchName(c.value), c.name) << c.value;
}

TEST(StartupNames, CommandPaths) {
    // This expander replaces only the first "%ProgramFiles%" and always succeeds, so it shows
    // whether expansion happens before or after the path is cut from its arguments.
    const ExpandEnvironment expand = [](const std::string& path) -> std::optional<std::string> {
        std::string out = path;
        const std::string var = "%ProgramFiles%";
        if (auto at = out.find(var); at != std::string::npos) out.replace(at, var.size(), "C:\\Program Files");
        return out;
    };
    // Trace of the rules. A quoted command runs to the closing quote, or to the end if there is
    // none. An unquoted one runs through the first ".exe" in any case, even across blanks;
    // otherwise it stops at the first blank. The run.cmd case shows the cut happens before
    // expansion: "%ProgramFiles%\y\run.cmd" is cut at " /q" first, and only then does the
    // expansion add the blank in "Program Files".
    struct Case {
        const char* command;
        const char* path;
    } cases[] = {
        {"\"C:\\Program Files\\App\\app.exe\" --min /x", "C:\\Program Files\\App\\app.exe"},
        {"\"C:\\No End\\tool.exe -a", "C:\\No End\\tool.exe -a"},  // no closing quote: to the end
        {"\"\" -a", ""},
        {"C:\\Tools\\x.EXE -a", "C:\\Tools\\x.EXE"},
        {"C:\\My Tools\\x.exe.old\\y.exe /s", "C:\\My Tools\\x.exe"},  // the first ".exe" wins
        {"%ProgramFiles%\\y\\run.cmd /q", "C:\\Program Files\\y\\run.cmd"},
        {"%ProgramFiles%\\App\\app.exe", "C:\\Program Files\\App\\app.exe"},
        {"notepad", "notepad"},
        {"a b", "a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandCommandPath(c.command, expand), c.path) << c.command;

    // An expansion that fails keeps the path as it was.
    auto failing = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // The arguments are still cut off when expansion fails; only the variable stays unexpanded.
    EXPECT_EQ(expandCommandPath("%X%\\a.exe -q", failing), "%X%\\a.exe");
}

// The bands, tested on both sides of each edge: below 26214400 bytes (25 × 1048576) is low, from
// there up to 104857599 is med, and from 104857600 (100 × 1048576) upward is high.
TEST(StartupNames, ImpactBands) {
    EXPECT_EQ(startupImpact(std::nullopt), "missing");  // a file that is not there slows nothing
    EXPECT_EQ(startupImpact(0), "low");
    EXPECT_EQ(startupImpact(26214399), "low");
    EXPECT_EQ(startupImpact(26214400), "med");
    EXPECT_EQ(startupImpact(30ull << 20), "med");
    EXPECT_EQ(startupImpact(104857599), "med");
    EXPECT_EQ(startupImpact(104857600), "high");
    EXPECT_EQ(startupImpact(150ull << 20), "high");
}

// --- Approval values ---------------------------------------------------------

TEST(StartupApproved, OnlyTheLowBitOfTheFirstByteOfAReadableValueCounts) {
    // Returns a zero-filled string of the given size whose first bytes are the listed values. The
    // size must be at least the number of listed values.
    auto bytes = [](std::initializer_list<int> b, std::size_t size) {
        std::string s(size, '\0');
        std::size_t i = 0;
        for (int v : b) s[i++] = static_cast<char>(v);
        return s;
    };
    // Rule shown by the cases: a missing or empty value counts as on, and so does one longer than
    // 64 bytes. For lengths 1 to 64, only the low bit of the first byte counts, and an odd byte
    // means off. For example, 6 is binary 110, so it is on; 7 is 111, so it is off.
    struct Case {
        std::optional<std::string> value;
        bool on;
        const char* what;
    } cases[] = {
        {std::nullopt, true, "missing"},
        {std::string(), true, "length 0"},
        {bytes({2}, 12), true, "2, as written when switched on"},
        {bytes({3}, 12), false, "3, as written when switched off"},
        {bytes({6}, 12), true, "6"},
        {bytes({7}, 12), false, "7"},
        {bytes({3, 0}, 2), false, "length 2"},
        {bytes({7, 0, 0}, 3), false, "length 3"},
        {bytes({2, 0, 0, 0, 0, 0}, 6), true, "length 6"},
        {bytes({1}, 7), false, "length 7"},
        {bytes({3}, 64), false, "64 bytes still fit"},
        {bytes({3}, 65), true, "longer than 64 bytes"},
        {bytes({0xff}, 1), false, "0xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(startupApprovedIsOn(c.value), c.on) << c.what;
}

// Records one writeApproved call: the hive root, the full key path, the value name and the raw
// bytes written.
struct Write {
    StartupRoot root;
    std::string key, name, bytes;
};

// Every source holds the entries the tests switch: "Tool" and "a|b|c" in each
// Run key, "App.lnk" and "A.lnk" in each startup folder.
StartupPlatform recordingPlatform(std::vector<Write>& writes, bool succeed = true) {
    StartupPlatform p;
    p.runValues = [](const StartupSource&) {
        return std::vector<RunValue>{{"Tool", "C:\\Tool\\tool.exe"}, {"a|b|c", "abc.exe"}};
    };
    p.folderFiles = [](const StartupSource&) {
        return StartupFolderListing{"C:\\Startup", {"App.lnk", "A.lnk"}};
    };
    // The lambda holds the caller's vector by reference, so that vector must outlive every use of
    // the returned platform. The succeed flag lets a test make every write report failure.
    p.writeApproved = [&writes, succeed](StartupRoot root, const std::string& key, const std::string& name,
                                         const std::string& bytes) {
        writes.push_back({root, key, name, bytes});
        return succeed;
    };
    return p;
}

// Each source's approval key is this prefix followed by "Run", "Run32" or "StartupFolder".
const std::string kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

TEST(StartupSet, WritesTwelveBytesWithTheTimeOfASwitchOff) {
    FixedClock clock(1700000000);  // FILETIME 133444736000000000 = 0x01DA1747C66D0000
    std::vector<Write> writes;
    auto p = recordingPlatform(writes);

    // The return value is the count of entries switched, so 1 means one approval value was
    // written.
    EXPECT_EQ(startupSetWith(p, "folder|user|App.lnk", false), 1);
    EXPECT_EQ(startupSetWith(p, "folder|user|App.lnk", true), 1);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].root, StartupRoot::CurrentUser);
    EXPECT_EQ(writes[0].key, kApproved + "StartupFolder");
    EXPECT_EQ(writes[0].name, "App.lnk");
    // First byte 3, an odd value, means off. Bytes 4 to 11 hold the FILETIME from the clock
    // comment above, least significant byte first (00 00 6d c6 47 17 da 01).
    EXPECT_EQ(writes[0].bytes, std::string("\x03\0\0\0\x00\x00\x6d\xc6\x47\x17\xda\x01", 12));
    // Switching on writes first byte 2 and zeros everywhere else, so no time is stored.
    EXPECT_EQ(writes[1].bytes, std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_TRUE(startupApprovedIsOn(writes[1].bytes));
    EXPECT_FALSE(startupApprovedIsOn(writes[0].bytes));
}

// Source mapping: hkcu goes to CurrentUser/Run, hklm to LocalMachine/Run, hklm32 to
// LocalMachine/Run32, user to CurrentUser/StartupFolder and common to LocalMachine/StartupFolder.
// The name is everything after the second "|", so "a|b|c" stays whole.
TEST(StartupSet, EachSourceWritesUnderItsRootAndApprovedKey) {
    std::vector<Write> writes;
    auto p = recordingPlatform(writes);
    struct Case {
        const char* id;
        StartupRoot root;
        std::string key;
        std::string name;
    } cases[] = {
        {"run|hkcu|Tool", StartupRoot::CurrentUser, kApproved + "Run", "Tool"},
        {"run|hklm|Tool", StartupRoot::LocalMachine, kApproved + "Run", "Tool"},
        {"run|hklm32|Tool", StartupRoot::LocalMachine, kApproved + "Run32", "Tool"},
        {"folder|user|A.lnk", StartupRoot::CurrentUser, kApproved + "StartupFolder", "A.lnk"},
        {"folder|common|A.lnk", StartupRoot::LocalMachine, kApproved + "StartupFolder", "A.lnk"},
        {"run|hkcu|a|b|c", StartupRoot::CurrentUser, kApproved + "Run", "a|b|c"},
    };
    for (const auto& c : cases) {
        // Cleared in each pass so that index 0 always holds this case's write.
        writes.clear();
        EXPECT_EQ(startupSetWith(p, c.id, true), 1) << c.id;
        ASSERT_EQ(writes.size(), 1u) << c.id;
        EXPECT_EQ(writes[0].root, c.root) << c.id;
        EXPECT_EQ(writes[0].key, c.key) << c.id;
        EXPECT_EQ(writes[0].name, c.name) << c.id;
    }

    // The write's own failure is reported.
    std::vector<Write> refused;
    // A refused write is still attempted exactly once, but the switch counts as 0.
    EXPECT_EQ(startupSetWith(recordingPlatform(refused, false), "run|hkcu|Tool", false), 0);
    EXPECT_EQ(refused.size(), 1u);
}

// Hidden danger: a value written under any name the page sends fills the
// registry (200 names of 16,000 characters).
TEST(StartupSet, OnlyAnIdOfAnEntryThatExistsIsSwitched) {
    std::vector<Write> writes;
    auto p = recordingPlatform(writes);
    const std::string longName(16000, 'n');
    // Every id here is well formed but names no listed entry. The cases are a Run name asked for
    // under a folder, a folder name asked for under Run, "a|b" as a prefix of "a|b|c", an extra or
    // missing ".lnk", and a trailing blank. Matching is exact.
    for (const std::string& id : std::vector<std::string>{"run|hkcu|Missing", "run|hkcu|" + longName, "folder|user|" + longName,
                                 "folder|user|Tool", "run|hklm|App.lnk", "run|hkcu|a|b", "folder|common|A.lnk.lnk",
                                 "run|hkcu|Tool ", "folder|user|App"}) {
        EXPECT_EQ(startupSetWith(p, id, false), 0) << id.substr(0, 40);
    }
    EXPECT_TRUE(writes.empty());
    // A folder that cannot be found holds no entry.
    p.folderFiles = [](const StartupSource&) { return StartupFolderListing{"", {"App.lnk"}}; };
    EXPECT_EQ(startupSetWith(p, "folder|user|App.lnk", false), 0);
    // With no runValues function set, no Run entry can be confirmed, so nothing is written.
    p.runValues = {};
    EXPECT_EQ(startupSetWith(p, "run|hkcu|Tool", false), 0);
    EXPECT_TRUE(writes.empty());
}

TEST(StartupSet, IdsTheListDoesNotProduceWriteNothing) {
    // Only the first two "|" split the id; the rest, including any further "|", is the name.
    auto parsed = parseStartupId("run|hkcu|a|b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::tie(parsed->kind, parsed->source, parsed->name), std::make_tuple("run", "hkcu", "a|b"));

    std::vector<Write> writes;
    auto p = recordingPlatform(writes);
    // Rejected forms: fewer than three parts, an empty kind, source or name, an unknown kind, and
    // a source that does not belong to the kind. Folders take only user and common; Run takes only
    // hkcu, hklm and hklm32. Matching is case-sensitive, and blanks are not trimmed.
    for (const char* id : {"", "run", "run|hkcu", "run|hkcu|", "|hkcu|Tool", "run||Tool", "svc|hkcu|Tool",
                           "run|hkcc|Tool", "run|user|Tool", "folder|hkcu|A.lnk", "folder|hklm32|A.lnk",
                           "RUN|hkcu|Tool", "run|HKCU|Tool", "run|hkcu |Tool"}) {
        EXPECT_FALSE(parseStartupId(id)) << id;
        EXPECT_EQ(startupSetWith(p, id, false), 0) << id;
    }
    EXPECT_TRUE(writes.empty());
}

// --- The list ----------------------------------------------------------------

// A registry and two folders in memory.
struct FakeStartup {
    // Keyed by source key ("hkcu", "hklm", "hklm32"); a missing key lists nothing.
    std::map<std::string, std::vector<RunValue>> run;  // by source key
    // Keyed by "user" or "common".
    std::map<std::string, StartupFolderListing> folders;
    // Keyed by root, full approval key path and value name; a missing tuple reads as nullopt,
    // which counts as on.
    std::map<std::tuple<StartupRoot, std::string, std::string>, std::string> approved;
    // Keyed by path after expansion; a missing path gives nullopt, which is rated "missing".
    std::map<std::string, std::uint64_t> sizes;

    // Each lambda captures this, so the FakeStartup must outlive the returned platform.
    StartupPlatform platform() const {
        StartupPlatform p;
        p.runValues = [this](const StartupSource& s) {
            auto it = run.find(std::string(s.key));
            return it == run.end() ? std::vector<RunValue>{} : it->second;
        };
        p.folderFiles = [this](const StartupSource& s) {
            auto it = folders.find(std::string(s.key));
            return it == folders.end() ? StartupFolderListing{} : it->second;
        };
        p.readApproved = [this](StartupRoot root, const std::string& key,
                                const std::string& name) -> std::optional<std::string> {
            auto it = approved.find({root, key, name});
            if (it == approved.end()) return std::nullopt;
            return it->second;
        };
        p.expand = [](const std::string& path) -> std::optional<std::string> {
            // Only this one path is rewritten; every other path comes back unchanged.
            return path == "%APP%\\a.exe" ? "C:\\Apps\\a.exe" : path;
        };
        p.fileSize = [this](const std::string& path) -> std::optional<std::uint64_t> {
            auto it = sizes.find(path);
            if (it == sizes.end()) return std::nullopt;
            return it->second;
        };
        return p;
    }
};

TEST(StartupList, AllFivePlacesInOrderWithStateAndImpact) {
    FakeStartup f;
    // "Small" expands through %APP% to a 1000-byte file, so it is rated low. "Empty" cuts to an
    // empty path: the raw command is shown as its path and it is rated "missing".
    f.run["hkcu"] = {{"Small", "\"%APP%\\a.exe\" /tray"}, {"Empty", "\"\" x"}};
    f.run["hklm"] = {{"Big", "C:\\Big\\big.exe"}, {"Both", "C:\\Both\\b.exe"}};
    // "Both" appears under both machine views, gets a separate id in each, and has its state
    // looked up under Run and Run32 respectively.
    f.run["hklm32"] = {{"Both", "C:\\Both\\b.exe"}, {"Gone", "C:\\Gone\\g.exe"}};
    // Folder entries drop the extension from the shown name ("App.lnk" becomes "App"); "No dot"
    // stays whole. The path joins folder and file with one backslash, even where the folder
    // already ends in one, as "common" does.
    f.folders["user"] = {"C:\\Users\\u\\Start Menu\\Programs\\Startup", {"App.lnk", "No dot"}};
    f.folders["common"] = {"C:\\ProgramData\\Startup\\", {"Shared.lnk"}};
    f.sizes = {{"C:\\Apps\\a.exe", 1000}, {"C:\\Big\\big.exe", 150ull << 20}, {"C:\\Both\\b.exe", 30ull << 20}};
    // Off: the 64-bit Both (in Run), the 32-bit Gone (in Run32), App.lnk. The
    // 32-bit Both's state is not read from the 64-bit value.
    const std::string off = std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12);
    f.approved[{StartupRoot::LocalMachine, kApproved + "Run", "Both"}] = off;
    f.approved[{StartupRoot::LocalMachine, kApproved + "Run32", "Gone"}] = off;
    f.approved[{StartupRoot::CurrentUser, kApproved + "StartupFolder", "App.lnk"}] = off;
    // Same names under other roots or keys change nothing.
    f.approved[{StartupRoot::CurrentUser, kApproved + "Run", "Shared.lnk"}] = off;
    f.approved[{StartupRoot::LocalMachine, kApproved + "Run", "Small"}] = off;

    // Expected order: hkcu, hklm, hklm32, the user folder, then the common folder, each in its
    // listing order. Folder entries are rated low although no size is known for their files.
    auto entries = collectStartupEntries(f.platform());
    struct Want {
        const char* id;
        const char* name;
        const char* path;
        const char* type;
        bool on;
        const char* impact;
    } want[] = {
        {"run|hkcu|Small", "Small", "C:\\Apps\\a.exe", "HKCU Run", true, "low"},
        {"run|hkcu|Empty", "Empty", "\"\" x", "HKCU Run", true, "missing"},
        {"run|hklm|Big", "Big", "C:\\Big\\big.exe", "HKLM Run", true, "high"},
        {"run|hklm|Both", "Both", "C:\\Both\\b.exe", "HKLM Run", false, "med"},
        {"run|hklm32|Both", "Both", "C:\\Both\\b.exe", "HKLM Run (32-bit)", true, "med"},
        {"run|hklm32|Gone", "Gone", "C:\\Gone\\g.exe", "HKLM Run (32-bit)", false, "missing"},
        {"folder|user|App.lnk", "App", "C:\\Users\\u\\Start Menu\\Programs\\Startup\\App.lnk", "Startup folder",
         false, "low"},
        {"folder|user|No dot", "No dot", "C:\\Users\\u\\Start Menu\\Programs\\Startup\\No dot", "Startup folder",
         true, "low"},
        {"folder|common|Shared.lnk", "Shared", "C:\\ProgramData\\Startup\\Shared.lnk", "Startup folder (all users)",
         true, "low"},
    };
    // Asserted first, so the index loop below cannot read past either array.
    ASSERT_EQ(entries.size(), std::size(want));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& w = want[i];
        EXPECT_EQ(e.id, w.id);
        EXPECT_EQ(e.name, w.name) << w.id;
        EXPECT_EQ(e.path, w.path) << w.id;
        EXPECT_EQ(e.type, w.type) << w.id;
        EXPECT_EQ(e.on, w.on) << w.id;
        EXPECT_EQ(e.impact, w.impact) << w.id;
    }

    // A folder that cannot be found lists nothing, even with names given.
    FakeStartup noFolder;
    // An empty folder path drops all of that folder's names.
    noFolder.folders["user"] = {"", {"Ghost.lnk"}};
    EXPECT_TRUE(collectStartupEntries(noFolder.platform()).empty());
}

TEST(StartupList, ReplyIsCompactSortedAndValidForAnyName) {
    StartupEntry e{"run|hkcu|A\x01\"B", "A\x01\"B", "C:\\a.exe", "HKCU Run", false, "low"};
    EXPECT_EQ(dumpCompact(startupListJson({e})),
              "[{\"id\":\"run|hkcu|A\\u0001\\\"B\",\"impact\":\"low\",\"name\":\"A\\u0001\\\"B\",\"on\":false,"
              "\"path\":\"C:\\\\a.exe\",\"type\":\"HKCU Run\"}]");
    EXPECT_EQ(dumpCompact(startupListJson({})), "[]");
    // A name that is not UTF-8 still gives a parsable reply.
    e.name = "bad \xC3";
    // An invalid UTF-8 byte must not break the reply; parsing with exceptions turned off returns a
    // discarded value on failure, which this rejects.
    EXPECT_FALSE(json::parse(dumpCompact(startupListJson({e})), nullptr, false).is_discarded());
}

// --- The logon task --------------------------------------------------------

std::string taskXml(const std::string& user, const std::string& command) {
    // Builds the exact expected definition text. Callers pass the user and command already
    // XML-escaped; the user appears twice, in the trigger and in the principal.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           "  <RegistrationInfo><Description>Starts Tamsel so scheduled maintenance can run.</Description>"
           "</RegistrationInfo>\r\n"
           "  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" +
           user +
           "</UserId></LogonTrigger></Triggers>\r\n"
           "  <Principals><Principal id=\"Author\"><UserId>" +
           user +
           "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel></Principal>"
           "</Principals>\r\n"
           "  <Settings>\r\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
           "    <AllowHardTerminate>false</AllowHardTerminate>\r\n"
           "    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
           "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
           "    <IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle>"
           "</IdleSettings>\r\n"
           "    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
           "    <Enabled>true</Enabled>\r\n"
           "    <Hidden>false</Hidden>\r\n"
           "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
           "    <WakeToRun>false</WakeToRun>\r\n"
           "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
           "    <Priority>7</Priority>\r\n"
           "  </Settings>\r\n"
           "  <Actions Context=\"Author\"><Exec><Command>" +
           command +
           "</Command><Arguments>--tray</Arguments></Exec></Actions>\r\n"
           "</Task>\r\n";
}

// The user id is the domain and user joined by a backslash, or the user alone when the domain is
// empty. Escaping covers only &, < and >; quotes and apostrophes stay as they are, and the domain
// is escaped too ("R&D").
TEST(LogonTask, DefinitionTextWithEscapedUserAndPath) {
    struct Case {
        const char* domain;
        const char* user;
        const char* program;
        std::string userXml;
        std::string commandXml;
    } cases[] = {
        {"OFFICE", "ann", "C:\\Program Files\\Tamsel\\tamsel.exe", "OFFICE\\ann",
         "C:\\Program Files\\Tamsel\\tamsel.exe"},
        {"", "ann", "C:\\Tools & <Stuff>\\tamsel.exe", "ann", "C:\\Tools &amp; &lt;Stuff&gt;\\tamsel.exe"},
        {"R&D", "o'brien \"x\"", "C:\\it's\\t.exe", "R&amp;D\\o'brien \"x\"", "C:\\it's\\t.exe"},
    };
    for (const auto& c : cases) {
        std::string id = logonTaskUserId(c.domain, c.user);
        EXPECT_EQ(logonTaskXml(id, c.program), taskXml(c.userXml, c.commandXml)) << c.program;
    }
    // An empty domain and an empty user give an empty id.
    EXPECT_EQ(logonTaskUserId("", ""), "");
}

TEST(LogonTask, FileIsUtf16LittleEndianWithByteOrderMark) {
    // Even empty text starts with the byte order mark FF FE.
    EXPECT_EQ(logonTaskFileBytes(""), "\xFF\xFE");
    // "a", "é" (U+00E9), "€" (U+20AC), and U+1F600 as a surrogate pair.
    EXPECT_EQ(logonTaskFileBytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n"),
              std::string("\xFF\xFE" "a\0" "\xE9\0" "\xAC\x20" "\x3D\xD8\x00\xDE" "\r\0\n\0", 16));
    std::string bytes = logonTaskFileBytes(logonTaskXml("ann", "C:\\t.exe"));
    EXPECT_EQ(bytes.size(), 2 + 2 * taskXml("ann", "C:\\t.exe").size());  // all ASCII: two bytes each
}

TEST(LogonTask, SchtasksDeleteLineQuotesItsPath) {
    // A path without blanks stays unquoted; a path with a blank is quoted.
    EXPECT_EQ(schtasksDeleteCommandLine("C:\\Windows\\system32\\schtasks.exe"),
              "C:\\Windows\\system32\\schtasks.exe /Delete /TN Tamsel /F");
    // Blanks stay inside one argument: no shell ever reads the line.
    EXPECT_EQ(schtasksDeleteCommandLine("C:\\Win dows\\schtasks.exe"),
              "\"C:\\Win dows\\schtasks.exe\" /Delete /TN Tamsel /F");
}

// --- Startup change tracking -------------------------------------------------

struct Snapshot {
    // Each Snapshot owns a fresh temporary folder, so tests never share a snapshot file; text()
    // reads the file again on each call.
    test::TempDir dir;
    std::filesystem::path path = dir / "startup_snapshot.json";
    std::string text() const { return test::readFileText(path); }
};

TEST(WatchStartup, FirstRunThenUnchangedThenAddedAndRemoved) {
    Snapshot s;
    const std::string list =
        R"([{"id":"run|hkcu|B","name":"B","path":"C:\\b.exe","on":true},)"
        R"({"id":"run|hklm|A","name":"A","path":"C:\\a.exe","on":false}])";
    // With no snapshot yet, the reply is a first run. It lists nothing as added or removed, even
    // though two entries exist.
    EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
              R"({"added":[],"first_run":true,"removed":[],"total":2})");
    // Only name and command pairs are stored, sorted by name; "id" and "on" are dropped.
    EXPECT_EQ(s.text(), R"({"entries":[["A","C:\\a.exe"],["B","C:\\b.exe"]]})");
    // No temporary files may be left in the folder after the snapshot is written.
    EXPECT_FALSE(test::hasTemporaryFiles(s.dir.path()));

    // Unchanged; the enabled state is not part of the key.
    const std::string flipped =
        R"([{"name":"A","path":"C:\\a.exe","on":true},{"name":"B","path":"C:\\b.exe","on":false}])";
    EXPECT_EQ(dumpCompact(watchStartupReply(flipped, s.path)),
              R"({"added":[],"first_run":false,"removed":[],"total":2})");

    // B gone, C and D new (the command member wins over the path).
    const std::string changed =
        R"([{"name":"D","command":"d.exe","path":"C:\\ignored.exe"},{"name":"A","path":"C:\\a.exe"},)"
        R"({"name":"C","path":"C:\\c.exe"}])";
    // Added entries come sorted, each with name and command; removed entries give only the name.
    // "total" is the number of distinct keys in the current list.
    EXPECT_EQ(dumpCompact(watchStartupReply(changed, s.path)),
              R"({"added":[{"command":"C:\\c.exe","name":"C"},{"command":"d.exe","name":"D"}],)"
              R"("first_run":false,"removed":["B"],"total":3})");
    EXPECT_EQ(s.text(), R"({"entries":[["A","C:\\a.exe"],["C","C:\\c.exe"],["D","d.exe"]]})");
}

TEST(WatchStartup, KeysAreDistinctNameAndCommandPairs) {
    Snapshot s;
    // The same program under both machine Run views counts once; an item with
    // neither name nor command, and items that are not objects, are skipped.
    const std::string list =
        R"({"items":[{"name":"Both","path":"C:\\b.exe","type":"HKLM Run"},)"
        R"x({"name":"Both","path":"C:\\b.exe","type":"HKLM Run (32-bit)"},)x"
        R"({"name":"","path":""},{"type":"x"},7,"text",{"name":"NoPath"},{"path":"C:\\anon.exe"}]})";
    // The list may be an object with an "items" array. Non-objects and items with both fields
    // empty or absent are skipped. A missing path counts as an empty command, and a missing name
    // as an empty name.
    EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
              R"({"added":[],"first_run":true,"removed":[],"total":3})");
    EXPECT_EQ(s.text(), R"({"entries":[["","C:\\anon.exe"],["Both","C:\\b.exe"],["NoPath",""]]})");
}

TEST(WatchStartup, SnapshotOddities) {
    const std::string list = R"([{"name":"A","path":"a"},{"name":"B","path":"b"}])";
    {
        // Numbers and other values in "keys" are ignored; a removed key
        // without "|" is shown whole.
        Snapshot s;
        // Only strings in "keys" are read. "A|a" matches A, the "B|b" inside an object is ignored
        // so B reads as added, and "Old" has no "|" so its whole text is the removed name.
        test::writeFileText(s.path, R"({"keys":["A|a",1,2.5,null,{"k":"B|b"},"Old"]})");
        EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
                  R"({"added":[{"command":"b","name":"B"}],"first_run":false,"removed":["Old"],"total":2})");
    }
    // A truncated file, a file that is not JSON, a bare array, a "keys" that is not an array, an
    // empty object and an empty file all read as no snapshot. The file is then overwritten with
    // the current entries.
    for (const char* damaged : {"{\"keys\":[\"A|a\"", "not json", "[\"A|a\"]", "{\"keys\":\"A|a\"}", "{}", ""}) {
        Snapshot s;
        test::writeFileText(s.path, damaged);
        EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
                  R"({"added":[],"first_run":true,"removed":[],"total":2})")
            << damaged;
        EXPECT_EQ(s.text(), R"({"entries":[["A","a"],["B","b"]]})") << damaged;
    }
}

// A "|" inside a name or a command does not join two entries into one.
TEST(WatchStartup, FieldsStayApartWhateverTheyHold) {
    Snapshot s;
    const std::string first = R"([{"name":"a|b","command":"c"},{"name":"x","command":"y"}])";
    const std::string second = R"([{"name":"a","command":"b|c"},{"name":"x","command":"y"}])";
    watchStartupReply(first, s.path);
    // Comparing the two fields separately keeps "a|b"/"c" and "a"/"b|c" apart, which joining them
    // with "|" would not.
    EXPECT_EQ(dumpCompact(watchStartupReply(second, s.path)),
              R"({"added":[{"command":"b|c","name":"a"}],"first_run":false,"removed":["a|b"],"total":2})");
    EXPECT_EQ(s.text(), R"({"entries":[["a","b|c"],["x","y"]]})");

    // Entries that are not two strings are ignored.
    test::writeFileText(s.path, R"({"entries":[["a","b|c"],["x"],["x","y",1],[1,"y"],"x|y",{"a":"b"}]})");
    EXPECT_EQ(dumpCompact(watchStartupReply(second, s.path)),
              R"({"added":[{"command":"y","name":"x"}],"first_run":false,"removed":[],"total":2})");
}

// A snapshot of "name|command" texts, as earlier versions wrote it, is
// compared as it was written: nothing reads as changed because the format
// did, and the next snapshot keeps the fields apart.
TEST(WatchStartup, AnOlderSnapshotIsReadOnceAsItWasWritten) {
    Snapshot s;
    // Keys in the older format are compared with the current name and command joined by "|".
    // "P|x|y" therefore matches P with command "x|y", and only "Gone" is removed.
    test::writeFileText(s.path, R"({"keys":["A|C:\\a.exe","Gone|g","P|x|y"]})");
    const std::string list =
        R"([{"name":"A","path":"C:\\a.exe"},{"name":"P","command":"x|y"},{"name":"New","path":"n"}])";
    EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
              R"({"added":[{"command":"n","name":"New"}],"first_run":false,"removed":["Gone"],"total":3})");
    EXPECT_EQ(s.text(), R"({"entries":[["A","C:\\a.exe"],["New","n"],["P","x|y"]]})");
    // After the rewrite in the pair format, the same list reads as unchanged.
    EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
              R"({"added":[],"first_run":false,"removed":[],"total":3})");
}

TEST(WatchStartup, AListThatCannotBeReadLeavesTheSnapshotAlone) {
    Snapshot s;
    test::writeFileText(s.path, R"({"keys":["A|a"]})");
    // A list that cannot be read gives total 0 and no changes. first_run stays false because a
    // snapshot exists, and the snapshot is not rewritten.
    for (const char* list : {"", "not json", "{}", R"({"items":{}})", "\"text\"", "42"}) {
        EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
                  R"({"added":[],"first_run":false,"removed":[],"total":0})")
            << list;
        EXPECT_EQ(s.text(), R"({"keys":["A|a"]})") << list;
    }
    // An empty list is a list: everything was removed.
    EXPECT_EQ(dumpCompact(watchStartupReply("[]", s.path)),
              R"({"added":[],"first_run":false,"removed":["A"],"total":0})");
    EXPECT_EQ(s.text(), R"({"entries":[]})");
}

TEST(WatchStartup, AHeldSnapshotIsLeftForTheNextLook) {
    Snapshot s;
    test::writeFileText(s.path, R"({"keys":["A|a"]})");
    const std::string list = R"([{"name":"B","path":"b"}])";
    {
        // While the file is held, the snapshot is treated as unreadable: the reply is a first run
        // and the file is not replaced. The block ends the hold before the next call.
        test::HeldFile held(s.path);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
                  R"({"added":[],"first_run":true,"removed":[],"total":1})");
    }
    EXPECT_EQ(s.text(), R"({"keys":["A|a"]})");
    // Once the hold is released, the old key is still there to compare against.
    EXPECT_EQ(dumpCompact(watchStartupReply(list, s.path)),
              R"({"added":[{"command":"b","name":"B"}],"first_run":false,"removed":["A"],"total":1})");
}

TEST(WatchStartup, NoFolderOrAnUnwritableOneStillAnswers) {
    const std::string list = R"([{"name":"A","path":"a"}])";
    // With an empty path, or a folder that cannot be written, the reply is still built as a first
    // run.
    EXPECT_EQ(dumpCompact(watchStartupReply(list, {})), R"({"added":[],"first_run":true,"removed":[],"total":1})");
    test::TempDir dir;
    auto blocked = test::unwritableFolder(dir) / "startup_snapshot.json";
    EXPECT_EQ(dumpCompact(watchStartupReply(list, blocked)),
              R"({"added":[],"first_run":true,"removed":[],"total":1})");
}

// --- Storage health ----------------------------------------------------------

DriveSpace fixedDrive(char letter, std::uint64_t freeBytes, std::uint64_t totalBytes) {
    // Field order, as the cases below use it: drive letter, fixed-drive flag, whether the space
    // could be read, free bytes, total bytes.
    return {letter, true, true, freeBytes, totalBytes};
}

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(WatchDrives, ThresholdOutsideOneToNinetyIsTen) {
    struct Case {
        std::int64_t requested;
        std::int32_t used;
    } cases[] = {{0, 10}, {95, 10}, {-5, 10}, {91, 10}, {1, 1}, {90, 90}, {25, 25}};
    for (const auto& c : cases) EXPECT_EQ(lowSpaceThreshold(c.requested), c.used) << c.requested;
    // The page's texts, read as the row reads its argument.
    for (const char* text : {"0", "95", "abc", ""}) EXPECT_EQ(lowSpaceThreshold(readIntArg(text)), 10) << text;
    EXPECT_EQ(lowSpaceThreshold(readIntArg("90")), 90);

    // These drives are 10 %, 11 % and 90 % free.
    const std::vector<DriveSpace> drives = {fixedDrive('C', 10 * kGiB, 100 * kGiB),
                                            fixedDrive('D', 11 * kGiB, 100 * kGiB),
                                            fixedDrive('E', 90 * kGiB, 100 * kGiB)};
    // Keeps only the "low_space" part of the reply.
    auto low = [&](std::int64_t t) { return dumpCompact(watchDrivesReply(t, drives, "")["low_space"]); };
    EXPECT_EQ(low(0), R"(["C:"])");
    EXPECT_EQ(low(95), R"(["C:"])");
    // A drive counts as low when its free percentage is at or below the threshold. A threshold of
    // 0 or 95 falls back to 10.
    EXPECT_EQ(low(10), R"(["C:"])");   // 10 % free is low,
    EXPECT_EQ(low(11), R"(["C:","D:"])");  // 11 % only from a threshold of 11
    EXPECT_EQ(low(90), R"(["C:","D:","E:"])");  // at 90 % and threshold 90
    EXPECT_EQ(low(9), "[]");
}

TEST(WatchDrives, OnlyFixedDrivesWithAKnownSize) {
    // C shows the rounding down: just under 11 GiB free of just over 100 GiB gives free_gb 10,
    // total_gb 100 and free_pct 10. D, E and F are left out of the list.
    std::vector<DriveSpace> drives = {
        fixedDrive('C', 10 * kGiB + kGiB - 1, 100 * kGiB + 5),  // sizes round down
        {'D', false, true, kGiB, 2 * kGiB},                     // removable, optical or network
        {'E', true, false, 0, 0},                               // space could not be read
        fixedDrive('F', 0, 0),                                  // no size
        fixedDrive('G', 3 * kGiB, 4 * kGiB),
    };
    EXPECT_EQ(dumpCompact(watchDrivesReply(10, drives, "")),
              R"({"drives":[{"drive":"C:","free_gb":10,"free_pct":10,"total_gb":100},)"
              R"({"drive":"G:","free_gb":3,"free_pct":75,"total_gb":4}],"failing":[],"low_space":["C:"]})");
    // Sizes far beyond any disk keep an exact percentage.
    std::vector<DriveSpace> huge = {fixedDrive('Z', 0xFFFFFFFFFFFFFFF0ull / 2, 0xFFFFFFFFFFFFFFF0ull)};
    EXPECT_EQ(watchDrivesReply(10, huge, "")["drives"][0]["free_pct"], 50);
}

TEST(WatchDrives, FailingDisksFromTheInventoryReport) {
    // Only a boolean "healthy": false marks a disk as failing. A missing model is shown as "A
    // drive" and a missing status as "Not OK". A string "no", a missing flag and entries that are
    // not objects are skipped.
    const std::string report =
        R"({"cpu":{},"disks":[{"model":"Good SSD","sizeGB":512,"status":"OK","healthy":true},)"
        R"({"sizeGB":1000,"status":"Pred Fail","healthy":false},)"
        R"({"model":"Old HDD","healthy":false},)"
        R"({"model":"Quiet","status":"Unknown"},)"
        R"(7,"x",{"model":"Odd","healthy":"no"}]})";
    EXPECT_EQ(dumpCompact(watchDrivesReply(10, {}, report)),
              R"({"drives":[],"failing":[{"model":"A drive","status":"Pred Fail"},)"
              R"({"model":"Old HDD","status":"Not OK"}],"low_space":[]})");
    // A report that is empty, truncated, a bare array, or has "disks" as anything but an array
    // lists no failing disks and still answers.
    for (const char* unreadable : {"", "{", "[]", R"({"disks":{}})", R"({"disks":"none"})"})
        EXPECT_EQ(dumpCompact(watchDrivesReply(10, {}, unreadable)), R"({"drives":[],"failing":[],"low_space":[]})")
            << unreadable;
}

}  // namespace
}  // namespace tamsel
