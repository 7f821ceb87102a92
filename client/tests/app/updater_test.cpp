// The updater's rules over a recorded machine: which addresses are fetched,
// the progress reply, the order of download, check, rename and launch, the
// installer's arguments and which path may be applied.
#include <map>

#include <gtest/gtest.h>

#include "app/updater.h"

namespace tamsel {
namespace {

// Stores the three fields of the shared progress record one at a time. The tests use it to put the
// record into a chosen state before reading updateProgress, and ProgressGuard uses it to restore
// the record.
void setProgress(std::int32_t state, std::uint64_t bytes, std::int64_t total) {
    updateProgressRecord().state.store(state);
    updateProgressRecord().bytes.store(bytes);
    updateProgressRecord().total.store(total);
}

// The process-wide progress record, put back as it was when the test ends.
struct ProgressGuard {
    // The default member initialisers take a snapshot when the guard is declared, so the guard
    // must come before any change it is meant to undo. The destructor writes all three fields
    // back.
    std::int32_t state = updateProgressRecord().state.load();
    std::uint64_t bytes = updateProgressRecord().bytes.load();
    std::int64_t total = updateProgressRecord().total.load();
    ~ProgressGuard() { setProgress(state, bytes, total); }
};

// The folder that FakeMachine reports as the update folder. The tests expect runUpdateDownload to
// fetch into kPartial and to rename to kInstaller only after the check passes.
const std::string kFolder = R"(C:\Users\Ann\AppData\Local\Tamsel\update)";
const std::string kInstaller = kFolder + R"(\Tamsel-Update.exe)";
const std::string kPartial = kFolder + R"(\Tamsel-Update.partial)";

// A machine whose files are a map and whose every step is recorded.
struct FakeMachine {
    // Maps a path to its contents. replaceFile, removeFile, holdFile and verify decide their
    // results from this map alone.
    std::map<std::string, std::string> files;
    std::string folder = kFolder;
    // downloadOk and downloadError choose the download's outcome. body is what a successful
    // download writes.
    bool downloadOk = true;
    std::string downloadError;
    std::string body = "MZ signed installer";
    // Returned by verify for a file that exists. An empty refusal means accepted, and any other
    // text is the refusal reason.
    std::string refusal;
    bool replaceOk = true;
    InstallerLaunch launchAs = InstallerLaunch::desktopShell;
    std::string programFolder = R"(C:\Program Files\Tamsel)";

    // Each platform call appends one line in call order, so a test can compare the whole sequence
    // of steps.
    std::vector<std::string> steps;
    // Lets a test check that the shared state was already switched to downloading or verifying
    // when that step ran.
    std::vector<std::int32_t> statesSeen;  // at download and at verify
    // Counts holds that are still alive. holdFile raises it, and the deleter of the returned
    // pointer lowers it.
    int liveHolds = 0;
    // A value of {1, 0} means the file was held during the check and had been let go by the time
    // it was removed.
    std::vector<int> holdsSeen;            // at verify, remove and launch
    // Receives whatever keepHold is given. While kept is non-null, liveHolds stays at least 1.
    std::shared_ptr<void> kept;
    int quits = 0;

