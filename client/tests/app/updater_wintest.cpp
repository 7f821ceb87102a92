// The updater on Windows: WinHTTP downloads from the fake service on loopback
// (plain http, through downloadToFile: "updateDownload" itself fetches only
// https), the signature check on installers signed for this run, and the
// launch of the stand-in installer.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/commands.h"
#include "app/scoped_bridge.h"
#include "app/updater.h"
#include "app/updater_win.h"
#include "assistant/fake_service.h"
#include "base/page_command.h"
#include "base/text_win.h"
#include "support/links.h"
#include "support/log_file.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The path the service is scripted for and that every download here fetches.
const char* kDownloadPath = "/update/Tamsel-Update.exe";

// The base address comes from the environment variable TAMSEL_FAKE_SERVICE. Each test that reaches
// this first calls TAMSEL_NEED_FAKE_SERVICE.
std::string downloadUrl() { return std::string(std::getenv("TAMSEL_FAKE_SERVICE")) + kDownloadPath; }

// The progress record and the update folder as they were, put back at the end.
struct UpdaterGuard {
    // Saves the shared progress record and the real update folder. The constructor deletes the
    // three update files so the test starts from none, and the destructor deletes them again,
    // restores the record and empties the shell hooks.
    std::int32_t state = updateProgressRecord().state.load();
    std::uint64_t bytes = updateProgressRecord().bytes.load();
    std::int64_t total = updateProgressRecord().total.load();
    fs::path folder = fs::path(updateFolder());
    UpdaterGuard() { clear(); }
    ~UpdaterGuard() {
        clear();
        updateProgressRecord().state.store(state);
        updateProgressRecord().bytes.store(bytes);
        updateProgressRecord().total.store(total);
        setShellCommandHooks({});
    }
    // The error_code overload makes a file that is already absent a quiet no-op instead of an
    // exception.
    void clear() const {
        std::error_code ec;
        for (const char* name : {"Tamsel-Update.exe", "Tamsel-Update.partial", "Tamsel-Update.args.txt"})
            fs::remove(folder / name, ec);
    }
};

// A 404 or 500 status gives http_failed, an empty body gives empty, and a 2147483648-byte
// announced length gives http_failed before anything is written. A non-http scheme gives bad_url.
TEST(UpdaterDownload, FailedDownloadsLeaveNoFile) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    UpdaterGuard guard;
    test::TempDir dir;
    struct Case {
        const char* name;
        json reply;
        const char* error;
    };
    const Case cases[] = {
        {"not found", {{"status", 404}, {"body", "missing"}}, "http_failed"},
        {"server error", {{"status", 500}, {"size", 10}}, "http_failed"},
        {"empty body", {{"body", ""}}, "empty"},
        // More than any installer is announced: refused before a byte is written.
        {"over the limit", {{"truncate", true}, {"body", "MZ"}, {"length", 2147483648.0}}, "http_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script(kDownloadPath, json::array({c.reply}));
        fs::path file = dir / "download.bin";
        std::string error;
        EXPECT_FALSE(downloadToFile(downloadUrl(), file.wstring(), error));
        EXPECT_EQ(error, c.error);
        // Whatever the failure, no file is left at the target path.
        EXPECT_FALSE(fs::exists(file));
    }
    std::string error;
    EXPECT_FALSE(downloadToFile("ftp://127.0.0.1/x.exe", (dir / "x").wstring(), error));
    EXPECT_EQ(error, "bad_url");
    // The page command itself never fetches plain http.
    std::size_t before = fake.requests().size();
    EXPECT_EQ(dispatchBridgeCall("updateDownload", {downloadUrl()}), R"({"error":"bad_url","ok":false})");
    EXPECT_EQ(fake.requests().size(), before);
}

