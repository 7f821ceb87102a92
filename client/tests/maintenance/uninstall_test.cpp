// Installed programs, the uninstall command check, the leftover search and the
// purge planner, over a recorded registry and file system.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <variant>

#include "base/case_fold.h"
#include "base/text.h"
#include "maintenance/fake_tree.h"
#include "maintenance/uninstall.h"
#include "support/script_data.h"

namespace tamsel {
namespace {

// --- A recorded registry -----------------------------------------------------

using FakeValue = std::variant<std::wstring, std::uint32_t>;  // REG_SZ or REG_DWORD
using FakeKey = std::map<std::wstring, FakeValue>;

// Holds uninstall subkeys per source, in the order they were added, and hands them to
// readUninstallRegistry through an EnumerateUninstallSource function. Filters, merging and fields
// can so be tested without a registry.
struct FakeUninstallKeys {
    std::map<UninstallSource, std::vector<std::pair<std::wstring, FakeKey>>> sources;

    void add(UninstallSource source, const std::wstring& subkey, FakeKey values) {
        sources[source].emplace_back(subkey, std::move(values));
    }
    EnumerateUninstallSource enumerate() const {
        // The returned function captures this, so the FakeUninstallKeys must outlive it; a source
        // never added is skipped with no visit.
        return [this](UninstallSource source, const UninstallEntryVisitor& onEntry) {
            auto it = sources.find(source);
            if (it == sources.end()) return;
            for (const auto& [subkey, key] : it->second) {
                UninstallValues values;
                // A value stored as a number reads as empty text, and one stored as text reads as
                // no number, so a value of the wrong type behaves like a missing one. The filter
                // cases with SystemComponent as text and UninstallString as a number rely on this.
                values.text = [&key](const wchar_t* name) -> std::wstring {
                    auto v = key.find(name);
                    const std::wstring* s = v == key.end() ? nullptr : std::get_if<std::wstring>(&v->second);
                    return s ? *s : L"";
                };
                values.number = [&key](const wchar_t* name) -> std::optional<std::uint32_t> {
                    auto v = key.find(name);
                    const std::uint32_t* n = v == key.end() ? nullptr : std::get_if<std::uint32_t>(&v->second);
                    return n ? std::optional(*n) : std::nullopt;
                };
                // values captures key by reference, so it is valid only during this call.
                onEntry(subkey, values);
            }
        };
    }
    // An empty ProbePath is passed by default; the broken-entry test supplies one from FakeDisk.
    std::vector<InstalledApp> listed(const ProbePath& probe = {}) const {
        return readUninstallRegistry(enumerate(), probe).listed;
    }
};

// Only the two values an entry needs in order to be listed.
FakeKey program(const std::wstring& name, const std::wstring& uninstall = L"C:\\App\\u.exe") {
    return {{L"DisplayName", name}, {L"UninstallString", uninstall}};
}

// Takes key by value and returns the copy with name set, leaving the caller's key unchanged.
FakeKey with(FakeKey key, const std::wstring& name, FakeValue value) {
    key[name] = std::move(value);
    return key;
}

std::vector<std::wstring> names(const std::vector<InstalledApp>& apps) {
    std::vector<std::wstring> out;
    for (const auto& a : apps) out.push_back(a.name);
    return out;
}

// --- A recorded file system ----------------------------------------------------

struct FakeDisk {
    std::set<std::wstring> folders;             // existing folders, canonical spelling
    std::set<std::wstring> files;
    std::map<std::wstring, std::wstring> aliases;  // other spellings (short names, links on the way)

    std::optional<std::wstring> resolve(const std::wstring& raw) const {
        if (auto it = aliases.find(raw); it != aliases.end()) return it->second;
        std::wstring path = raw;
        while (path.size() > 3 && path.back() == L'\\') path.pop_back();
        for (const auto* set : {&folders, &files})
            for (const auto& p : *set)
                if (equalsNoCase(p, path)) return p;
        return std::nullopt;
    }
    // Classifies a path through resolve: an unresolved path is missing, and a resolved one is a
    // folder only when it is in folders.
    ProbePath probe() const {
        return [this](const std::wstring& path) {
            auto real = resolve(path);
            if (!real) return PathKind::missing;
            return folders.count(*real) ? PathKind::folder : PathKind::file;
        };
    }
    // nullopt for a path that resolves to nothing.
    Canonicalize canonicalize() const {
        return [this](const std::wstring& raw) { return resolve(raw); };
    }
};

// Ann's machine: the places the search builds on and the ones it never offers.
LeftoverPlaces annPlaces() {
    LeftoverPlaces p;
    p.localAppData = L"C:\\Users\\Ann\\AppData\\Local";
    p.roamingAppData = L"C:\\Users\\Ann\\AppData\\Roaming";
    p.programData = L"C:\\ProgramData";
    p.programFiles = L"C:\\Program Files";
    p.programFilesX86 = L"C:\\Program Files (x86)";
    p.profile = L"C:\\Users\\Ann";
    p.shared = {p.localAppData,
                p.roamingAppData,
                p.programData,
                p.programFiles,
                p.programFilesX86,
                p.profile,
                L"C:\\Users\\Ann\\AppData\\Local\\Programs",
                L"C:\\Program Files\\Common Files",
                L"C:\\Program Files (x86)\\Common Files",
                L"C:\\Users",
                L"C:\\Users\\Public",
                L"C:\\Users\\Ann\\Documents",
                L"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\INetCache",
                L"C:\\Windows"};
    p.trees = {L"C:\\Windows", L"C:\\Windows\\System32"};
    // Content folders of the profile, including a OneDrive folder with a suffix; the leftover
    // tests expect no location in or above these to be offered.
    p.userContent = {L"C:\\Users\\Ann\\Documents", L"C:\\Users\\Ann\\Pictures", L"C:\\Users\\Ann\\Music",
                     L"C:\\Users\\Ann\\Videos",    L"C:\\Users\\Ann\\Desktop",  L"C:\\Users\\Ann\\Downloads",
                     L"C:\\Users\\Ann\\OneDrive",  L"C:\\Users\\Ann\\OneDrive - Contoso\\Documents"};
    p.profileParents = {L"C:\\Users"};
    return p;
}

struct World {
    FakeDisk disk;
    std::set<std::wstring> keys;  // "HKCU\...", "HKLM\..." and "HKLM32\..." for the 32-bit view
    std::vector<std::wstring> keysAsked;
    std::vector<RegisteredProgram> registered;
    std::vector<std::wstring> listedNames;
    std::map<std::string, std::vector<RunValue>> run;  // startup values by source key

    // Every shared place exists as a folder, so a scan that failed to refuse one would find it.
    World() {
        for (const auto& f : annPlaces().shared) disk.folders.insert(f);
        disk.folders.insert(L"C:\\Windows\\System32");
    }

