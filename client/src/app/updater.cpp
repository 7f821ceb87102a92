/*
 * Carries out the two update commands over an UpdaterPlatform, so the order of steps does not
 * depend on the machine. runUpdateDownload checks the address, has the body written to the partial
 * file, verifies it and only then renames it to the installer's name. Meanwhile it publishes state
 * in the one process-wide progress record that updateProgress reports. runUpdateApply accepts only
 * a path that is lexically the installer in the update folder, holds that file open, verifies it
 * again, launches it with silent switches, keeps the hold and quits. Failures of the download are
 * answered as {"error":..., "ok":false}.
 */
#include "app/updater.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {
namespace {

// A value that matches no case, including one outside the enum, leaves the switch and is reported
// as "idle".
const char* stateName(std::int32_t state) {
    switch (static_cast<UpdateState>(state)) {
        case UpdateState::downloading: return "downloading";
        case UpdateState::verifying: return "verifying";
        case UpdateState::done: return "done";
        case UpdateState::error: return "error";
        case UpdateState::idle: break;
    }
    return "idle";
}

void setState(UpdateState state) { updateProgressRecord().state.store(static_cast<std::int32_t>(state)); }

std::string failure(std::string_view error) {
    return dumpCompact(nlohmann::json{{"error", std::string(error)}, {"ok", false}});
}

// The joining is done on wide text with joinPath and converted back, since the platform takes
// UTF-8 paths.
std::string inFolder(const std::string& folder, std::string_view name) {
    return wideTextToUtf8(joinPath(utf8ToWideText(folder), utf8ToWideText(name)));
}

}  // namespace

UpdateProgressRecord& updateProgressRecord() {
    // A function-local static: one record per process, built on first use. Its initialization is
    // thread-safe in C++11 and later.
    static UpdateProgressRecord record;
    return record;
}

bool isUpdateUrl(std::string_view url) { return url.starts_with("https://"); }

std::optional<std::int64_t> readContentLength(std::string_view text) {
    const std::optional<std::uint64_t> value = parseDecimal(text);
    if (!value) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Values above the signed 64-bit limit become that limit, which the kUpdateMaxBytes check then
    // refuses.
    return *value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(*value);
}

std::string updateProgressReply(std::int32_t state, std::uint64_t bytes, std::int64_t total) {
    // Unknown (0) or negative totals give 0 percent. For 512 bytes of 2048, the result is
    // 512*100/2048 = 25.
    std::uint64_t pct = total < 1 ? 0 : bytes * 100 / static_cast<std::uint64_t>(total);
    return dumpCompact(nlohmann::json{{"bytes", bytes}, {"pct", pct}, {"state", stateName(state)}, {"total", total}});
}

std::string updateProgress() {
    const UpdateProgressRecord& r = updateProgressRecord();
    return updateProgressReply(r.state.load(), r.bytes.load(), r.total.load());
}

std::string installerArguments(std::string_view programFolder) {
    std::string args = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPP=1";
    // A backslash before the closing quote would escape it on the installer's
    // command line.
    while (!programFolder.empty() && (programFolder.back() == '\\' || programFolder.back() == '/'))
        programFolder.remove_suffix(1);
    // With no known folder, no /DIR switch is passed at all.
    if (!programFolder.empty()) args += " /DIR=\"" + std::string(programFolder) + "\"";
    return args;
}