TEST(UpdaterDownload, ProgressGrowsWhileALargeBodyArrives) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    UpdaterGuard guard;
    test::TempDir dir;
    // A 3 MiB body whose first 1 MiB is sent before the service pauses.
    constexpr std::uint64_t kSize = 3u << 20, kFirst = 1u << 20;
    fake.script(kDownloadPath, json::array({{{"size", kSize}, {"hold_after", kFirst}}}));
    fs::path file = dir / "large.bin";
    // The download runs on its own thread, so the main thread can watch the shared record while
    // the body is still arriving.
    auto download = std::async(std::launch::async, [&] {
        std::string error;
        bool ok = downloadToFile(downloadUrl(), file.wstring(), error);
        return ok ? std::string("ok") : error;
    });
    // The server holds the rest back until told: the first part is all there is.
    ASSERT_TRUE(test::pollUntil([] { return updateProgressRecord().bytes.load() == kFirst; }));
    // 1048576*100/3145728 is 33.3, rounded down to 33. Position 1 means the reply begins with
    // those fields, right after the opening brace.
    EXPECT_EQ(updateProgress().find(R"("bytes":1048576,"pct":33,)"), 1u) << updateProgress();
    EXPECT_EQ(updateProgressRecord().total.load(), static_cast<std::int64_t>(kSize));
    // A zero wait that times out proves the download is still blocked on the paused body.
    EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);
    fake.call("/__fake/release", json::object());
    ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(download.get(), "ok");
    EXPECT_EQ(updateProgressRecord().bytes.load(), kSize);
    std::string body = test::readFileText(file);
    ASSERT_EQ(body.size(), kSize);
    bool pattern = true;
    // The test checks that byte i of the body equals i % 251 at every position.
    for (std::size_t i = 0; i < body.size() && pattern; ++i) pattern = static_cast<unsigned char>(body[i]) == i % 251;
    EXPECT_TRUE(pattern);
}

// Without a Content-Length, total stays 0 while bytes still counts the whole 100000. The request
// is also checked for its method and its User-Agent header.
TEST(UpdaterDownload, WithoutAContentLengthTheTotalStaysZero) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    UpdaterGuard guard;
    test::TempDir dir;
    fake.script(kDownloadPath, json::array({{{"size", 100000}, {"no_length", true}}}));
    std::string error;
    ASSERT_TRUE(downloadToFile(downloadUrl(), (dir / "chunked.bin").wstring(), error)) << error;
    EXPECT_EQ(updateProgressRecord().total.load(), 0);
    EXPECT_EQ(updateProgressRecord().bytes.load(), 100000u);
    EXPECT_EQ(fs::file_size(dir / "chunked.bin"), 100000u);
    json log = fake.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["method"], "GET");
    EXPECT_EQ(log.back()["headers"]["user-agent"], "Tamsel-Updater/1.0");
}

// The update steps of this machine with only the transport pointed at the
// fake service over http.
UpdaterPlatform loopbackUpdater() {
    // Only the transport is replaced. The lambda ignores the URL it is given and always fetches
    // downloadUrl, so runUpdateDownload can be passed an https address that passes its own check
    // while the bytes come over loopback http.
    UpdaterPlatform p = platformUpdater();
    p.download = [](const std::string&, const std::string& file, std::string& error) {
        return downloadToFile(downloadUrl(), utf8ToWide(file), error);
    };
    return p;
}

// A null value means the signed fixtures are not available, and the tests that need them skip.
const char* fixtureFolder() { return std::getenv("TAMSEL_UPDATE_FIXTURES"); }

// A connection that breaks off mid-body: the download failed, and the page is
// told so, instead of a cut file being kept and later refused as unsigned.
TEST(UpdaterDownload, ABodyCutOffOnTheWayIsAFailedDownloadNotAnUnsignedFile) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    UpdaterGuard guard;
    test::ScopedLog log;
    test::TempDir dir;
    // 100000 bytes are announced but only 4002 are sent before the connection ends.
    const json cut = {{"truncate", true}, {"body", "MZ" + std::string(4000, 'x')}, {"length", 100000}};
    fake.script(kDownloadPath, json::array({cut}));
    std::string error;
    EXPECT_FALSE(downloadToFile(downloadUrl(), (dir / "cut.bin").wstring(), error));
    EXPECT_EQ(error, "http_failed");
    EXPECT_FALSE(fs::exists(dir / "cut.bin"));
    fake.script(kDownloadPath, json::array({cut}));
    EXPECT_EQ(runUpdateDownload("https://updates.invalid/Tamsel-Update.exe", loopbackUpdater()),
              R"({"error":"http_failed","ok":false})");
    EXPECT_FALSE(fs::exists(guard.folder / "Tamsel-Update.partial"));
    EXPECT_FALSE(fs::exists(guard.folder / "Tamsel-Update.exe"));
    // Two lines with this prefix are expected, across the two failed downloads above.
    EXPECT_EQ(log.linesWith({"updater: the download "}).size(), 2u);
}