    LeftoverSeams seams() {
        LeftoverSeams s;
        s.places = annPlaces();
        s.registered = registered;
        s.listedNames = listedNames;
        s.probe = disk.probe();
        s.canonicalize = disk.canonicalize();
        s.keyExists = [this](RegistryHive hive, const std::wstring& subkey, bool view32) {
            std::wstring name = (hive == RegistryHive::currentUser ? L"HKCU\\" : view32 ? L"HKLM32\\" : L"HKLM\\") + subkey;
            keysAsked.push_back(name);
            return keys.count(name) != 0;
        };
        // Reports the folder path's length as its size, so expected sizes can be computed by hand:
        // C:\Program Files\App has 20 characters, hence sizeKb 20.
        s.folderSizeKb = [](const std::wstring& folder) -> std::uint64_t { return folder.size(); };
        s.runValues = [this](const StartupSource& source) {
            auto it = run.find(std::string(source.key));
            return it == run.end() ? std::vector<RunValue>{} : it->second;
        };
        // Replaces only the first %LOCALAPPDATA% and never fails; other variables stay as written.
        s.expand = [](const std::string& path) -> std::optional<std::string> {
            std::string out = path;
            const std::string variable = "%LOCALAPPDATA%";
            if (auto at = out.find(variable); at != std::string::npos)
                out.replace(at, variable.size(), "C:\\Users\\Ann\\AppData\\Local");
            return out;
        };
        return s;
    }
    std::vector<LeftoverItem> scan(const std::wstring& name, const std::wstring& publisher,
                                   const std::wstring& location) {
        return scanUninstallLeftovers(name, publisher, location, seams());
    }
};

std::vector<std::wstring> paths(const std::vector<LeftoverItem>& items) {
    std::vector<std::wstring> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

// The script with every data value replaced by D: what PowerShell reads as code.
std::string scriptCode(const std::string& script) {
    // Matches each PowerShell expression that decodes a Base64 string as UTF-16 text; replacing
    // each with D leaves only the script's code, which the test can compare without its data.
    static const std::regex data(R"(\(\[Text\.Encoding\]::Unicode\.GetString\(\[Convert\]::FromBase64String\('[A-Za-z0-9+/=]*'\)\)\))");
    return std::regex_replace(script, data, "D");
}

// --- Installed programs ----------------------------------------------------

TEST(InstalledPrograms, EntriesHiddenByTheRegistryFilters) {
    struct Case {
        const char* what;
        FakeKey key;
        bool listed;
    } cases[] = {
        {"plain", program(L"App"), true},
        {"no display name", {{L"UninstallString", std::wstring(L"u.exe")}}, false},
        {"SystemComponent dword 1", with(program(L"App"), L"SystemComponent", 1u), false},
        {"SystemComponent dword 2", with(program(L"App"), L"SystemComponent", 2u), true},
        {"SystemComponent as text", with(program(L"App"), L"SystemComponent", std::wstring(L"1")), true},
        {"any ParentKeyName", with(program(L"App"), L"ParentKeyName", std::wstring(L"x")), false},
        {"ReleaseType Hotfix", with(program(L"App"), L"ReleaseType", std::wstring(L"Hotfix")), false},
        {"ReleaseType SECURITY UPDATE", with(program(L"App"), L"ReleaseType", std::wstring(L"SECURITY UPDATE")), false},
        {"ReleaseType update", with(program(L"App"), L"ReleaseType", std::wstring(L"update")), false},
        {"ReleaseType Update Rollup", with(program(L"App"), L"ReleaseType", std::wstring(L"Update Rollup")), true},
        {"ReleaseType Service Pack", with(program(L"App"), L"ReleaseType", std::wstring(L"Service Pack")), true},
        {"no uninstall strings", {{L"DisplayName", std::wstring(L"App")}}, false},
        {"quiet string only",
         {{L"DisplayName", std::wstring(L"App")}, {L"QuietUninstallString", std::wstring(L"u.exe /S")}},
         true},
        {"uninstall string as a number", with(program(L"App"), L"UninstallString", 5u), false},
    };
    for (const auto& c : cases) {
        FakeUninstallKeys reg;
        reg.add(UninstallSource::machine64, L"K", c.key);
        EXPECT_EQ(reg.listed().size(), c.listed ? 1u : 0u) << c.what;
    }
}

// Names are merged without regard to case, letters beyond ASCII included. For a merged name, the
// 64-bit machine entry wins over the others, and the winning entry's spelling and fields are the
// ones listed.
TEST(InstalledPrograms, OneEntryPerNameWhateverItsCase) {
    FakeUninstallKeys reg;
    reg.add(UninstallSource::user, L"u1", program(L"app", L"user.exe"));
    reg.add(UninstallSource::machine32, L"m32a", program(L"APP", L"m32.exe"));
    reg.add(UninstallSource::machine64, L"hidden", with(program(L"Tool"), L"SystemComponent", 1u));
    reg.add(UninstallSource::machine64, L"m64a", program(L"App", L"m64.exe"));
    reg.add(UninstallSource::machine64, L"m64b", program(L"aPP", L"m64b.exe"));
    reg.add(UninstallSource::machine32, L"tool", program(L"TOOL", L"tool.exe"));
    // Case beyond ASCII, as Windows folds it.
    reg.add(UninstallSource::machine64, L"ae", program(L"\u00c4rger \u0416\u0443\u043a", L"ae.exe"));
    reg.add(UninstallSource::user, L"AE", program(L"\u00e4RGER \u0436\u0423\u041a", L"AE.exe"));
    UninstallRegistry r = readUninstallRegistry(reg.enumerate());
    ASSERT_EQ(names(r.listed), (std::vector<std::wstring>{L"App", L"\u00c4rger \u0416\u0443\u043a", L"TOOL"}));
    // m64a beats the user and 32-bit entries of the same name, and also m64b, which is enumerated
    // after it.
    EXPECT_EQ(r.listed[0].uninstall, L"m64.exe");  // 64-bit machine first, then the first enumerated
    EXPECT_EQ(r.listed[0].regKey, L"m64|m64a");
    // The hidden Tool entry is dropped before merging, so the 32-bit TOOL entry is the one shown.
    EXPECT_EQ(r.listed[2].regKey, L"m32|tool");  // a hidden entry of that name blocked nothing
    EXPECT_EQ(r.all.size(), 8u);                 // every entry stays registered, shown or not
}

// The icon loses a trailing ,index (0, 1 or -101) while its quotes are kept, and a comma inside a
// folder name, as in C:\A,1\app.ico, stays. EstimatedSize counts only as a DWORD. regKey is m32, u
// or m64, then | and the subkey. Scope is user for the user source and machine otherwise.
TEST(InstalledPrograms, FieldsIconsSizesAndRegistryReferences) {
    struct Case {
        UninstallSource source;
        std::wstring subkey;
        FakeKey extra;
        std::wstring icon, regKey;
        std::uint64_t sizeKb;
        const char* scope;
    } cases[] = {
        {UninstallSource::machine32, L"{ABC}", {{L"DisplayIcon", std::wstring(L"C:\\App\\app.exe,0")}},
         L"C:\\App\\app.exe", L"m32|{ABC}", 0, "machine"},
        {UninstallSource::user, L"Foo", {{L"DisplayIcon", std::wstring(L"C:\\A,1\\app.ico")}}, L"C:\\A,1\\app.ico",
         L"u|Foo", 0, "user"},
        {UninstallSource::machine64, L"Q", {{L"DisplayIcon", std::wstring(L"\"C:\\App\\a.exe\",0")}},
         L"\"C:\\App\\a.exe\"", L"m64|Q", 0, "machine"},
        {UninstallSource::machine64, L"N", {{L"DisplayIcon", std::wstring(L"C:\\App\\a.exe,-101")}, {L"EstimatedSize", 1234u}},
         L"C:\\App\\a.exe", L"m64|N", 1234, "machine"},
        {UninstallSource::machine64, L"T", {{L"EstimatedSize", std::wstring(L"1234")}}, L"", L"m64|T", 0, "machine"},
    };
    for (const auto& c : cases) {
        FakeUninstallKeys reg;
        FakeKey key = program(L"App");
        // The extra values override or add to the base entry.
        for (const auto& [k, v] : c.extra) key[k] = v;
        reg.add(c.source, c.subkey, key);
        auto apps = reg.listed();
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].icon, c.icon) << c.subkey;
        EXPECT_EQ(apps[0].regKey, c.regKey);
        EXPECT_EQ(apps[0].sizeKb, c.sizeKb) << c.subkey;
        EXPECT_EQ(apps[0].scope, c.scope);
    }
}

TEST(InstalledPrograms, BrokenWhenTheProgramIsGoneAndOnlyItsEntryIsLeft) {
    FakeDisk disk;
    disk.folders = {L"C:\\App", L"C:\\Dir.exe"};
    disk.files = {L"C:\\App\\u.exe", L"C:\\file"};
    struct Case {
        std::wstring location, uninstall;
        bool broken;
    } cases[] = {
        {L"", L"", false},
        {L"", L"C:\\App\\u.exe /S", false},
        {L"", L"C:\\Gone\\u.exe /S", true},
        {L"", L"C:\\Dir.exe", true},  // a folder is no program
        {L"C:\\App", L"C:\\Gone\\u.exe", false},
        {L"C:\\Gone", L"", true},
        {L"C:\\file", L"", true},  // a file is no install folder
        {L"C:\\Gone", L"\"C:\\App\\u.exe\" /x", false},
        {L"C:\\Gone", L"C:\\Gone\\u.exe", true},
        {L"", L"MsiExec.exe /X{11111111-2222-3333-4444-555555555555}", false},
        {L"C:\\Gone", L"MsiExec.exe /X{11111111-2222-3333-4444-555555555555}", true},
    };
    for (const auto& c : cases) {
        // An empty program path is a command that runs a library entry point.
        FakeUninstallKeys reg;
        reg.add(UninstallSource::machine64, L"K",
                {{L"DisplayName", std::wstring(L"App")},
                 {L"InstallLocation", c.location},
                 {L"UninstallString", c.uninstall.empty() ? std::wstring(L"rundll32.exe x.dll,Remove") : c.uninstall}});
        // Probes go through disk, so existence follows FakeDisk's resolve rules.
        auto apps = reg.listed(disk.probe());
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].broken, c.broken) << wideTextToUtf8(c.location) << " | " << wideTextToUtf8(c.uninstall);
    }
    // The quiet command, when there is one, names the program.
    FakeUninstallKeys reg;
    // The quiet command is the one checked: the plain UninstallString exists, yet the missing
    // quiet program makes the entry broken.
    reg.add(UninstallSource::user, L"K",
            {{L"DisplayName", std::wstring(L"App")},
             {L"UninstallString", std::wstring(L"C:\\App\\u.exe")},
             {L"QuietUninstallString", std::wstring(L"C:\\Gone\\q.exe /S")}});
    EXPECT_TRUE(reg.listed(disk.probe()).at(0).broken);
}

