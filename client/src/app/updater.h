#pragma once
// The self-updater: the page hands over the installer's address; the
// installer is downloaded into the local "update" folder, accepted only when
// it carries a valid signature of the product's publisher, and on request
// started silently over the current installation, after which the program
// quits so that the installer can replace it.
//
// The rules (address check, progress reply, installer arguments, which path
// may be applied, the order of download, check, rename and launch) are plain
// logic over an UpdaterPlatform, so they run on the host build with recorded
// outcomes; the platform file supplies WinHTTP, the signature check and the
// shell launch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

enum class UpdateState : std::int32_t { idle = 0, downloading = 1, verifying = 2, done = 3, error = 4 };

inline constexpr std::string_view kUpdateInstallerName = "Tamsel-Update.exe";
// The body is written here first and renamed to the installer's name only
// once its signature was accepted.
inline constexpr std::string_view kUpdatePartialName = "Tamsel-Update.partial";
inline constexpr std::string_view kUpdatePublisher = "Dravenor Technologies LLC";
inline constexpr std::string_view kUpdateUserAgent = "Tamsel-Updater/1.0";
// No installer is this large: a bigger announced or received body is refused.
inline constexpr std::int64_t kUpdateMaxBytes = std::int64_t{1} << 30;

// The process-wide progress of the one download; each value is read and
// written on its own, so the page can read it while a download runs.
struct UpdateProgressRecord {
    std::atomic<std::int32_t> state{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::int64_t> total{0};  // 0 when the server did not say
};
UpdateProgressRecord& updateProgressRecord();

// Only https addresses are fetched; the scheme is compared as written.
bool isUpdateUrl(std::string_view url);

// The value of a Content-Length header read as text: blanks around decimal
// digits, saturating at the 64-bit limit; nullopt for anything else.
std::optional<std::int64_t> readContentLength(std::string_view text);

// {"bytes":N,"pct":N,"state":"...","total":N}
std::string updateProgressReply(std::int32_t state, std::uint64_t bytes, std::int64_t total);
// The page command "updateProgress": the reply for the record as it is now.
std::string updateProgress();

// The installer's command line: the silent switches, then /DIR="folder" when
// the program's own folder is known (UTF-8, without a trailing backslash).
std::string installerArguments(std::string_view programFolder);

// A Windows path with "/" read as "\", repeated separators collapsed and "."
// and ".." resolved, keeping its root ("X:\" or "\\server\share\"); nullopt
// for anything that is not an absolute drive or share path, for device
// forms ("\\?\", "\\.\"), for ".." above the root and for a stream (":").
std::optional<std::string> lexicalWindowsPath(std::string_view path);

// Whether path names the installer that the download placed: equal to
// installerPath once both are made lexical, ignoring the case of ASCII
// letters. Short names, links and other spellings are refused.
bool isInstallerPath(std::string_view path, std::string_view installerPath);

// How the installer was started.
enum class InstallerLaunch { none, desktopShell, shellExecute };

struct UpdateApplyResult {
    bool started = false;
    InstallerLaunch launch = InstallerLaunch::none;
};

// What the updater needs from the machine. Paths are UTF-8.
struct UpdaterPlatform {
    // The update folder, created when missing; "" when it cannot be had.
    std::function<std::string()> updateFolder;
    // Downloads url into file; on failure sets error ("" is read as
    // "http_failed") and leaves no file.
    std::function<bool(const std::string& url, const std::string& file, std::string& error)> download;
    // "" when accepted, else "unsigned" or "wrong_publisher".
    std::function<std::string(const std::string& file)> verify;
    // Renames from onto to, replacing it.
    std::function<bool(const std::string& from, const std::string& to)> replaceFile;
    std::function<void(const std::string& file)> removeFile;
    // Opens the file so that nobody can write, rename or delete it while the
    // returned value lives; empty when it does not exist or cannot be opened.
    std::function<std::shared_ptr<void>(const std::string& file)> holdFile;
    // Keeps a hold for the rest of the program's life (the shell may open the
    // file after the launch call returned).
    std::function<void(std::shared_ptr<void> hold)> keepHold;
    // The folder of the program's own executable; "" when unknown.
    std::function<std::string()> programFolder;
    std::function<InstallerLaunch(const std::string& program, const std::string& arguments)> launch;
    std::function<void()> quit;
};

// "updateDownload" and "updateApply" over a platform.
std::string runUpdateDownload(const std::string& url, const UpdaterPlatform& platform);
UpdateApplyResult runUpdateApply(const std::string& path, const UpdaterPlatform& platform);

// The page commands on this machine.
std::string updateDownload(const std::string& url);
UpdateApplyResult updateApply(const std::string& path);

// This machine's platform (the host build has no updater: every step fails).
UpdaterPlatform platformUpdater();

}  // namespace tamsel