TEST(UpdaterSignature, OnlyTheProductPublishersSignatureIsAccepted) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    if (!fixtureFolder()) GTEST_SKIP() << "no signed fixtures: run through with_update_fixtures.sh";
    UpdaterGuard guard;
    test::TempDir dir;
    const fs::path installer = guard.folder / "Tamsel-Update.exe";
    struct Case {
        const char* file;
        std::string error;  // "" when accepted
        std::wstring signer;
    };
    const Case cases[] = {
        {"unsigned.exe", "unsigned", std::wstring()},
        {"other.exe", "wrong_publisher", L"Other Publisher Ltd"},
        {"publisher.exe", "", L"Dravenor Technologies LLC"},
    };
    // Each fixture is first fetched to a copy to test readSignerName and verifyInstallerSignature
    // on their own. It is then fetched again through runUpdateDownload. The unsigned file has an
    // empty signer name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The check on its own.
        fake.script(kDownloadPath, json::array({{{"file", c.file}}}));
        fs::path copy = dir / c.file;
        std::string error;
        ASSERT_TRUE(downloadToFile(downloadUrl(), copy.wstring(), error)) << error;
        EXPECT_EQ(readSignerName(copy.wstring()), c.signer);
        EXPECT_EQ(verifyInstallerSignature(copy.wstring()), c.error);

        // The whole download: a refused file is gone, never at the installer's name.
        guard.clear();
        fake.script(kDownloadPath, json::array({{{"file", c.file}}}));
        std::string reply = runUpdateDownload("https://updates.invalid/Tamsel-Update.exe", loopbackUpdater());
        EXPECT_FALSE(fs::exists(guard.folder / "Tamsel-Update.partial"));
        if (!c.error.empty()) {
            EXPECT_EQ(reply, R"({"error":")" + c.error + R"(","ok":false})");
            EXPECT_NE(updateProgress().find(R"("state":"error")"), std::string::npos) << updateProgress();
            EXPECT_FALSE(fs::exists(installer));
            continue;
        }
        ASSERT_TRUE(fs::exists(installer));
        json expected = {{"bytes", fs::file_size(copy)}, {"ok", true}, {"path", wideToUtf8(installer.wstring())}};
        // The replies are compared after parsing, so key order and escaping do not affect the
        // result.
        EXPECT_EQ(json::parse(reply), expected);
        EXPECT_NE(updateProgress().find(R"("state":"done")"), std::string::npos) << updateProgress();
        EXPECT_EQ(test::readFileText(installer), test::readFileText(copy));
    }
}

// GetModuleFileNameW with a null module gives the running executable's path. Cutting it at the
// last backslash leaves its folder, which the test expects to appear as /DIR in the recorded
// arguments.
std::string testProgramFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    return wideToUtf8(path.substr(0, path.rfind(L'\\')));
}