// Skips leading blanks and tabs. Takes a quoted program up to its closing quote, or to the end
// when there is none; otherwise up to the first blank or tab. Gives an empty path for msiexec, for
// rundll32 (also as a full path, in any case) and for a .DLL.
TEST(InstalledPrograms, ProgramACommandStarts) {
    struct Case {
        std::wstring command, program;
    } cases[] = {
        {L"", L""},
        {L" \t ", L""},
        {L"\"C:\\Program Files\\App\\u.exe\" /S", L"C:\\Program Files\\App\\u.exe"},
        {L"  \"C:\\App\\u.exe", L"C:\\App\\u.exe"},
        {L"C:\\App\\U.EXE /S", L"C:\\App\\U.EXE"},
        {L"\tC:\\App\\u.exe\t/S", L"C:\\App\\u.exe"},
        {L"MsiExec.exe /X{A}", L""},
        {L"\"C:\\Windows\\System32\\RUNDLL32.exe\" a,b", L""},
        {L"C:\\App\\remove.DLL", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyUninstallCommand(c.command), c.program) << wideTextToUtf8(c.command);
}

// The reply has a fixed field order. A tab in a name comes out as a space, quotes and backslashes
// are escaped, non-ASCII text is UTF-8, and broken is a number.
TEST(InstalledPrograms, ReplyIsTheExactArray) {
    FakeUninstallKeys reg;
    EXPECT_EQ(installedAppsJson(reg.listed()), "[]");
    reg.add(UninstallSource::user, L"K\"1",
            {{L"DisplayName", std::wstring(L"A\"b\tc\\d")},
             {L"Publisher", std::wstring(L"Caf\u00e9")},
             {L"DisplayVersion", std::wstring(L"1.0")},
             {L"UninstallString", std::wstring(L"u.exe")},
             {L"EstimatedSize", 7u}});
    reg.add(UninstallSource::user, L"K2", program(L"B", L"v.exe"));
    EXPECT_EQ(installedAppsJson(reg.listed()),
              "[{\"name\":\"A\\\"b c\\\\d\",\"publisher\":\"Caf\xC3\xA9\",\"version\":\"1.0\",\"sizeKb\":7,"
              "\"installLocation\":\"\",\"uninstall\":\"u.exe\",\"quietCmd\":\"\",\"icon\":\"\",\"scope\":\"user\","
              "\"regKey\":\"u|K\\\"1\",\"broken\":0},"
              "{\"name\":\"B\",\"publisher\":\"\",\"version\":\"\",\"sizeKb\":0,\"installLocation\":\"\","
              "\"uninstall\":\"v.exe\",\"quietCmd\":\"\",\"icon\":\"\",\"scope\":\"user\",\"regKey\":\"u|K2\","
              "\"broken\":0}]");
}

// --- Running an uninstaller --------------------------------------------------

TEST(UninstallCommand, OnlyACommandExactlyAsRegisteredRuns) {
    // A command runs only when it equals, character for character, the uninstall or quiet command
    // of a listed entry: no added or removed blank, no other letter case. The hidden entry is not
    // listed, so its command never runs, and an empty command matches nothing.
    FakeUninstallKeys reg;
    reg.add(UninstallSource::machine64, L"A",
            {{L"DisplayName", std::wstring(L"App")},
             {L"UninstallString", std::wstring(L"\"C:\\Program Files\\App\\unins000.exe\"")},
             {L"QuietUninstallString", std::wstring(L"\"C:\\Program Files\\App\\unins000.exe\" /SILENT")}});
    reg.add(UninstallSource::user, L"B", {{L"DisplayName", std::wstring(L"B")}, {L"QuietUninstallString", std::wstring(L"b.exe /q")}});
    reg.add(UninstallSource::user, L"H", with(program(L"Hidden", L"hidden.exe"), L"SystemComponent", 1u));
    const auto listed = reg.listed();
    struct Case {
        std::wstring command;
        bool runs;
    } cases[] = {
        {L"\"C:\\Program Files\\App\\unins000.exe\"", true},
        {L"\"C:\\Program Files\\App\\unins000.exe\" /SILENT", true},
        {L"b.exe /q", true},
        {L"\"C:\\Program Files\\App\\unins000.exe\" ", false},
        {L" \"C:\\Program Files\\App\\unins000.exe\"", false},
        {L"\"C:\\Program Files\\App\\unins000.exe\"  /SILENT", false},
        {L"\"c:\\program files\\app\\unins000.exe\"", false},
        {L"\"C:\\Program Files\\App\\unins000.exe\" /silent", false},
        {L"hidden.exe", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRegisteredUninstallCommand(c.command, listed), c.runs) << wideTextToUtf8(c.command);
}

// With quiet set, a MsiExec line whose /X or /I is followed by a complete braced GUID of hex
// digits becomes msiexec.exe /x with that GUID and /qn /norestart, dropping the rest of the line.
// Without quiet, with no GUID, a non-hex digit, a missing brace or another program, the command
// comes back unchanged.
TEST(UninstallCommand, QuietInstallerCommandsAreRewrittenAroundAGuid) {
    const std::wstring guid = L"{1A2B3C4D-0000-1111-2222-ABCDEFabcdef}";
    struct Case {
        std::wstring command;
        bool quiet;
        std::wstring line;
    } cases[] = {
        {L"MsiExec.exe /X" + guid, true, L"msiexec.exe /x" + guid + L" /qn /norestart"},
        {L"MsiExec.exe /I" + guid, true, L"msiexec.exe /x" + guid + L" /qn /norestart"},
        {L"\"C:\\Windows\\System32\\MSIEXEC.EXE\" /i " + guid + L" REBOOT=1", true,
         L"msiexec.exe /x" + guid + L" /qn /norestart"},
        {L"MsiExec.exe /X" + guid, false, L"MsiExec.exe /X" + guid},
        {L"MsiExec.exe /X", true, L"MsiExec.exe /X"},
        {L"C:\\App\\u.exe " + guid, true, L"C:\\App\\u.exe " + guid},
        {L"MsiExec.exe /X{not-a-guid}", true, L"MsiExec.exe /X{not-a-guid}"},
        {L"MsiExec.exe /X{1A2B3C4D-0000-1111-2222-ABCDEFabcdef /i \\\\evil\\x.msi}", true,
         L"MsiExec.exe /X{1A2B3C4D-0000-1111-2222-ABCDEFabcdef /i \\\\evil\\x.msi}"},
        {L"MsiExec.exe /X{1A2B3C4D-0000-1111-2222-ABCDEFabcdeg}", true,
         L"MsiExec.exe /X{1A2B3C4D-0000-1111-2222-ABCDEFabcdeg}"},
    };
    for (const auto& c : cases) EXPECT_EQ(uninstallCommandLine(c.command, c.quiet), c.line) << wideTextToUtf8(c.command);
}

// An unquoted line with blanks is resolved to the prefix, ending at a blank, that names an
// existing .exe file. The extension-less C:\Program, though it exists, is not taken, and
// C:\Program.exe, which the line never spells, is not tried. A quoted line, or one without blanks,
// passes unchanged with an empty application. A resolved program is quoted at the front of the
// command line and the rest of the line is kept as written.
TEST(UninstallCommand, AnUnquotedPathWithBlanksIsResolvedToItsProgram) {
    FakeDisk disk;
    // A planted C:\Program.exe and a file C:\Program, both of which a plain
    // CreateProcess of the unquoted line would consider first.
    disk.files = {L"C:\\Program.exe", L"C:\\Program", L"C:\\Program Files\\App\\uninst.exe", L"C:\\Tools\\u.exe",
                  L"C:\\Program Files\\My App\\setup", L"C:\\Windows\\System32\\msiexec.exe",
                  L"C:\\Windows\\System32\\rundll32.exe", L"C:\\Tools\\msiexec.exe"};
    const std::wstring msiexec = L"C:\\Windows\\System32\\msiexec.exe";
    struct Case {
        std::wstring line;
        bool starts;
        std::wstring application, commandLine;
    } cases[] = {
        {L"C:\\Program Files\\App\\uninst.exe /S", true, L"C:\\Program Files\\App\\uninst.exe",
         L"\"C:\\Program Files\\App\\uninst.exe\" /S"},
        {L"C:\\Program Files\\App\\uninst.exe", true, L"C:\\Program Files\\App\\uninst.exe",
         L"\"C:\\Program Files\\App\\uninst.exe\""},
        {L"C:\\Tools\\u.exe /S /D=C:\\Program Files\\X", true, L"C:\\Tools\\u.exe",
         L"\"C:\\Tools\\u.exe\" /S /D=C:\\Program Files\\X"},
        {L"\"C:\\Program Files\\App\\uninst.exe\" /S", true, L"", L"\"C:\\Program Files\\App\\uninst.exe\" /S"},
        {L"C:\\Tools\\u.exe", true, L"", L"C:\\Tools\\u.exe"},
        // A bare name, quoted or not, comes from the system folder only: never
        // from the current folder or the program's own, where a planted copy
        // would be found first. msiexec is the system's wherever it is said to be.
        {L"MsiExec.exe /X{A}", true, msiexec, L"\"" + msiexec + L"\" /X{A}"},
        {L"msiexec /I{A}", true, msiexec, L"\"" + msiexec + L"\" /I{A}"},
        {L"\"MSIEXEC.EXE\" /x{A} /qn", true, msiexec, L"\"" + msiexec + L"\" /x{A} /qn"},
        {L"  \"MsiExec\"", true, msiexec, L"\"" + msiexec + L"\""},
        {L"C:\\Tools\\msiexec.exe /x{A}", true, msiexec, L"\"" + msiexec + L"\" /x{A}"},
        {L"\"C:\\Tools\\MsiExec.EXE\" /x{A}", true, msiexec, L"\"" + msiexec + L"\" /x{A}"},
        {L"RunDll32.exe shell32.dll,X", true, L"C:\\Windows\\System32\\RunDll32.exe",
         L"\"C:\\Windows\\System32\\RunDll32.exe\" shell32.dll,X"},
        {L"\"rundll32\" shell32.dll,X", true, L"C:\\Windows\\System32\\rundll32.exe",
         L"\"C:\\Windows\\System32\\rundll32.exe\" shell32.dll,X"},
        {L"unins000.exe /S", false, L"", L""},
        {L"\"unins000\"", false, L"", L""},
        {L"", false, L"", L""},
        // Nothing that exists and is a program: nothing starts.
        {L"C:\\Program Files\\Gone\\uninst.exe /S", false, L"", L""},
        {L"C:\\Program Files\\My App\\setup /uninstall", false, L"", L""},
    };
    for (const auto& c : cases) {
        // msiexec, in any spelling or folder, is replaced by the one in the system folder passed
        // here. rundll32 keeps the spelling given and gains .exe when it had none. Any other bare
        // name starts nothing.
        auto launch = resolveUninstallLaunch(c.line, disk.probe(), L"C:\\Windows\\System32");
        ASSERT_EQ(launch.has_value(), c.starts) << wideTextToUtf8(c.line);
        if (!launch) continue;
        EXPECT_EQ(launch->application, c.application);
        EXPECT_EQ(launch->commandLine, c.commandLine);
    }
}

// --- Leftovers -------------------------------------------------------------

TEST(Leftovers, FolderNamesAreSanitized) {
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"App.. ", L"App"}, {L"a/b:c", L"abc"}, {L"...", L""},   {L"\"*/:<>?\\|", L""},
        {L"A. .b. .", L"A. .b"}, {L" App", L" App"}, {L"", L""}, {L"Caf\u00e9 \u2019", L"Caf\u00e9 \u2019"},
        // A name holding a control character names no folder, nor the key
        // its text up to a NUL would reach.
        {std::wstring(L"Microsoft\0x", 11), L""}, {L"App\x1f", L""}, {L"App\tTool", L""}, {L"App\x85", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFolderName(c.in), c.out) << wideTextToUtf8(c.in);
}

// Expected order: the install location, the name token's folders, then the publisher's folders
// unticked. Keys follow per token in HKCU, HKLM, 32-bit HKLM order, the publisher's unticked, and
// last the publisher\name keys. Scope is user under the profile and system elsewhere. Each
// folder's size is its path length through the World seam: C:\ProgramData\App has 18 characters.
// Keys have size 0.
TEST(Leftovers, FoldersThenKeysInTheirOrderWithScopesSizesAndTicks) {
    World w;
    for (const wchar_t* f :
         {L"C:\\Program Files\\App", L"C:\\Users\\Ann\\AppData\\Local\\App", L"C:\\Users\\Ann\\AppData\\Roaming\\Maker",
          L"C:\\ProgramData\\App", L"C:\\Users\\Ann\\AppData\\Local\\Programs\\App", L"C:\\Program Files (x86)\\Maker"})
        w.disk.folders.insert(f);
    w.keys = {L"HKCU\\Software\\App", L"HKLM\\Software\\Maker", L"HKLM32\\Software\\WOW6432Node\\App",
              L"HKCU\\Software\\Maker\\App", L"HKLM\\Software\\Maker\\App"};
    // Program Files\App is both the install location and a name-token folder, and is listed once.
    auto items = w.scan(L"App", L"Maker", L"C:\\Program Files\\App");
    EXPECT_EQ(leftoversJson(items),
              "[{\"path\":\"C:\\\\Program Files\\\\App\",\"type\":\"dir\",\"scope\":\"system\",\"sizeKb\":20,\"ticked\":1},"
              "{\"path\":\"C:\\\\Users\\\\Ann\\\\AppData\\\\Local\\\\App\",\"type\":\"dir\",\"scope\":\"user\",\"sizeKb\":30,\"ticked\":1},"
              "{\"path\":\"C:\\\\Users\\\\Ann\\\\AppData\\\\Local\\\\Programs\\\\App\",\"type\":\"dir\",\"scope\":\"user\",\"sizeKb\":39,\"ticked\":1},"
              "{\"path\":\"C:\\\\ProgramData\\\\App\",\"type\":\"dir\",\"scope\":\"system\",\"sizeKb\":18,\"ticked\":1},"
              "{\"path\":\"C:\\\\Users\\\\Ann\\\\AppData\\\\Roaming\\\\Maker\",\"type\":\"dir\",\"scope\":\"user\",\"sizeKb\":34,\"ticked\":0},"
              "{\"path\":\"C:\\\\Program Files (x86)\\\\Maker\",\"type\":\"dir\",\"scope\":\"system\",\"sizeKb\":28,\"ticked\":0},"
              "{\"path\":\"HKCU\\\\Software\\\\App\",\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKLM\\\\Software\\\\WOW6432Node\\\\App\",\"type\":\"reg\",\"scope\":\"system\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKLM\\\\Software\\\\Maker\",\"type\":\"reg\",\"scope\":\"system\",\"sizeKb\":0,\"ticked\":0},"
              "{\"path\":\"HKCU\\\\Software\\\\Maker\\\\App\",\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKLM\\\\Software\\\\Maker\\\\App\",\"type\":\"reg\",\"scope\":\"system\",\"sizeKb\":0,\"ticked\":1}]");
    // An empty list gives [].
    EXPECT_EQ(leftoversJson({}), "[]");
}

// Key probes come per token: name, then publisher, then publisher\name under HKCU and HKLM only. A
// publisher that sanitizes to the name, or to nothing, adds no token, while a difference in letter
// case makes a second one.
TEST(Leftovers, TokensNameAndPublisher) {
    struct Case {
        const char* what;
        std::wstring name, publisher;
        std::vector<std::wstring> keysAsked;
    } cases[] = {
        {"name equal to publisher: searched once", L"App", L"App.",
         {L"HKCU\\Software\\App", L"HKLM\\Software\\App", L"HKLM32\\Software\\WOW6432Node\\App",
          L"HKCU\\Software\\App\\App", L"HKLM\\Software\\App\\App"}},
        {"publisher that sanitizes to nothing", L"App", L"...",
         {L"HKCU\\Software\\App", L"HKLM\\Software\\App", L"HKLM32\\Software\\WOW6432Node\\App"}},
        {"sanitized name", L"App.. ", L"",
         {L"HKCU\\Software\\App", L"HKLM\\Software\\App", L"HKLM32\\Software\\WOW6432Node\\App"}},
        {"publisher only", L"", L"a/b:c",
         {L"HKCU\\Software\\abc", L"HKLM\\Software\\abc", L"HKLM32\\Software\\WOW6432Node\\abc"}},
        {"letter case makes two tokens", L"app", L"App",
         {L"HKCU\\Software\\app", L"HKLM\\Software\\app", L"HKLM32\\Software\\WOW6432Node\\app",
          L"HKCU\\Software\\App", L"HKLM\\Software\\App", L"HKLM32\\Software\\WOW6432Node\\App",
          L"HKCU\\Software\\App\\app", L"HKLM\\Software\\App\\app"}},
    };
    for (const auto& c : cases) {
        World w;
        w.disk.folders.insert(L"C:\\ProgramData\\App");
        w.keys = {L"HKCU\\Software\\App", L"HKCU\\Software\\app"};
        auto items = w.scan(c.name, c.publisher, L"");
        EXPECT_EQ(w.keysAsked, c.keysAsked) << c.what;
        // A folder or key reached through two tokens is listed once.
        std::set<std::wstring> unique;
        // lowerName folds case, so two spellings of one path would count as a duplicate.
        for (const auto& i : items) EXPECT_TRUE(unique.insert(lowerName(i.path)).second) << c.what;
    }
}

// Whether the location is a short-name alias with a trailing backslash or differs only in case,
// the single item carries the spelling the entry gave.
TEST(Leftovers, AnInstallLocationEqualToATokenFolderIsListedOnceAsFirstFound) {
    World w;
    w.disk.folders.insert(L"C:\\Program Files\\App");
    w.disk.aliases[L"C:\\PROGRA~1\\App\\"] = L"C:\\Program Files\\App";
    for (const std::wstring location : {L"C:\\PROGRA~1\\App\\", L"c:\\program files\\app"}) {
        auto items = w.scan(L"App", L"", location);
        EXPECT_EQ(paths(items), std::vector<std::wstring>{location});
    }
}

TEST(Leftovers, NothingWhileTheProgramIsStillRegistered) {
    World w;
    w.disk.folders.insert(L"C:\\Program Files\\App");
    w.disk.folders.insert(L"C:\\Users\\Ann\\AppData\\Local\\App");
    w.keys = {L"HKCU\\Software\\App"};
    // Listed names are compared without regard to case: with APP still listed, nothing of App's is
    // offered.
    w.listedNames = {L"Other", L"APP"};
    EXPECT_TRUE(w.scan(L"App", L"Maker", L"C:\\Program Files\\App").empty());
    w.listedNames = {L"Other"};
    // With App no longer listed: Program Files\App, the local App folder and HKCU\Software\App;
    // the publisher has nothing on disk or in the registry.
    EXPECT_EQ(w.scan(L"App", L"Maker", L"C:\\Program Files\\App").size(), 3u);
}

// Hidden danger: the publisher's folder and keys hold another program's files,
// settings and profiles.
TEST(Leftovers, AnotherProgramOfThePublisherKeepsEverythingOfIts) {
    // A registered program shares the publisher and is installed inside the publisher's folder
    // under Program Files. A location containing that install location is refused, as are the
    // publisher's folders and keys while another registered program has that publisher. Only the
    // name's local folder and its two keys remain. A location inside the publisher's folder
    // holding no other program is offered first, spelled as given, trailing backslash included.
    World w;
    for (const wchar_t* f :
         {L"C:\\Program Files\\Contoso", L"C:\\Program Files\\Contoso\\Paint", L"C:\\Program Files\\Contoso\\Writer",
          L"C:\\Users\\Ann\\AppData\\Local\\Contoso", L"C:\\Users\\Ann\\AppData\\Roaming\\Contoso",
          L"C:\\ProgramData\\Contoso", L"C:\\Users\\Ann\\AppData\\Local\\Contoso Writer",
          L"C:\\Users\\Ann\\AppData\\Local\\Programs\\Contoso Paint", L"C:\\Users\\Ann\\AppData\\Local\\Contoso Paint"})
        w.disk.folders.insert(f);
    w.keys = {L"HKCU\\Software\\Contoso", L"HKLM\\Software\\Contoso", L"HKLM32\\Software\\WOW6432Node\\Contoso",
              L"HKCU\\Software\\Contoso\\Contoso Paint", L"HKCU\\Software\\Contoso\\Contoso Writer",
              L"HKCU\\Software\\Contoso Writer", L"HKCU\\Software\\Contoso Paint"};
    w.registered = {{L"Contoso Paint", L"Contoso", L"C:\\Program Files\\Contoso\\Paint"}};

    // Writer registered its location as the publisher's folder.
    EXPECT_EQ(paths(w.scan(L"Contoso Writer", L"Contoso", L"C:\\Program Files\\Contoso")),
              (std::vector<std::wstring>{L"C:\\Users\\Ann\\AppData\\Local\\Contoso Writer",
                                         L"HKCU\\Software\\Contoso Writer", L"HKCU\\Software\\Contoso\\Contoso Writer"}));
    // Its own folder inside the publisher's is its own.
    EXPECT_EQ(paths(w.scan(L"Contoso Writer", L"Contoso", L"C:\\Program Files\\Contoso\\Writer\\")).front(),
              L"C:\\Program Files\\Contoso\\Writer\\");
    // A program named after another's publisher, or after another program.
    EXPECT_TRUE(w.scan(L"Contoso", L"", L"").empty());
    // A name equal to another program's publisher, or one that sanitizes (trailing dot dropped) to
    // a registered program's name, is offered nothing.
    EXPECT_TRUE(w.scan(L"Contoso Paint.", L"Someone", L"").empty());
    // The other program's install location given with another spelling.
    w.registered = {{L"Contoso Paint", L"Contoso", L"\"c:/program files/contoso/paint/\""}};
    // Quotes, forward slashes, lower case and a trailing slash still compare equal to the
    // registered install location, so a location containing it is refused.
    EXPECT_EQ(w.scan(L"Writer", L"", L"C:\\Program Files\\Contoso").size(), 0u);
    // Once Paint is gone too, the publisher's folders are the leftovers.
    w.registered.clear();
    // 10 items: the name's local folder; the publisher's four folders under Program Files, local
    // and roaming app data and ProgramData; the name's HKCU key; the publisher's keys in HKCU,
    // HKLM and the 32-bit view; and the HKCU publisher\name key.
    EXPECT_EQ(w.scan(L"Contoso Writer", L"Contoso", L"").size(), 10u);
}

// Hidden danger: a name or install location that names a place everyone shares.
TEST(Leftovers, SharedPlacesAreNeverOffered) {
    // Every folder and key here exists or resolves, yet each case must yield nothing. That covers
    // shared places named by the name, publisher or location, another profile, an ancestor of app
    // data, and a path an alias sends into the system. Relative locations that resolve to a real
    // folder, a network share, and keys named Microsoft, Classes, Policies or WOW6432Node are
    // refused too.
    World w;
    w.disk.folders.insert({L"C:\\Users\\Bob", L"C:\\Users\\Ann\\AppData", L"C:\\Windows\\System32\\App",
                           L"C:\\Users\\Ann\\AppData\\Local\\Microsoft", L"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows",
                           L"C:\\Users\\Ann\\Link", L"C:\\Windows\\Temp"});
    w.disk.aliases[L"C:\\Users\\Ann\\Link"] = L"C:\\Windows\\Temp";  // an odd path that resolves into the system
    w.disk.folders.insert(L"C:\\Users\\Ann\\AppData\\Local\\Current");
    // Relative spellings that resolve to an ordinary local folder; they are refused all the same.
    w.disk.aliases[L"."] = w.disk.aliases[L"Current"] = L"C:\\Users\\Ann\\AppData\\Local\\Current";
    w.keys = {L"HKCU\\Software\\Microsoft", L"HKLM\\Software\\Microsoft", L"HKLM\\Software\\Classes",
              L"HKCU\\Software\\Policies", L"HKLM32\\Software\\WOW6432Node\\Microsoft"};
    struct Case {
        std::wstring name, publisher, location;
    } cases[] = {
        {L"Common Files", L"Common Files", L""},
        {L"Programs", L"", L""},
        {L"AppData", L"Local", L""},
        {L"Documents", L"Ann", L"C:\\Users\\Ann"},
        {L"App", L"", L"C:\\Users"},
        {L"App", L"", L"C:\\Users\\Bob"},
        {L"App", L"", L"C:\\Users\\Ann\\AppData"},
        {L"App", L"", L"C:\\"},
        {L"App", L"", L"C:\\Program Files"},
        {L"App", L"", L"C:\\Program Files\\Common Files\\"},
        {L"App", L"", L"C:\\Windows"},
        {L"App", L"", L"C:\\Windows\\System32\\App"},
        {L"App", L"", L"C:\\Users\\Ann\\Link"},
        {L"App", L"", L"."},
        {L"App", L"", L"Current"},
        {L"App", L"", L"\\\\server\\share\\App"},
        {L"Microsoft", L"Microsoft", L""},
        {L"Classes", L"Policies", L""},
        {L"WOW6432Node", L"", L""},
        {L"Public", L"Users", L"C:\\Users\\Public"},
    };
    for (const auto& c : cases) {
        auto items = w.scan(c.name, c.publisher, c.location);
        EXPECT_TRUE(items.empty()) << wideTextToUtf8(c.name) << " " << wideTextToUtf8(c.location) << ": "
                                   << leftoversJson(items);
    }
}

// Hidden danger: an entry whose install location is the user's own work.
TEST(Leftovers, NothingInOrAboveTheUsersOwnFiles) {
    // Each location is a content folder of the profile, lies inside one, or lies above one.
    const std::wstring ann = L"C:\\Users\\Ann\\";
    const std::wstring locations[] = {
        ann + L"Documents\\Thesis2",  ann + L"Documents\\Work\\Thesis2", ann + L"Pictures\\Thesis2",
        ann + L"Music\\Thesis2",      ann + L"Videos\\Thesis2",          ann + L"Desktop\\Thesis2",
        ann + L"Downloads\\Thesis2",  ann + L"OneDrive\\Documents\\Thesis2", ann + L"OneDrive\\Thesis2",
        ann + L"OneDrive - Contoso\\Documents\\Thesis2", ann + L"OneDrive - Contoso", ann + L"Documents",
        ann + L"DOCUMENTS\\thesis2\\", ann,
    };
    for (const auto& location : locations) {
        World w;
        // The two locations ending in a backslash are the profile root and a case variant of
        // Documents\Thesis2; for both, the existing folder is Documents\Thesis2.
        w.disk.folders.insert(location.back() == L'\\' ? ann + L"Documents\\Thesis2" : location);
        w.disk.folders.insert(L"C:\\Users\\Ann\\AppData\\Local\\Thesis2");
        auto items = w.scan(L"Thesis2", L"", location);
        // Its own folder is still found; the location never is.
        EXPECT_EQ(paths(items), std::vector<std::wstring>{L"C:\\Users\\Ann\\AppData\\Local\\Thesis2"})
            << wideTextToUtf8(location) << ": " << leftoversJson(items);
    }
    LeftoverPlaces places = annPlaces();
    for (const wchar_t* path : {L"C:\\Users\\Ann\\Music\\x", L"C:\\Users\\Ann\\OneDrive", L"C:\\Users\\Ann\\Desktop"})
        EXPECT_FALSE(isSafeToDeletePath(path, places)) << wideTextToUtf8(path);
    // Paths match by whole components: Musical is not inside Music.
    EXPECT_TRUE(isSafeToDeletePath(L"C:\\Users\\Ann\\Musical", places));
}

// Hidden danger: a publisher's folder holds the data of all its programs, and
// another program names its publisher differently ("Vendor LLC").
TEST(Leftovers, APublishersFoldersOnlyWhenNoOtherProgramHasItsName) {
    // The publisher's folder and key, offered unticked, appear only when no other registered
    // program's publisher or name begins with the same publisher word. Company forms, commas and
    // letter case are set aside in that comparison. Vendors is a different word, so it does not
    // block.
    const std::wstring local = L"C:\\Users\\Ann\\AppData\\Local\\";
    struct Case {
        const char* what;
        std::vector<RegisteredProgram> registered;
        bool publisherOffered;
    } cases[] = {
        {"its publisher with a company form", {{L"Vendor Browser", L"Vendor LLC", L"C:\\Program Files\\Browser"}}, false},
        {"the publisher's name in front of another program's", {{L"Vendor Maps", L"", L""}}, false},
        {"written with a comma", {{L"Maps", L"Vendor, Inc.", L""}}, false},
        {"another letter case", {{L"Maps", L"VENDOR", L""}}, false},
        {"a longer word is another name", {{L"Vendors United Browser", L"Vendors United", L""}}, true},
        {"nobody else", {}, true},
    };
    for (const auto& c : cases) {
        World w;
        w.disk.folders.insert({local + L"Vendor", local + L"Vendor\\Browser\\User Data", local + L"Earth Viewer"});
        w.keys = {L"HKCU\\Software\\Vendor", L"HKCU\\Software\\Vendor\\Earth Viewer"};
        w.registered = c.registered;
        std::vector<LeftoverItem> items = w.scan(L"Earth Viewer", L"Vendor", L"");
        // Only path and ticked are compared below; the sizes in these expectations are not
        // checked.
        std::vector<LeftoverItem> expected = {{local + L"Earth Viewer", "dir", "user", 0, true}};
        if (c.publisherOffered) expected.push_back({local + L"Vendor", "dir", "user", 0, false});
        if (c.publisherOffered) expected.push_back({L"HKCU\\Software\\Vendor", "reg", "user", 0, false});
        expected.push_back({L"HKCU\\Software\\Vendor\\Earth Viewer", "reg", "user", 0, true});
        // Asserting the count first keeps the index loop within both vectors.
        ASSERT_EQ(items.size(), expected.size()) << c.what << ": " << leftoversJson(items);
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].path, expected[i].path) << c.what;
            EXPECT_EQ(items[i].ticked, expected[i].ticked) << c.what << " " << wideTextToUtf8(items[i].path);
        }
    }
    // A location that holds a folder another program has a claim on.
    World w;
    w.disk.folders.insert({local + L"Vendor", local + L"Tools"});
    // Each location is a folder another registered program has a claim on through its publisher
    // word, so nothing is offered; the name's own folder does not exist in this World.
    w.registered = {{L"Vendor Browser", L"Vendor LLC", L""}, {L"Tools Hub", L"Tools", L""}};
    EXPECT_TRUE(w.scan(L"Earth Viewer", L"Someone", local + L"Vendor").empty());
    EXPECT_TRUE(w.scan(L"Earth Viewer", L"Someone", local + L"Tools").empty());
}