    // Every lambda captures this, so the machine must outlive the returned platform and every hold
    // it hands out. Each call builds a new platform over the same recorded state.
    UpdaterPlatform platform() {
        UpdaterPlatform p;
        p.updateFolder = [this] { return folder; };
        // On failure the lambda copies downloadError and writes no file. On success it stores body
        // and sets bytes to its size: "MZ signed installer" is 19 bytes, which is the "bytes":19
        // in the success reply.
        p.download = [this](const std::string& url, const std::string& file, std::string& error) {
            steps.push_back("download " + url + " " + file);
            statesSeen.push_back(updateProgressRecord().state.load());
            if (!downloadOk) {
                error = downloadError;
                return false;
            }
            files[file] = body;
            updateProgressRecord().bytes.store(body.size());
            return true;
        };
        // A file that was never written is answered with "unsigned", so checking a download that
        // produced no file fails.
        p.verify = [this](const std::string& file) {
            steps.push_back("verify " + file);
            statesSeen.push_back(updateProgressRecord().state.load());
            holdsSeen.push_back(liveHolds);
            return files.count(file) ? refusal : std::string("unsigned");
        };
        // Moves the contents and overwrites the target. When replaceOk is false or the source is
        // absent, it changes nothing and returns false.
        p.replaceFile = [this](const std::string& from, const std::string& to) {
            steps.push_back("replace " + from + " " + to);
            if (!replaceOk || !files.count(from)) return false;
            files[to] = files[from];
            files.erase(from);
            return true;
        };
        // Records liveHolds at the moment of deletion, so a test can prove the hold was released
        // first.
        p.removeFile = [this](const std::string& file) {
            steps.push_back("remove " + file);
            holdsSeen.push_back(liveHolds);
            files.erase(file);
        };
        // Returns an empty pointer for a missing file. Otherwise it returns a shared_ptr that owns
        // the machine with a deleter that only decrements liveHolds, so dropping the last copy
        // counts as letting go.
        p.holdFile = [this](const std::string& file) -> std::shared_ptr<void> {
            steps.push_back("hold " + file);
            if (!files.count(file)) return {};
            ++liveHolds;
            return std::shared_ptr<void>(this, [](FakeMachine* m) { --m->liveHolds; });
        };
        p.keepHold = [this](std::shared_ptr<void> hold) { kept = std::move(hold); };
        p.programFolder = [this] { return programFolder; };
        // Records the full command line and the live hold count. It returns launchAs, and
        // InstallerLaunch::none stands for a launch that did not take.
        p.launch = [this](const std::string& program, const std::string& arguments) {
            steps.push_back("launch " + program + " " + arguments);
            holdsSeen.push_back(liveHolds);
            return launchAs;
        };
        p.quit = [this] { ++quits; };
        return p;
    }
};

// With a total of 0, pct is reported as 0 rather than computed.
TEST(UpdateProgress, BeforeAnyDownloadItIsIdleAndZero) {
    ProgressGuard guard;
    setProgress(0, 0, 0);
    EXPECT_EQ(updateProgress(), R"({"bytes":0,"pct":0,"state":"idle","total":0})");
}

// pct is bytes*100/total rounded down: 999 of 1000 gives 99, and 3 of 7 gives 42. A total of 0 or
// -1 gives 0. States 1 to 4 are named downloading, verifying, done and error.
TEST(UpdateProgress, TheReplyNamesTheStateAndRoundsThePercentageDown) {
    struct Case {
        std::int32_t state;
        std::uint64_t bytes;
        std::int64_t total;
        const char* reply;
    };
    const Case cases[] = {
        {1, 0, 1000, R"({"bytes":0,"pct":0,"state":"downloading","total":1000})"},
        {1, 999, 1000, R"({"bytes":999,"pct":99,"state":"downloading","total":1000})"},
        {2, 1000, 1000, R"({"bytes":1000,"pct":100,"state":"verifying","total":1000})"},
        {3, 3, 7, R"({"bytes":3,"pct":42,"state":"done","total":7})"},
        {4, 5, 0, R"({"bytes":5,"pct":0,"state":"error","total":0})"},
        {1, 5, -1, R"({"bytes":5,"pct":0,"state":"downloading","total":-1})"},
        {1, 1u << 30, std::int64_t{1} << 30, R"({"bytes":1073741824,"pct":100,"state":"downloading","total":1073741824})"},
    };
    // updateProgressReply takes its values as arguments. updateProgress reads the shared record
    // instead, which is why only that part needs the guard: 250 of 1000 gives 25.
    for (const Case& c : cases) EXPECT_EQ(updateProgressReply(c.state, c.bytes, c.total), c.reply);
    ProgressGuard guard;
    setProgress(1, 250, 1000);
    EXPECT_EQ(updateProgress(), R"({"bytes":250,"pct":25,"state":"downloading","total":1000})");
}

TEST(UpdateDownload, OnlyHttpsAddressesReachTheNetwork) {
    struct Case {
        std::string url;
        bool fetched;
    };
    const Case cases[] = {
        {"http://updates.example/Tamsel-Update.exe", false},
        {"HTTPS://updates.example/Tamsel-Update.exe", false},
        {"Https://updates.example/x.exe", false},
        {"", false},
        {" https://updates.example/x.exe", false},
        {"file:///C:/x.exe", false},
        {"https://", true},
        {"https://updates.example/Tamsel-Update.exe?v=2", true},
    };
    // Every case makes the download fail with "bad_url". A refused address gets that reply before
    // any platform call, and an accepted one gets it from the download lambda, so both kinds of
    // case share one expected reply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ProgressGuard guard;
        // State 3 (done) is set beforehand, so a refused address can be seen to leave the state
        // untouched.
        updateProgressRecord().state.store(3);
        FakeMachine m;
        m.downloadOk = false;
        m.downloadError = "bad_url";  // what the address splitter says about "https://"
        EXPECT_EQ(isUpdateUrl(c.url), c.fetched);
        EXPECT_EQ(runUpdateDownload(c.url, m.platform()), R"({"error":"bad_url","ok":false})");
        EXPECT_EQ(m.steps.size() == 2, c.fetched);  // download, then the clean-up of the partial file
        if (!c.fetched) {
            EXPECT_TRUE(m.steps.empty());
            EXPECT_EQ(updateProgressRecord().state.load(), 3);  // state unchanged
        }
    }
}

// An empty error text is reported as http_failed, a verify refusal is passed on as it stands, and
// a refused rename is reported as write_failed. Only the accepted case renames the partial file
// onto the installer's name.
TEST(UpdateDownload, EachOutcomeHasItsReplyStateAndFiles) {
    struct Case {
        const char* name;
        bool downloadOk;
        std::string downloadError;
        std::string refusal;
        bool replaceOk;
        std::string reply;
        UpdateState state;
        bool installerIsNew;
    };
    // bytes is the 19-byte body. The path's backslashes appear doubled because JSON escapes them.
    const std::string success =
        R"({"bytes":19,"ok":true,"path":"C:\\Users\\Ann\\AppData\\Local\\Tamsel\\update\\Tamsel-Update.exe"})";
    const Case cases[] = {
        {"http failure", false, "http_failed", "", true, R"({"error":"http_failed","ok":false})", UpdateState::error, false},
        {"no error text", false, "", "", true, R"({"error":"http_failed","ok":false})", UpdateState::error, false},
        {"write failure", false, "write_failed", "", true, R"({"error":"write_failed","ok":false})", UpdateState::error, false},
        {"empty body", false, "empty", "", true, R"({"error":"empty","ok":false})", UpdateState::error, false},
        {"unsigned", true, "", "unsigned", true, R"({"error":"unsigned","ok":false})", UpdateState::error, false},
        {"other publisher", true, "", "wrong_publisher", true, R"({"error":"wrong_publisher","ok":false})",
         UpdateState::error, false},
        {"rename refused", true, "", "", false, R"({"error":"write_failed","ok":false})", UpdateState::error, false},
        {"accepted", true, "", "", true, success, UpdateState::done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressGuard guard;
        FakeMachine m;
        // An installer is already in place, so the test shows that every failure keeps it and only
        // an accepted download replaces it.
        m.files[kInstaller] = "older accepted installer";
        m.downloadOk = c.downloadOk;
        m.downloadError = c.downloadError;
        m.refusal = c.refusal;
        m.replaceOk = c.replaceOk;
        EXPECT_EQ(runUpdateDownload("https://u.example/i.exe", m.platform()), c.reply);
        // Each run ends in either the error state or the done state, as the case says.
        EXPECT_EQ(updateProgressRecord().state.load(), static_cast<std::int32_t>(c.state));
        // Nothing unverified is ever left, and never under the installer's name.
        EXPECT_FALSE(m.files.count(kPartial));
        EXPECT_EQ(m.files[kInstaller], c.installerIsNew ? m.body : "older accepted installer");
        ASSERT_FALSE(m.steps.empty());
        // The download always goes to the partial name, never straight to the installer's name.
        EXPECT_EQ(m.steps[0], "download https://u.example/i.exe " + kPartial);
        EXPECT_EQ(m.statesSeen[0], static_cast<std::int32_t>(UpdateState::downloading));
        if (c.downloadOk) {
            EXPECT_EQ(m.steps[1], "verify " + kPartial);
            EXPECT_EQ(m.statesSeen[1], static_cast<std::int32_t>(UpdateState::verifying));
        } else {
            // After a failed download, the expected steps are the download itself and then the
            // removal of the partial file.
            EXPECT_EQ(m.steps.size(), 2u);  // no check of a file that is not there
        }
    }
}

// The download lambda does not touch bytes when it fails, so the zeros read afterwards can only
// come from runUpdateDownload resetting the count at the start.
TEST(UpdateDownload, ANewDownloadStartsCountingFromZeroAndAnUnknownFolderTouchesNothing) {
    ProgressGuard guard;
    updateProgressRecord().bytes.store(777);
    updateProgressRecord().total.store(888);
    FakeMachine m;
    m.downloadOk = false;
    m.downloadError = "http_failed";
    runUpdateDownload("https://u.example/i.exe", m.platform());
    EXPECT_EQ(updateProgressRecord().bytes.load(), 0u);
    EXPECT_EQ(updateProgressRecord().total.load(), 0);

    // With an empty update folder the reply is write_failed, no platform step is taken and the
    // state stays 0.
    updateProgressRecord().state.store(0);
    FakeMachine noFolder;
    noFolder.folder = "";
    EXPECT_EQ(runUpdateDownload("https://u.example/i.exe", noFolder.platform()),
              R"({"error":"write_failed","ok":false})");
    EXPECT_TRUE(noFolder.steps.empty());
    EXPECT_EQ(updateProgressRecord().state.load(), 0);
}

// The fixed silent switches come first. /DIR is then added in quotes, with one or two trailing
// backslashes removed. Bytes above ASCII pass through unchanged, and an empty folder leaves /DIR
// out.
TEST(UpdateApply, TheArgumentsCarryTheProgramFolderWithoutATrailingBackslash) {
    const std::string silent = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPP=1";
    const std::pair<std::string, std::string> cases[] = {
        {R"(C:\Program Files\Tamsel)", silent + R"( /DIR="C:\Program Files\Tamsel")"},
        {R"(C:\Program Files\Tamsel\)", silent + R"( /DIR="C:\Program Files\Tamsel")"},
        {R"(D:\Apps\Tamsel Beta\\)", silent + R"( /DIR="D:\Apps\Tamsel Beta")"},
        {"C:\\Users\\\xC3\xA9lise\\Tamsel", silent + " /DIR=\"C:\\Users\\\xC3\xA9lise\\Tamsel\""},
        {"", silent},
    };
    for (const auto& [folder, args] : cases) EXPECT_EQ(installerArguments(folder), args) << folder;
}

TEST(UpdateApply, OnlyThePlacedInstallerIsAccepted) {
    const std::pair<std::string, bool> cases[] = {
        {kInstaller, true},
        {R"(c:\users\ann\appdata\local\tamsel\UPDATE\tamsel-update.EXE)", true},
        {"C:/Users/Ann/AppData/Local/Tamsel/update/Tamsel-Update.exe", true},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\\Tamsel-Update.exe)", true},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\.\Tamsel-Update.exe)", true},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\cache\..\update\Tamsel-Update.exe)", true},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\..\Tamsel-Update.exe)", false},
        {R"(C:\Users\Ann\Downloads\Tamsel-Update.exe)", false},
        {R"(D:\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\Other.exe)", false},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.partial)", false},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\TAMSEL~1.EXE)", false},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe:hidden)", false},
        {R"(C:\Users\Ann\AppData\Local\Tamsel\update)", false},
        {R"(\\?\C:\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(\\.\C:\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(\\server\c$\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(C:\..\Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {R"(C:Users\Ann\AppData\Local\Tamsel\update\Tamsel-Update.exe)", false},
        {"Tamsel-Update.exe", false},
        {"", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(isInstallerPath(path, kInstaller), ok) << path;
}

TEST(UpdateApply, LexicalPathsKeepTheirRoot) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(C:\a\b\..\c)", R"(C:\a\c)"},
        {"C:/a//b/./", R"(C:\a\b)"},
        {R"(C:\)", R"(C:\)"},
        {R"(C:\a\..\..)", std::nullopt},
        {R"(\\srv\share\a\..\b)", R"(\\srv\share\b)"},
        {R"(\\srv\share\..)", std::nullopt},
        {R"(\\srv\share)", R"(\\srv\share\)"},
        {R"(\\srv)", std::nullopt},
        {R"(\\srv\..\b)", std::nullopt},
        {R"(\\srv\.\b)", std::nullopt},
        {R"(\\..\share\b)", std::nullopt},
        {R"(\\?\C:\a)", std::nullopt},
        {R"(\a\b)", std::nullopt},
    };
    for (const auto& [path, lexical] : cases) EXPECT_EQ(lexicalWindowsPath(path), lexical) << path;
}