// "c:/a/./b/../c" becomes "c:\a\c". The drive letter's case is kept, because isInstallerPath
// compares without case.
std::optional<std::string> lexicalWindowsPath(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (c == '/') c = '\\';
    std::string root;
    std::string_view rest;
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Requires "X:\". "C:" alone and a relative form such as "C:foo" fall through to refusal.
    if (text.size() >= 3 && isLetter(text[0]) && text[1] == ':' && text[2] == '\\') {
        root = text.substr(0, 2);
        rest = std::string_view(text).substr(3);
    } else if (text.starts_with("\\\\")) {
        std::string_view tail = std::string_view(text).substr(2);
        std::size_t server = tail.find('\\');
        // An empty server ("\\\x") or a name with no separator after it is refused.
        if (server == 0 || server == std::string_view::npos) return std::nullopt;
        std::size_t share = tail.find('\\', server + 1);
        // With no separator after the share, the npos length takes the rest of tail as the share
        // name.
        std::string_view shareName = tail.substr(server + 1, share == std::string_view::npos ? share : share - server - 1);
        std::string_view serverName = tail.substr(0, server);
        // "." or ".." as a server or share name would step out of the root it names.
        auto dots = [](std::string_view name) { return name == "." || name == ".."; };
        // A server of "?" refuses "\\?\", and the dot check refuses "\\.\", the device forms.
        if (shareName.empty() || serverName == "?" || dots(serverName) || dots(shareName)) return std::nullopt;
        root = "\\\\" + std::string(serverName) + "\\" + std::string(shareName);
        rest = share == std::string_view::npos ? std::string_view() : tail.substr(share + 1);
    } else {
        return std::nullopt;
    }
    // Any ':' after the root is refused: a stream name or a second drive letter.
    if (rest.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        std::size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // Empty parts come from repeated separators and are dropped, as is ".".
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." with nothing left to remove would climb above the root.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // The root always ends in one '\', so "C:\" alone stays "C:\". A trailing separator on the
    // input is dropped.
    std::string out = root + "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    return out;
}

bool isInstallerPath(std::string_view path, std::string_view installerPath) {
    auto given = lexicalWindowsPath(path);
    auto installer = lexicalWindowsPath(installerPath);
    // Both paths must be lexical; if either is refused, the answer is false.
    return given && installer && equalsNoCaseAscii(*given, *installer);
}

std::string runUpdateDownload(const std::string& url, const UpdaterPlatform& platform) {
    if (!isUpdateUrl(url)) return failure("bad_url");
    std::string folder = platform.updateFolder();
    // Refused before the progress record is touched, so an earlier download's counts remain
    // visible.
    if (folder.empty()) return failure("write_failed");
    const std::string partial = inFolder(folder, kUpdatePartialName);
    const std::string installer = inFolder(folder, kUpdateInstallerName);

    UpdateProgressRecord& record = updateProgressRecord();
    // Counts are reset before the state says downloading, so the page never sees a new download
    // with old byte counts.
    record.bytes.store(0);
    record.total.store(0);
    setState(UpdateState::downloading);
    std::string error;
    if (!platform.download(url, partial, error)) {
        // The partial file is removed on this path too, in addition to the platform's own cleanup.
        platform.removeFile(partial);
        setState(UpdateState::error);
        return failure(error.empty() ? "http_failed" : error);
    }
    setState(UpdateState::verifying);
    std::string refusal = platform.verify(partial);
    // The rename happens only after the signature was accepted, so the installer's name never
    // holds an unchecked body.
    if (refusal.empty() && !platform.replaceFile(partial, installer)) refusal = "write_failed";
    if (!refusal.empty()) {
        platform.removeFile(partial);
        setState(UpdateState::error);
        return failure(refusal);
    }
    setState(UpdateState::done);
    // bytes is whatever the platform download last stored in the record. path is the full
    // installer path, the form that runUpdateApply accepts.
    return dumpCompact(nlohmann::json{{"bytes", record.bytes.load()}, {"ok", true}, {"path", installer}});
}

UpdateApplyResult runUpdateApply(const std::string& path, const UpdaterPlatform& platform) {
    // Every refusal returns the default result, {false, none}, with no reason given.
    if (path.empty()) return {};
    std::string folder = platform.updateFolder();
    if (folder.empty()) return {};
    // Only the file the download placed is ever verified, deleted or started:
    // the page (or the assistant, through the same command) may pass any path.
    const std::string installer = inFolder(folder, kUpdateInstallerName);
    if (!isInstallerPath(path, installer)) return {};
    // Held from the check to the launch so that it cannot be swapped between.
    std::shared_ptr<void> hold = platform.holdFile(installer);
    if (!hold) return {};
    // Verified again under the hold, since the file may have changed after the download.
    if (!platform.verify(installer).empty()) {
        // Released first: the hold forbids deleting the file, so removing it while still held
        // would fail.
        hold.reset();
        platform.removeFile(installer);
        return {};
    }
    InstallerLaunch launch = platform.launch(installer, installerArguments(platform.programFolder()));
    // On a failed launch nothing quits, and the hold is released when it goes out of scope.
    if (launch == InstallerLaunch::none) return {};
    // Kept before quitting, so the file stays locked while the shell may still be opening it.
    platform.keepHold(std::move(hold));
    platform.quit();
    return {true, launch};
}

std::string updateDownload(const std::string& url) { return runUpdateDownload(url, platformUpdater()); }

UpdateApplyResult updateApply(const std::string& path) { return runUpdateApply(path, platformUpdater()); }

}  // namespace tamsel