// A trailing version, architecture tag or v-number, alone or combined, adds the name without it as
// a second token. Words such as Pro or 3D stay. A name that would become empty, like 2048, keeps
// one token. Sanitizing first drops the trailing dot of Demo App 1.
TEST(Leftovers, ANameEndingInAVersionIsAlsoTriedWithout) {
    struct Case {
        std::wstring name;
        std::vector<std::wstring> tokens;
    } names[] = {
        {L"DemoApp 3", {L"DemoApp 3", L"DemoApp"}},
        {L"DemoApp 3.2.1", {L"DemoApp 3.2.1", L"DemoApp"}},
        {L"DemoApp x64", {L"DemoApp x64", L"DemoApp"}},
        {L"DemoApp (64-bit)", {L"DemoApp (64-bit)", L"DemoApp"}},
        {L"DemoApp 2.0 (x86)", {L"DemoApp 2.0 (x86)", L"DemoApp"}},
        {L"DemoApp v10", {L"DemoApp v10", L"DemoApp"}},
        {L"Demo App 1.", {L"Demo App 1", L"Demo App"}},
        {L"DemoApp Pro", {L"DemoApp Pro"}},
        {L"Demo 3D", {L"Demo 3D"}},
        {L"2048", {L"2048"}},
        {L"7 3", {L"7 3", L"7"}},
        {L"", {}},
    };
    for (const auto& c : names) EXPECT_EQ(leftoverNameTokens(c.name), c.tokens) << wideTextToUtf8(c.name);
    struct Publisher {
        std::wstring publisher;
        std::vector<std::wstring> tokens;
    } publishers[] = {
        {L"Vendor LLC", {L"Vendor LLC", L"Vendor"}},
        {L"Vendor, Inc.", {L"Vendor, Inc", L"Vendor"}},
        {L"Vendor Co., Ltd.", {L"Vendor Co., Ltd", L"Vendor"}},
        {L"Vendor Software", {L"Vendor Software"}},
        {L"Inc.", {L"Inc"}},
    };
    // Company forms such as LLC, Inc. and Co., Ltd. add the bare publisher as a second token.
    // Software is kept, and Inc. alone, with nothing before it, stays Inc.
    for (const auto& c : publishers)
        EXPECT_EQ(leftoverPublisherTokens(c.publisher), c.tokens) << wideTextToUtf8(c.publisher);

    World w;
    w.disk.folders.insert({L"C:\\Users\\Ann\\AppData\\Local\\DemoApp", L"C:\\ProgramData\\DemoApp",
                           L"C:\\Program Files\\DemoApp"});
    w.keys = {L"HKCU\\Software\\DemoApp"};
    // The version-less token finds every folder and the key, all ticked.
    auto items = w.scan(L"DemoApp 3", L"", L"C:\\Program Files\\DemoApp");
    EXPECT_EQ(paths(items), (std::vector<std::wstring>{L"C:\\Program Files\\DemoApp",
                                                       L"C:\\Users\\Ann\\AppData\\Local\\DemoApp",
                                                       L"C:\\ProgramData\\DemoApp", L"HKCU\\Software\\DemoApp"}));
    for (const auto& item : items) EXPECT_TRUE(item.ticked) << wideTextToUtf8(item.path);
    // Another version still installed keeps the shared name's folders.
    w.registered = {{L"DemoApp 4", L"", L""}};
    // DemoApp 4 shares the version-less token, so nothing is offered while it is registered.
    EXPECT_TRUE(w.scan(L"DemoApp 3", L"", L"").empty());
    // An install location that does not name the program is offered unticked.
    w.registered.clear();
    w.disk.folders.insert(L"D:\\Data");
    // D:\Data holds no token in its name, so it is offered but left unticked.
    items = w.scan(L"Other", L"", L"D:\\Data");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].ticked);
}