// A link another process planted at the download's own name: a failed
// download (refused by the server, or a body that is no signed installer)
// removes the link as itself or leaves it, and never writes to or deletes
// the file it leads to.
TEST(UpdaterDownload, ALinkAtThePartialFilesNameLeavesItsTargetWhole) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    UpdaterGuard guard;
    test::TempDir dir;
    const fs::path target = dir / "documents" / "thesis.docx";
    fs::create_directories(target.parent_path());
    test::writeFileText(target, "the only copy");
    fs::create_directories(guard.folder);
    const fs::path partial = guard.folder / "Tamsel-Update.partial";
    // An empty return means the link was made. Otherwise the text gives the reason and the test
    // skips.
    std::string why = test::makeFileLink(partial, target);
    test::LinkRemover removeLink{partial};  // before the guard clears the folder
    if (!why.empty()) GTEST_SKIP() << "no file links here: " << why;
    struct Case {
        const char* name;
        json reply;
    } cases[] = {
        {"not found", {{"status", 404}, {"body", "missing"}}},
        {"not a signed installer", {{"body", "MZ and nothing else"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script(kDownloadPath, json::array({c.reply}));
        json reply = json::parse(runUpdateDownload("https://updates.invalid/Tamsel-Update.exe", loopbackUpdater()));
        // "ok" defaults to true here, so a reply without that key also fails the check.
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        ASSERT_TRUE(fs::exists(target)) << "the link's target was deleted";
        EXPECT_EQ(test::readFileText(target), "the only copy");
    }
}

// The same at the installer's name, when "updateApply" finds it unsigned.
TEST(UpdaterApply, ALinkAtTheInstallersNameLeavesItsTargetWholeWhenTheCheckFails) {
    // No download happens here, so the service is not needed. The link is already in place at the
    // installer's name.
    UpdaterGuard guard;
    test::TempDir dir;
    const fs::path target = dir / "documents" / "report.docx";
    fs::create_directories(target.parent_path());
    test::writeFileText(target, "the only copy");
    fs::create_directories(guard.folder);
    const fs::path installer = guard.folder / "Tamsel-Update.exe";
    std::string why = test::makeFileLink(installer, target);
    test::LinkRemover removeLink{installer};
    if (!why.empty()) GTEST_SKIP() << "no file links here: " << why;
    int quits = 0;
    // Only the quit hook is set, and it counts calls so the test can show nothing quit.
    test::ScopedShellHooks hooks(ShellCommandHooks{{}, {}, [&] { ++quits; }});
    // "0" means not started. The link's target must survive the refused check.
    EXPECT_EQ(dispatchBridgeCall("updateApply", {wideToUtf8(installer.wstring())}), "0");
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(fs::exists(target)) << "the link's target was deleted";
    EXPECT_EQ(test::readFileText(target), "the only copy");
}

TEST(UpdaterApply, TheAcceptedInstallerIsHeldStartedWithItsArgumentsAndTheProgramQuits) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    if (!fixtureFolder()) GTEST_SKIP() << "no signed fixtures: run through with_update_fixtures.sh";
    UpdaterGuard guard;
    test::TempDir dir;
    const fs::path installer = guard.folder / "Tamsel-Update.exe";
    const fs::path record = guard.folder / "Tamsel-Update.args.txt";
    fake.script(kDownloadPath, json::array({{{"file", "publisher.exe"}}}));
    ASSERT_EQ(json::parse(runUpdateDownload("https://updates.invalid/x.exe", loopbackUpdater())).value("ok", false),
              true);
    int quits = 0;
    test::ScopedShellHooks hooks(ShellCommandHooks{{}, {}, [&] { ++quits; }});

    // Any other file is refused and left as it is, signed or not.
    fs::path elsewhere = dir / "Tamsel-Update.exe";
    fs::copy_file(installer, elsewhere);
    for (const fs::path& path : {elsewhere, dir / "missing" / "Tamsel-Update.exe", guard.folder / "Other.exe"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(dispatchBridgeCall("updateApply", {wideToUtf8(path.wstring())}), "0");
    }
    EXPECT_EQ(fs::file_size(elsewhere), fs::file_size(installer));
    EXPECT_EQ(quits, 0);
    // The record is written only by a launched installer, so its absence means nothing was
    // launched.
    EXPECT_FALSE(fs::exists(record));

    // The real platform is used. A held file can still be opened for the signature check, but it
    // cannot be deleted, moved or opened for writing, even with full sharing requested.
    UpdaterPlatform platform = platformUpdater();
    {
        // While held it can be read and checked, not replaced, renamed or deleted.
        std::shared_ptr<void> hold = platform.holdFile(wideToUtf8(installer.wstring()));
        ASSERT_NE(hold, nullptr);
        EXPECT_FALSE(DeleteFileW(installer.c_str()));
        EXPECT_FALSE(MoveFileExW(installer.c_str(), (dir / "moved.exe").c_str(), MOVEFILE_REPLACE_EXISTING));
        HANDLE writer = CreateFileW(installer.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_EQ(verifyInstallerSignature(installer.wstring()), "");
    }
    // Holding a file that does not exist gives a null pointer.
    EXPECT_EQ(platform.holdFile(wideToUtf8((dir / "missing.exe").wstring())), nullptr);

    std::shared_ptr<void> kept;
    // Captures the hold that runUpdateApply hands on after the launch.
    platform.keepHold = [&](std::shared_ptr<void> hold) { kept = std::move(hold); };
    UpdateApplyResult r = runUpdateApply(wideToUtf8(installer.wstring()), platform);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(quits, 1);
    std::printf("[ updater  ] the installer was started through %s\n",
                r.launch == InstallerLaunch::desktopShell ? "the desktop shell" : "ShellExecuteExW (the fallback)");
    // Still held after the launch: the shell may open the file later.
    EXPECT_NE(kept, nullptr);

    // The launched program writes its arguments to the record. They must equal the arguments built
    // from this executable's folder.
    ASSERT_TRUE(test::pollUntil([&] { return fs::exists(record); })) << "the installer never wrote its arguments";
    EXPECT_EQ(test::readFileText(record), installerArguments(testProgramFolder()));
    EXPECT_NE(test::readFileText(record).find("/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPP=1 /DIR=\""),
              std::string::npos);
    // Releases the kept hold first, so the deletion below can succeed.
    kept.reset();
    // The stand-in installer may still be ending.
    EXPECT_TRUE(test::pollUntil([&] { return DeleteFileW(installer.c_str()) || !fs::exists(installer); }));
}

}  // namespace
}  // namespace tamsel