// Includes the empty string and a bare name. None of the cases may reach the platform, change a
// file or quit.
TEST(UpdateApply, APathOutsideTheUpdateFolderIsRefusedAndLeftAlone) {
    for (const std::string& path : {std::string(R"(C:\Users\Ann\Downloads\Tamsel-Update.exe)"), std::string(), std::string("x")}) {
        SCOPED_TRACE(path);
        FakeMachine m;
        m.files[path] = "anything";
        m.files[kInstaller] = "installer";
        const auto before = m.files;
        UpdateApplyResult r = runUpdateApply(path, m.platform());
        EXPECT_FALSE(r.started);
        EXPECT_TRUE(m.steps.empty());
        EXPECT_EQ(m.files, before);
        EXPECT_EQ(m.quits, 0);
    }
}

// The expected order is: hold the placed installer, check it, then either remove it or launch it.
// Only a launch that took counts as started, quits once and hands the hold to keepHold.
TEST(UpdateApply, TheInstallerIsCheckedAgainHeldAndStartedThenTheProgramQuits) {
    struct Case {
        const char* name;
        bool present;
        std::string refusal;
        InstallerLaunch launch;
        bool started;
        bool fileKept;
    };
    const Case cases[] = {
        {"started by the desktop shell", true, "", InstallerLaunch::desktopShell, true, true},
        {"started by the fallback", true, "", InstallerLaunch::shellExecute, true, true},
        {"no launch took", true, "", InstallerLaunch::none, false, true},
        {"no longer signed", true, "unsigned", InstallerLaunch::desktopShell, false, false},
        {"other publisher", true, "wrong_publisher", InstallerLaunch::desktopShell, false, false},
        {"gone", false, "", InstallerLaunch::desktopShell, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        if (c.present) m.files[kInstaller] = "installer";
        m.refusal = c.refusal;
        m.launchAs = c.launch;
        // The page's spelling is accepted, but the file used is the placed one.
        UpdateApplyResult r = runUpdateApply(R"(c:/users/ann/appdata/local/tamsel/update/tamsel-update.exe)",
                                             m.platform());
        EXPECT_EQ(r.started, c.started);
        // The result names how the installer was started, and InstallerLaunch::none whenever it
        // was not.
        EXPECT_EQ(r.launch, c.started ? c.launch : InstallerLaunch::none);
        EXPECT_EQ(m.quits, c.started ? 1 : 0);
        // A refused or missing file is gone afterwards, while a launch that did not take keeps the
        // file.
        EXPECT_EQ(m.files.count(kInstaller) == 1, c.fileKept);
        ASSERT_FALSE(m.steps.empty());
        EXPECT_EQ(m.steps[0], "hold " + kInstaller);
        // A file that cannot be held stops the run at that first step.
        if (!c.present) {
            EXPECT_EQ(m.steps.size(), 1u);
            continue;
        }
        EXPECT_EQ(m.steps[1], "verify " + kInstaller);
        if (!c.refusal.empty()) {
            EXPECT_EQ(m.steps, (std::vector<std::string>{"hold " + kInstaller, "verify " + kInstaller,
                                                         "remove " + kInstaller}));
            EXPECT_EQ(m.holdsSeen, (std::vector<int>{1, 0}));  // let go before the delete
            continue;
        }
        // The arguments are built from programFolder, with the same form that installerArguments
        // gives.
        EXPECT_EQ(m.steps[2], "launch " + kInstaller +
                                  R"( /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPP=1 /DIR="C:\Program Files\Tamsel")");
        // Held from the check through the launch, and after a launch for good.
        EXPECT_EQ(m.holdsSeen, (std::vector<int>{1, 1}));
        // After a launch, the hold kept through keepHold still counts. Without a launch, every
        // hold has been dropped.
        EXPECT_EQ(m.liveHolds, c.started ? 1 : 0);
        EXPECT_EQ(m.kept != nullptr, c.started);
        // Released here while m is whole, so the deleter does not run on a machine that is being
        // destroyed.
        m.kept.reset();
    }
}

// The text must be decimal digits, optionally surrounded by spaces or tabs. Values above INT64_MAX
// are clamped to it, and 4294967296 shows that 32 bits are not the limit. A sign, letters, inner
// spaces or no digits at all give nullopt.
TEST(UpdateDownload, ContentLengthIsReadAsText) {
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"1234", 1234},
        {" 42\t", 42},
        {"1073741825", 1073741825},
        {"4294967296", 4294967296},
        {"99999999999999999999999", INT64_MAX},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(readContentLength(text), value) << text;
}

}  // namespace
}  // namespace tamsel