// The page names the install location; only one an uninstaller this run
// belonged to is searched.
TEST(Leftovers, TheInstallLocationOnlyAsTheUninstalledEntryGaveIt) {
    // entriesOfCommand returns every listed entry whose command equals the one run.
    // vouchedInstallLocation passes a location only when the name matches one of those entries and
    // the location equals that entry's InstallLocation, both ignoring case. It returns the
    // location as given.
    FakeUninstallKeys reg;
    reg.add(UninstallSource::user, L"a",
            with(program(L"App", L"C:\\App\\u.exe /S"), L"InstallLocation", std::wstring(L"C:\\Apps\\App")));
    reg.add(UninstallSource::user, L"b", program(L"Twin", L"C:\\App\\u.exe /S"));
    reg.add(UninstallSource::user, L"c", program(L"Other", L"C:\\Other\\u.exe"));
    const auto listed = reg.listed();
    const auto started = entriesOfCommand(L"C:\\App\\u.exe /S", listed);
    EXPECT_EQ(names(started), (std::vector<std::wstring>{L"App", L"Twin"}));
    EXPECT_TRUE(entriesOfCommand(L"", listed).empty());
    EXPECT_EQ(vouchedInstallLocation(L"App", L"C:\\Apps\\App", started), L"C:\\Apps\\App");
    EXPECT_EQ(vouchedInstallLocation(L"app", L"c:\\apps\\app", started), L"c:\\apps\\app");
    // Refused: a location the entry never gave, an entry with no location, a name outside the
    // started entries, an empty location, and a spelling with a .. component.
    for (const auto& [name, location] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"App", L"C:\\Users\\Ann\\Documents"}, {L"Twin", L"C:\\Apps\\App"}, {L"Other", L"C:\\Apps\\App"},
             {L"App", L""}, {L"App", L"C:\\Apps\\App\\.."}})
        EXPECT_EQ(vouchedInstallLocation(name, location, started), L"") << wideTextToUtf8(name + L" " + location);
}

// The startup entries a program leaves run it from its own folders: they are
// offered after its folders and keys, ticked; its neighbours' are not.
TEST(Leftovers, StartupEntriesThatStartTheProgramFromItsOwnFolders) {
    // Run values whose program lies in a folder of the program's own (by name under app data or
    // Program Files, or in its install location) are offered as HKCU or HKLM Run items. The 32-bit
    // view appears under WOW6432Node. Dropped: AppStudio's folder bears another name, Other
    // belongs to a registered program, Around only reads as inside, and Relative has no root.
    World w;
    w.disk.folders.insert(L"D:\\Tools\\App");
    // tray.exe exists, yet its entry is offered, because its folder is the install location
    // offered ticked.
    w.disk.files.insert(L"D:\\Tools\\App\\tray.exe");
    w.registered = {{L"Other", L"", L"C:\\Program Files\\Other"}};
    // Updater matches only once the World's expand seam has replaced %LOCALAPPDATA%.
    w.run["hkcu"] = {
        {"App", "\"C:\\Users\\Ann\\AppData\\Local\\Programs\\App\\app.exe\" --minimized"},
        {"AppStudio", "C:\\Users\\Ann\\AppData\\Local\\Programs\\AppStudio\\studio.exe"},
        {"Updater", "%LOCALAPPDATA%\\App\\update.exe /check"},
        {"Other", "\"C:\\Program Files\\Other\\other.exe\""},
        {"Around", "C:\\Users\\Ann\\AppData\\Local\\App\\..\\Other\\x.exe"},
        {"Tray", "D:\\Tools\\App\\tray.exe"},
        {"Relative", "App\\app.exe"},
    };
    w.run["hklm"] = {{"AppService", "\"C:\\Program Files\\App\\svc.exe\" -s"}};
    w.run["hklm32"] = {{"AppHelper", "C:\\Program Files (x86)\\App\\helper.exe"}};
    auto items = w.scan(L"App", L"", L"D:\\Tools\\App");
    EXPECT_EQ(leftoversJson(items),
              "[{\"path\":\"D:\\\\Tools\\\\App\",\"type\":\"dir\",\"scope\":\"system\",\"sizeKb\":12,\"ticked\":1},"
              "{\"path\":\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\App\",\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\Updater\",\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\Tray\",\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKLM\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\AppService\",\"type\":\"reg\",\"scope\":\"system\",\"sizeKb\":0,\"ticked\":1},"
              "{\"path\":\"HKLM\\\\Software\\\\WOW6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\\AppHelper\",\"type\":\"reg\",\"scope\":\"system\",\"sizeKb\":0,\"ticked\":1}]");
    ASSERT_EQ(items.size(), 6u);
    // The run record keeps the source, the value's name and the command as read.
    ASSERT_TRUE(items[5].run);
    EXPECT_EQ(items[5].run->source, "hklm32");
    EXPECT_EQ(items[5].run->name, "AppHelper");
    EXPECT_EQ(items[5].run->command, "C:\\Program Files (x86)\\App\\helper.exe");
    // Folder items carry no run record.
    EXPECT_FALSE(items[0].run);

    // Still listed: nothing, its startup entries neither.
    w.listedNames = {L"App"};
    EXPECT_TRUE(w.scan(L"App", L"", L"D:\\Tools\\App").empty());
}

// Hidden danger: a startup entry that only looks like the program's starts
// another program, or the folder it lies in is not the program's alone.
TEST(Leftovers, StartupEntriesNeverOfferedAsTheProgramsLeftovers) {
    // No case may offer a startup entry. The cases are: a location in the profile's content,
    // Program Files itself or the profile, a folder holding another program or another's install
    // location, and a name shared with a registered program. They also include a program still
    // present in a folder not offered ticked, a path leaving through .., and a network share.
    struct Case {
        const char* what;
        std::wstring location;
        std::string command;
        std::vector<RegisteredProgram> registered;
        std::set<std::wstring> files;
    } cases[] = {
        {"installed in the user's documents", L"C:\\Users\\Ann\\Documents", "C:\\Users\\Ann\\Documents\\tool.exe", {}, {}},
        {"installed in Program Files itself", L"C:\\Program Files", "C:\\Program Files\\Foo\\foo.exe", {}, {}},
        {"installed in the profile", L"C:\\Users\\Ann", "C:\\Users\\Ann\\app.exe", {}, {}},
        {"another program is installed inside its folder", L"",
         "C:\\Program Files\\App\\Plugin\\plugin.exe", {{L"Plugin", L"", L"C:\\Program Files\\App\\Plugin"}}, {}},
        {"the folder holds another's install location", L"", "C:\\Program Files\\App\\app.exe",
         {{L"Plugin", L"", L"C:\\Program Files\\App\\Plugin"}}, {}},
        {"another registered program has the name", L"", "C:\\Users\\Ann\\AppData\\Local\\Programs\\App\\app.exe",
         {{L"App Studio", L"", L""}}, {}},
        {"the program is still there in a folder not offered ticked", L"D:\\Tools\\Kit", "D:\\Tools\\Kit\\kit.exe", {},
         {L"D:\\Tools\\Kit\\kit.exe"}},
        {"a path that only reads as inside", L"", "C:\\Program Files\\App\\..\\Other\\other.exe", {}, {}},
        {"a share", L"\\\\server\\App", "\\\\server\\App\\app.exe", {}, {}},
    };
    for (const auto& c : cases) {
        World w;
        w.disk.folders.insert(L"D:\\Tools\\Kit");
        for (const auto& f : c.files) w.disk.files.insert(f);
        w.registered = c.registered;
        w.run["hkcu"] = {{"Entry", c.command}};
        w.run["hklm"] = {{"Entry", c.command}};
        for (const auto& item : w.scan(L"App", L"", c.location))
            EXPECT_FALSE(item.run) << c.what << ": " << wideTextToUtf8(item.path);
    }
    // The same entry is offered once its folder is the program's and it is gone.
    World w;
    // With no location and no folder on disk, a Run value under Program Files\App is enough for it
    // to be offered.
    w.run["hkcu"] = {{"Entry", "C:\\Program Files\\App\\app.exe"}};
    auto items = w.scan(L"App", L"", L"");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].run);
}

// Protected: hive roots with or without a backslash, and Software in either view. Also protected:
// Microsoft and Policies and all below them in any letter case, Classes under WOW6432Node,
// anything under HKU, SYSTEM, and a path with an empty component. Matching is by whole components,
// so MicrosoftX is not protected.
TEST(Leftovers, RegistryKeysThatAreNeverDeleted) {
    struct Case {
        std::wstring path;
        bool protectedKey;
    } cases[] = {
        {L"HKCU", true},
        {L"HKCU\\", true},
        {L"HKCU\\Software", true},
        {L"HKLM\\SOFTWARE", true},
        {L"HKLM\\SOFTWARE\\", true},
        {L"HKLM\\Software\\WOW6432Node", true},
        {L"HKCU\\Software\\Microsoft", true},
        {L"HKCU\\Software\\microsoft\\App", true},
        {L"HKLM\\Software\\Wow6432Node\\Classes", true},
        {L"HKCU\\Software\\Policies\\X", true},
        {L"HKU\\S-1-5-21\\Software\\App", true},
        {L"HKLM\\SYSTEM\\CurrentControlSet", true},
        {L"HKCU\\Software\\\\App", true},
        {L"HKCU\\Software\\App", false},
        {L"HKLM\\Software\\WOW6432Node\\App", false},
        {L"HKLM\\Software\\Maker\\App", false},
        {L"HKCU\\Software\\MicrosoftX", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isProtectedRegistryKey(c.path), c.protectedKey) << wideTextToUtf8(c.path);
}

// Under the profile or the local or roaming app data, compared by whole components and ignoring
// case: D:\Roaming counts though it lies on another drive, while a longer or dotted variant of a
// component, as in the false cases, does not.
TEST(Leftovers, UnderTheUserProfileByWholeComponents) {
    LeftoverPlaces p = annPlaces();
    p.profile = L"C:\\Users\\Bob";
    p.localAppData = L"C:\\Users\\Bob\\AppData\\Local";
    p.roamingAppData = L"D:\\Roaming";
    struct Case {
        std::wstring path;
        bool under;
    } cases[] = {
        {L"C:\\Users\\Bob\\x", true},       {L"c:\\users\\bob\\AppData\\Local\\App", true},
        {L"D:\\Roaming\\App", true},        {L"C:\\Users\\Bobby\\x", false},
        {L"C:\\Users\\Bob.old\\x", false},  {L"D:\\RoamingX\\App", false},
        {L"C:\\Program Files\\App", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUnderUserProfile(c.path, p), c.under) << wideTextToUtf8(c.path);
}

// --- Purge -------------------------------------------------------------------

struct PurgeWorld : World {
    // Four fields set path, type, scope and sizeKb; ticked and stamp keep their defaults, which
    // leftoversJson shows as ticked 1 with no stamp.
    std::vector<LeftoverItem> reply = {
        {L"C:\\Users\\Ann\\AppData\\Local\\App", "dir", "user", 1},
        {L"C:\\Program Files\\App", "dir", "system", 1},
        {L"HKCU\\Software\\App", "reg", "user", 0},
        {L"HKLM\\Software\\App", "reg", "system", 0},
        {L"HKLM\\Software\\WOW6432Node\\App", "reg", "system", 0},
    };
    PurgeWorld() {
        disk.folders.insert({L"C:\\Users\\Ann\\AppData\\Local\\App", L"C:\\Program Files\\App"});
    }
    PurgePlan plan(const std::wstring& lines) { return planPurge(lines, reply, seams()); }
};

TEST(Purge, RepliedItemsAreSortedIntoDirectAndElevatedWork) {
    PurgeWorld w;
    // Lines end in \n, \r\n or \r\r\n. Empty lines are skipped, a trailing blank is dropped, REG:
    // marks a key, and the repeated Program Files line is planned once.
    PurgePlan plan = w.plan(
        L"C:\\Users\\Ann\\AppData\\Local\\App\r\nREG:HKCU\\Software\\App\nREG:HKLM\\Software\\App \n"
        L"C:\\Program Files\\App\n\nREG:HKLM\\Software\\WOW6432Node\\App\r\r\nC:\\Program Files\\App\n");
    EXPECT_EQ(plan.userFolders, std::vector<std::wstring>{L"C:\\Users\\Ann\\AppData\\Local\\App"});
    // User keys lose their hive, while machine keys become Registry::HKEY_LOCAL_MACHINE paths for
    // the elevated step; w.keys is empty, yet every offered key is planned.
    EXPECT_EQ(plan.userKeys, std::vector<std::wstring>{L"Software\\App"});
    EXPECT_EQ(plan.elevatedFolders, std::vector<std::wstring>{L"C:\\Program Files\\App"});  // once
    EXPECT_EQ(plan.elevatedKeys, (std::vector<std::wstring>{L"Registry::HKEY_LOCAL_MACHINE\\Software\\App",
                                                             L"Registry::HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\App"}));
    // One machine folder and two machine keys.
    EXPECT_EQ(plan.elevatedCount(), 3u);
}

// The user confirmed each folder as a reading showed it: one that changed or
// went since is left as it is and named, never deleted as it is now.
TEST(Purge, AFolderGoesOnlyWhileItReadsAsTheUserConfirmedIt) {
    // A line may carry a tab and the reading the user confirmed; without one, the reading the
    // offer carried is used. The folder is planned only when folderStamp gives that same reading
    // now; otherwise, or once the folder is gone, it goes into changed and stays. The offer's JSON
    // carries stamp only for an item that has one.
    PurgeWorld w;
    const std::wstring local = L"C:\\Users\\Ann\\AppData\\Local\\App", program = L"C:\\Program Files\\App";
    w.reply[0].stamp = "offered-local";
    w.reply[1].stamp = "offered-program";
    std::map<std::wstring, std::string> now = {{local, "offered-local"}, {program, "grown since"}};
    LeftoverSeams seams = w.seams();
    // An empty reading for any folder the map does not hold.
    seams.folderStamp = [&](const std::wstring& folder) { return now.count(folder) ? now[folder] : std::string(); };
    auto plan = [&](const std::wstring& lines) { return planPurge(lines, w.reply, seams); };

    PurgePlan offered = plan(local + L"\n" + program + L"\nREG:HKCU\\Software\\App");
    EXPECT_EQ(offered.userFolders, std::vector<std::wstring>{local});
    EXPECT_TRUE(offered.elevatedFolders.empty());
    // Keys carry no reading and are planned regardless.
    EXPECT_EQ(offered.changed, std::vector<std::wstring>{program});
    EXPECT_EQ(offered.userKeys, std::vector<std::wstring>{L"Software\\App"});
    // The page read it again and the user confirmed it as it is now.
    PurgePlan reconfirmed = plan(program + L"\tgrown since");
    EXPECT_EQ(reconfirmed.elevatedFolders, std::vector<std::wstring>{program});
    EXPECT_TRUE(reconfirmed.changed.empty());
    // A stamp the folder no longer gives, and a folder gone since.
    EXPECT_EQ(plan(local + L"\tan older reading").changed, std::vector<std::wstring>{local});
    // Removing the folder from the fake disk makes it gone; it lands in changed even though the
    // map still gives its reading.
    w.disk.folders.erase(local);
    PurgePlan gone = plan(local);
    EXPECT_EQ(gone.changed, std::vector<std::wstring>{local});
    EXPECT_TRUE(gone.userFolders.empty());
    // The offer carries the reading the page confirms against.
    EXPECT_EQ(leftoversJson({w.reply[0], w.reply[2]}),
              "[{\"path\":\"C:\\\\Users\\\\Ann\\\\AppData\\\\Local\\\\App\",\"type\":\"dir\",\"scope\":\"user\","
              "\"sizeKb\":1,\"ticked\":1,\"stamp\":\"offered-local\"},{\"path\":\"HKCU\\\\Software\\\\App\","
              "\"type\":\"reg\",\"scope\":\"user\",\"sizeKb\":0,\"ticked\":1}]");
}

// Each line differs from an offered item in one way, or names nothing offered. The ways are: case,
// a trailing backslash, no REG: prefix, a lower-case reg:, a folder given as a key, a parent key,
// or a leading blank. None plans anything.
TEST(Purge, OnlyExactlyWhatTheLastSearchOffered) {
    PurgeWorld w;
    w.disk.folders.insert(L"C:\\Users\\Ann\\AppData\\Local\\Other");
    for (const std::wstring lines :
         {L"", L"\n\r\n", L"c:\\users\\ann\\appdata\\local\\app", L"C:\\Users\\Ann\\AppData\\Local\\App\\",
          L"C:\\Users\\Ann\\AppData\\Local\\Other", L"REG:HKCU\\Software\\Other", L"REG:hkcu\\Software\\App",
          L"HKCU\\Software\\App", L"REG:C:\\Program Files\\App", L"reg:HKCU\\Software\\App",
          L"REG:HKCU\\Software", L"C:\\Windows", L" C:\\Program Files\\App"}) {
        PurgePlan plan = w.plan(lines);
        EXPECT_EQ(plan.userFolders.size() + plan.userKeys.size() + plan.elevatedCount(), 0u)
            << wideTextToUtf8(lines);
    }
}

// A page that names what was never offered: the user's documents, a
// registered program's folder, the profile; nothing of the request is done.
TEST(Purge, ALineNeverOfferedRefusesTheWholeRequest) {
    // Each extra line names something never offered and voids the whole request, the offered lines
    // with it; the last plan shows those two lines alone are accepted.
    PurgeWorld w;
    w.registered = {{L"Other", L"", L"C:\\Program Files\\Other"}};
    w.disk.folders.insert({L"C:\\Program Files\\Other", L"C:\\Users\\Ann\\Documents\\Thesis2"});
    const std::wstring offered = L"C:\\Users\\Ann\\AppData\\Local\\App\nREG:HKCU\\Software\\App\n";
    for (const std::wstring extra : {L"C:\\Users\\Ann\\Documents", L"C:\\Users\\Ann\\Documents\\Thesis2",
                                     L"C:\\Program Files\\Other", L"C:\\Users\\Ann", L"REG:HKCU\\Software\\Other",
                                     L"C:\\Users\\Ann\\AppData\\Local\\App\\..\\Other"}) {
        PurgePlan plan = w.plan(offered + extra);
        EXPECT_EQ(plan.userFolders.size() + plan.userKeys.size() + plan.elevatedCount(), 0u) << wideTextToUtf8(extra);
    }
    PurgePlan plan = w.plan(offered);
    EXPECT_EQ(plan.userFolders.size() + plan.userKeys.size(), 2u);
}

// Every reply item is checked again, in canonical form, when the plan is made. That catches drive
// roots and shared places, a folder an alias now sends into System32, and one now holding a
// registered program's install location. It also catches a folder gone, ones in the profile's
// content, protected keys and HKU. Nothing is planned.
TEST(Purge, ItemsAreCheckedAgainInCanonicalForm) {
    PurgeWorld w;
    // Items a forged or stale reply might hold.
    w.reply = {
        {L"C:\\", "dir", "system", 0},
        {L"C:\\Program Files", "dir", "system", 0},
        {L"C:\\Users", "dir", "system", 0},
        {L"C:\\Users\\Ann\\AppData\\Local\\Swapped", "dir", "user", 0},  // now resolves into System32
        {L"C:\\Users\\Ann\\AppData\\Local\\Shared", "dir", "user", 0},   // now holds a program
        {L"C:\\Users\\Ann\\AppData\\Local\\Gone", "dir", "user", 0},
        {L"C:\\Users\\Ann\\Documents\\Thesis2", "dir", "system", 0},  // offered before the content rule
        {L"C:\\Users\\Ann\\OneDrive\\Documents\\Thesis2", "dir", "system", 0},
        {L"HKCU\\", "reg", "user", 0},
        {L"HKCU\\Software", "reg", "user", 0},
        {L"HKLM\\SOFTWARE", "reg", "system", 0},
        {L"HKCU\\Software\\Microsoft", "reg", "user", 0},
        {L"HKU\\S-1-5-18\\Software\\App", "reg", "user", 0},
    };
    w.disk.folders.insert({L"C:\\Windows\\System32\\Swapped", L"C:\\Users\\Ann\\AppData\\Local\\Shared",
                           L"C:\\Users\\Ann\\Documents\\Thesis2", L"C:\\Users\\Ann\\OneDrive\\Documents\\Thesis2"});
    w.disk.aliases[L"C:\\Users\\Ann\\AppData\\Local\\Swapped"] = L"C:\\Windows\\System32\\Swapped";
    w.registered = {{L"Other", L"", L"C:\\Users\\Ann\\AppData\\Local\\Shared\\Other"}};
    std::wstring lines;
    // Builds the request from the reply itself, with REG: before each key.
    for (const auto& item : w.reply) lines += (item.type == "reg" ? L"REG:" : L"") + item.path + L"\n";
    PurgePlan plan = w.plan(lines);
    EXPECT_EQ(plan.userFolders.size() + plan.userKeys.size() + plan.elevatedCount(), 0u);
}

// A startup entry is removed as the value it was offered as, while it still
// holds that command and starts no registered program.
TEST(Purge, StartupEntriesOnlyAsOfferedAndStillTheSame) {
    PurgeWorld w;
    // Builds a Run item whose path is the Run key plus the value name, with its run record.
    auto entry = [](const char* source, const wchar_t* key, const char* name, const char* command, const char* scope) {
        LeftoverItem item{std::wstring(key) + L"\\" + utf8ToWideText(name), "reg", scope, 0};
        item.run = LeftoverItem::RunEntry{source, name, command};
        return item;
    };
    const wchar_t* userRun = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const wchar_t* machineRun32 = L"HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
    w.reply = {
        entry("hkcu", userRun, "App", "C:\\Users\\Ann\\AppData\\Local\\Programs\\App\\app.exe", "user"),
        entry("hklm32", machineRun32, "AppHelper", "C:\\Program Files (x86)\\App\\helper.exe", "system"),
        entry("hkcu", userRun, "Changed", "C:\\Users\\Ann\\AppData\\Local\\App\\c.exe", "user"),
        entry("hkcu", userRun, "Gone", "C:\\Users\\Ann\\AppData\\Local\\App\\g.exe", "user"),
        entry("hkcu", userRun, "Taken", "C:\\Program Files\\Other\\o.exe", "user"),
    };
    // The registry now holds App and AppHelper unchanged, Changed pointing elsewhere, Gone
    // missing, and Taken pointing into a registered program's folder. Only App and AppHelper are
    // planned, as run values and not as keys.
    w.run["hkcu"] = {{"App", "C:\\Users\\Ann\\AppData\\Local\\Programs\\App\\app.exe"},
                     {"Changed", "C:\\Users\\Ann\\AppData\\Local\\Other\\c.exe"},
                     {"Taken", "C:\\Program Files\\Other\\o.exe"}};
    w.run["hklm32"] = {{"AppHelper", "C:\\Program Files (x86)\\App\\helper.exe"}};
    // Installed since where the entry points.
    w.registered = {{L"Other", L"", L"C:\\Program Files\\Other"}};
    std::wstring lines;
    for (const auto& item : w.reply) lines += L"REG:" + item.path + L"\n";
    PurgePlan plan = w.plan(lines);
    ASSERT_EQ(plan.userRunValues.size(), 1u);
    EXPECT_EQ(plan.userRunValues[0].source, "hkcu");
    EXPECT_EQ(plan.userRunValues[0].name, "App");
    ASSERT_EQ(plan.elevatedRunValues.size(), 1u);
    EXPECT_EQ(plan.elevatedRunValues[0].source, "hklm32");
    EXPECT_EQ(plan.elevatedRunValues[0].name, "AppHelper");
    EXPECT_TRUE(plan.userKeys.empty());
    EXPECT_TRUE(plan.elevatedKeys.empty());
    EXPECT_EQ(plan.elevatedCount(), 1u);

    // The value's own name is never taken for a key below the Run key.
    EXPECT_EQ(w.plan(L"REG:HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run").userKeys.size(), 0u);

    PurgePlan elevated;
    // Names with a quote and $( ) survive the round trip through the elevated request unchanged.
    elevated.elevatedRunValues = {{"hklm", "A'b $(calc)"}, {"hklm32", "C"}};
    std::optional<PurgePlan> back = readElevatedPurgeRequest(elevatedPurgeRequest(elevated));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->elevatedRunValues.size(), 2u);
    EXPECT_EQ(back->elevatedRunValues[0].source, "hklm");
    EXPECT_EQ(back->elevatedRunValues[0].name, "A'b $(calc)");
    EXPECT_EQ(back->elevatedRunValues[1].source, "hklm32");
    EXPECT_EQ(back->elevatedRunValues[1].name, "C");
}

// The elevated step's request: the program, every path, reading and name
// come back exactly, the command line that carries it holds hex digits alone,
// and the step reads nothing else, nor a key the purge never deletes, nor a
// text holding a control character anywhere (a NUL ends a key's name where
// Windows reads it, so the key deleted would not be the key checked).
TEST(Purge, TheElevatedRequestCarriesPathsAsDataOnly) {
    // The request is hex text of a JSON object holding program, folders as [path, reading] pairs,
    // keys, and run as [source, name] pairs; readElevatedPurgeRequest accepts only that exact
    // shape.
    PurgePlan plan;
    const std::wstring folder = L"C:\\Program Files\\It's \u2019q\u2019 $(calc) `b; \"x\" \u00e9";
    const std::wstring key = L"Registry::HKEY_LOCAL_MACHINE\\Software\\A'b\u2019$(Remove-Item C:\\)";
    plan.program = {L"App \"x\" $(calc) \u00e9", L"Vendor, LLC", L"C:\\Program Files\\App"};
    plan.elevatedFolders = {folder, L"C:\\Program Files (x86)\\B"};
    plan.elevatedStamps = {"0123456789abcdef", ""};
    plan.elevatedKeys = {key};
    plan.elevatedRunValues = {{"hklm32", "Helper \"x\""}};
    const std::string request = elevatedPurgeRequest(plan);
    // find_first_not_of returns npos only when every character is one of 0-9 or a-f.
    EXPECT_EQ(request.find_first_not_of("0123456789abcdef"), std::string::npos) << request;
    std::optional<PurgePlan> back = readElevatedPurgeRequest(request);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->program.name, plan.program.name);
    EXPECT_EQ(back->program.publisher, plan.program.publisher);
    EXPECT_EQ(back->program.installLocation, plan.program.installLocation);
    EXPECT_EQ(back->elevatedFolders, plan.elevatedFolders);
    EXPECT_EQ(back->elevatedStamps, plan.elevatedStamps);
    EXPECT_EQ(back->elevatedKeys, plan.elevatedKeys);
    ASSERT_EQ(back->elevatedRunValues.size(), 1u);
    EXPECT_EQ(back->elevatedRunValues[0].name, "Helper \"x\"");
    // The request carries machine work only; the user lists come back empty.
    EXPECT_TRUE(back->userFolders.empty() && back->userKeys.empty() && back->userRunValues.empty());
    // An empty plan still makes a request that reads back with nothing to do.
    std::optional<PurgePlan> none = readElevatedPurgeRequest(elevatedPurgeRequest(PurgePlan{}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->elevatedCount(), 0u);

    auto hexOf = [](const std::string& text) { return hexEncode(text); };
    // The program, then the lists: each refused text differs from a valid one
    // in one place.
    auto withProgram = [&](const std::string& program, const std::string& lists) {
        return hexOf(R"({"program":)" + program + "," + lists + "}");
    };
    const std::string app = R"({"name":"App","publisher":"","location":""})";
    auto lists = [&](const std::string& lists) { return withProgram(app, lists); };
    // The accepted baseline that each refused text below departs from.
    EXPECT_TRUE(readElevatedPurgeRequest(lists(R"("folders":[["C:\\A","s"]],"keys":[],"run":[["hklm","A"]])")));
    // Refused: empty, non-hex or odd-length text, text that is not JSON, a request without
    // program, and one with a list missing or an extra one. Also refused: a program missing a
    // field, with a non-string field or given as an array, and a folder without its reading or
    // with a numeric one. So are a user or protected key, a user Run source, an incomplete Run
    // pair, and a control character in any text, U+007F and U+0085 included.
    const std::string refused[] = {
        "",
        "zz",
        request.substr(1),  // an odd length
        hexOf("not json"),
        hexOf(R"({"folders":[],"keys":[],"run":[]})"),  // whose leftovers, it does not say
        lists(R"("folders":[],"keys":[])"),
        lists(R"("folders":[],"keys":[],"run":[],"more":[])"),
        withProgram(R"({"name":"App","publisher":""})", R"("folders":[],"keys":[],"run":[])"),
        withProgram(R"({"name":"App","publisher":"","location":7})", R"("folders":[],"keys":[],"run":[])"),
        withProgram(R"(["App","",""])", R"("folders":[],"keys":[],"run":[])"),
        lists(R"("folders":["C:\\A"],"keys":[],"run":[])"),
        lists(R"("folders":[["C:\\A",7]],"keys":[],"run":[])"),
        lists(R"("folders":[],"keys":["Registry::HKEY_CURRENT_USER\\Software\\App"],"run":[])"),
        lists(R"("folders":[],"keys":["Registry::HKEY_LOCAL_MACHINE\\Software\\Microsoft"],"run":[])"),
        lists(R"("folders":[],"keys":["Registry::HKEY_LOCAL_MACHINE\\Software"],"run":[])"),
        lists(R"("folders":[],"keys":[],"run":[["hkcu","App"]])"),
        lists(R"("folders":[],"keys":[],"run":[["hklm"]])"),
        // A control character in any text, the NUL above all.
        lists(R"("folders":[],"keys":["Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\u0000x\\Windows"],"run":[])"),
        lists(R"("folders":[],"keys":["Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\App\u0000x\\Inner"],"run":[])"),
        lists(R"("folders":[],"keys":["Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\App\nInner"],"run":[])"),
        lists(R"("folders":[["C:\\Program Files\\App\u0000x","s"]],"keys":[],"run":[])"),
        lists(R"("folders":[["C:\\Program Files\\App\u001f","s"]],"keys":[],"run":[])"),
        lists(R"("folders":[["C:\\Program Files\\App","s\u0000"]],"keys":[],"run":[])"),
        lists(R"("folders":[],"keys":[],"run":[["hklm","App\u0000x"]])"),
        lists(R"("folders":[],"keys":[],"run":[["hklm","App\u007f"]])"),
        lists(R"("folders":[],"keys":[],"run":[["hklm","App\u0085"]])"),
        lists(R"("folders":[],"keys":[],"run":[["hklm\u0000","App"]])"),
        withProgram(R"({"name":"App\u0000x","publisher":"","location":""})", R"("folders":[],"keys":[],"run":[])"),
        withProgram(R"({"name":"App","publisher":"V\t","location":""})", R"("folders":[],"keys":[],"run":[])"),
        withProgram(R"({"name":"App","publisher":"","location":"C:\\App\u0000"})",
                    R"("folders":[],"keys":[],"run":[])"),
    };
    for (const std::string& text : refused) {
        // Decoding serves only the failure message.
        const std::optional<std::string> json = hexDecode(text);
        EXPECT_FALSE(readElevatedPurgeRequest(text)) << (json ? *json : text);
    }
}

// Any program of the user can start the elevated step with a request of its
// own: of what the request names, the step takes only what its own search for
// the request's program finds among the machine's leftovers, as found here.
TEST(Purge, TheElevatedStepTakesOnlyWhatItsOwnSearchFinds) {
    // The elevated step runs the search for the named program again and keeps only what it finds
    // among machine leftovers, in canonical spelling, with the reading sent for each. Here that is
    // ProgramData\App with a, Program Files\App with b, the key Software\App, and the App Service
    // value with its command as read now.
    World w;
    w.disk.folders.insert({L"C:\\ProgramData\\App", L"C:\\Program Files\\App", L"C:\\Users\\Ann\\AppData\\Local\\App",
                           L"C:\\ProgramData\\Other", L"C:\\Program Files\\Other", L"C:\\Program Files\\Tool"});
    w.keys = {L"HKLM\\Software\\App", L"HKLM\\Software\\Other", L"HKLM\\Software\\Vendor", L"HKCU\\Software\\App"};
    w.registered = {{L"Other", L"", L"C:\\Program Files\\Other"}};
    w.run["hklm"] = {{"App Service", "C:\\Program Files\\App\\svc.exe"}, {"Foreign", "C:\\Elsewhere\\f.exe"}};
    const std::wstring machine = L"Registry::HKEY_LOCAL_MACHINE\\Software\\";

    PurgePlan request;
    request.program = {L"App", L"", L""};
    request.elevatedFolders = {L"C:\\ProgramData\\App",
                               L"C:\\PROGRAM FILES\\app",                // another spelling of a leftover
                               L"C:\\Users\\Ann\\AppData\\Local\\App",  // found, but the user's own
                               L"C:\\ProgramData\\Other",               // another program's
                               L"C:\\Program Files\\Other",             // another program's install location
                               L"C:\\Program Files\\Tool",              // nobody's, and nothing of the program's
                               L"C:\\ProgramData\\App"};                // the same leftover again
    request.elevatedStamps = {"a", "b", "c", "d", "e", "f", "a"};
    request.elevatedKeys = {machine + L"App", machine + L"Other", machine + L"Vendor"};
    request.elevatedRunValues = {{"hklm", "App Service"}, {"hklm", "Foreign"}, {"hklm32", "App Service"}};

    ElevatedPurgeWork work = elevatedPurgeWork(request, w.seams());
    EXPECT_EQ(work.folders, (std::vector<std::wstring>{L"C:\\ProgramData\\App", L"C:\\Program Files\\App"}));
    EXPECT_EQ(work.stamps, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(work.keys, std::vector<std::wstring>{L"Software\\App"});
    ASSERT_EQ(work.runValues.size(), 1u);
    EXPECT_EQ(work.runValues[0].source, "hklm");
    EXPECT_EQ(work.runValues[0].name, "App Service");
    EXPECT_EQ(work.runValues[0].command, "C:\\Program Files\\App\\svc.exe");
    // Nine refusals. Five are folders: the user's local folder, the two of Other, Tool, and the
    // repeat. Two are keys the search does not find. Two are startup entries: Foreign, and App
    // Service in the 32-bit view, which has no such value.
    EXPECT_EQ(work.refused, (std::vector<std::string>{"folder", "folder", "folder", "folder", "folder", "key", "key",
                                                      "startup entry", "startup entry"}));

    // A folder the user confirmed no reading of.
    PurgePlan unread = request;
    // Both copies of ProgramData\App lose their reading, so only Program Files\App remains.
    unread.elevatedStamps[0].clear();
    unread.elevatedStamps[6].clear();
    EXPECT_EQ(elevatedPurgeWork(unread, w.seams()).folders, std::vector<std::wstring>{L"C:\\Program Files\\App"});

    // The request names the program whose items it asks for: a program still
    // installed, or one the items are not of, gets nothing.
    for (const LeftoverProgram& program : {LeftoverProgram{L"Other", L"", L"C:\\Program Files\\Other"},
                                           LeftoverProgram{L"Viewer", L"", L""}, LeftoverProgram{}}) {
        PurgePlan named = request;
        named.program = program;
        w.listedNames = {L"Other"};
        ElevatedPurgeWork none = elevatedPurgeWork(named, w.seams());
        EXPECT_TRUE(none.folders.empty() && none.keys.empty() && none.runValues.empty())
            << wideTextToUtf8(program.name);
        // Other is still listed, Viewer is not the program these items belong to, and an empty
        // program names nothing. Each time, all 13 items (7 folders, 3 keys, 3 startup entries)
        // are refused.
        EXPECT_EQ(none.refused.size(), 13u) << wideTextToUtf8(program.name);
    }
}

// A machine folder goes to the elevated step with the reading it must still
// give there: the one the user confirmed, or the one taken as it was planned.
TEST(Purge, AnElevatedFolderCarriesTheReadingItMustStillGive) {
    // The reading sent to the elevated step is the one the user confirmed. When the offer carried
    // none, it is the one folderStamp gives while planning. With no folderStamp seam, as in
    // w.seams(), the folder is planned with an empty reading.
    PurgeWorld w;
    const std::wstring program = L"C:\\Program Files\\App";
    LeftoverSeams seams = w.seams();
    seams.folderStamp = [](const std::wstring&) { return std::string("as it reads now"); };
    w.reply[1].stamp = "as it reads now";
    EXPECT_EQ(planPurge(program, w.reply, seams).elevatedStamps, std::vector<std::string>{"as it reads now"});
    w.reply[1].stamp.clear();
    EXPECT_EQ(planPurge(program, w.reply, seams).elevatedStamps, std::vector<std::string>{"as it reads now"});
    PurgePlan plan = planPurge(program, w.reply, w.seams());  // no reader: nothing to hold it to
    EXPECT_EQ(plan.elevatedFolders, std::vector<std::wstring>{program});
    EXPECT_EQ(plan.elevatedStamps, std::vector<std::string>{""});
}

// deleteTreeNoFollow lists only real folders. Files are deleted with their attributes passed on,
// subfolders emptied and then removed, links removed as links without being listed, and the root
// removed last.
TEST(Purge, DeletionRemovesLinksAndNeverEntersThem) {
    test::FakeTree tree;
    const std::wstring root = L"C:\\Users\\Ann\\AppData\\Local\\App";
    tree.folders[root];
    tree.addFile(root, L"a.txt", 5);
    tree.addFile(root, L"ro.txt", 7, 0, kAttrReadOnly);
    tree.addFolder(root, L"sub");
    tree.addFile(root + L"\\sub", L"b.txt", 3);
    tree.addFolder(root, L"link", kAttrReparsePoint);   // a junction to a folder that must survive
    tree.addFile(root, L"filelink", 0, 0, kAttrReparsePoint);
    // The fake holds a listing for the link, so a walk that followed it would show up in listed.
    tree.folders[root + L"\\link"];                      // what a walk that follows it would list

    std::vector<std::wstring> listed, log;
    ListFolder base = tree.lister();
    TreeDeleteOps ops;
    ops.list = [&](const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
        listed.push_back(folder);
        return base(folder, pattern, onEntry);
    };
    ops.removeFolder = [&](const std::wstring& p) { log.push_back(L"rmdir " + p); return true; };
    ops.removeLink = [&](const std::wstring& p) { log.push_back(L"unlink " + p); return true; };
    ops.removeFile = [&](const std::wstring& p, std::uint32_t attributes) {
        log.push_back((attributes & kAttrReadOnly ? L"del-ro " : L"del ") + p);
        return true;
    };
    EXPECT_TRUE(deleteTreeNoFollow(root, kAttrDirectory, ops));
    EXPECT_EQ(listed, (std::vector<std::wstring>{root, root + L"\\sub"}));
    // Entries are handled in the order the fake listing gives them; the read-only file is passed
    // its attribute, logged as del-ro.
    EXPECT_EQ(log, (std::vector<std::wstring>{L"del " + root + L"\\a.txt", L"del-ro " + root + L"\\ro.txt",
                                              L"del " + root + L"\\sub\\b.txt", L"rmdir " + root + L"\\sub",
                                              L"unlink " + root + L"\\link", L"unlink " + root + L"\\filelink",
                                              L"rmdir " + root}));

    // The item itself a link: only the link goes.
    listed.clear();
    log.clear();
    // With reparse-point attributes, the item is unlinked without any listing.
    EXPECT_TRUE(deleteTreeNoFollow(root + L"\\link", kAttrDirectory | kAttrReparsePoint, ops));
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(log, std::vector<std::wstring>{L"unlink " + root + L"\\link"});

    // A folder that can no longer be listed as a real folder stays.
    log.clear();
    // C:\Swapped is unknown to the fake tree, so listing fails; the call answers false and removes
    // nothing.
    EXPECT_FALSE(deleteTreeNoFollow(L"C:\\Swapped", kAttrDirectory, ops));
    EXPECT_TRUE(log.empty());
}

// --- Removing a dead entry -----------------------------------------------------

TEST(RemoveEntry, OnlyTheReferenceOfAnEntryListedNow) {
    // listedEntryToRemove accepts only a regKey exactly equal to a listed entry's, letter case
    // included. It refuses a subkey holding .. even when listed, and a key with a missing or empty
    // part. uninstallEntryKey maps m32 to the WOW6432Node Uninstall key, and u and m64 to the
    // plain one.
    FakeUninstallKeys reg;
    reg.add(UninstallSource::machine32, L"{ABC}", program(L"A"));
    reg.add(UninstallSource::user, L"Foo", program(L"B"));
    reg.add(UninstallSource::machine64, L"X\\..\\..\\Run", program(L"C"));
    reg.add(UninstallSource::machine64, L"It's", program(L"D"));
    const auto listed = reg.listed();
    struct Case {
        std::wstring regKey;
        bool removed;
        std::wstring key;
    } cases[] = {
        {L"m32|{ABC}", true, L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ABC}"},
        {L"u|Foo", true, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo"},
        {L"m64|It's", true, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\It's"},
        {L"m64|{ABC}", false, L""},
        {L"u|foo", false, L""},
        {L"m64|X\\..\\..\\Run", false, L""},
        {L"u|", false, L""},
        {L"u", false, L""},
        {L"", false, L""},
    };
    for (const auto& c : cases) {
        auto entry = listedEntryToRemove(c.regKey, listed);
        ASSERT_EQ(entry.has_value(), c.removed) << wideTextToUtf8(c.regKey);
        if (entry) {
            EXPECT_EQ(uninstallEntryKey(*entry), c.key);
        }
    }
    auto machine = listedEntryToRemove(L"m64|It's", listed);
    ASSERT_TRUE(machine);
    // The script's code is a single Remove-Item over one encoded path: the quote in It's lies in
    // the data, never in the code, and the m64 entry becomes an HKLM: path.
    std::string script = removeEntryScript(*machine);
    EXPECT_EQ(scriptCode(script), "Remove-Item -LiteralPath D -Recurse -Force");
    EXPECT_EQ(test::decodedValues(script),
              std::vector<std::string>{"HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\It's"});
}

}  // namespace
}  // namespace tamsel
