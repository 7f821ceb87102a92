/*
 * Windows side of the deep scan: it sizes and cleans each category, gathers DeepScanFacts for one
 * drive, and answers the page's clean and delete commands. deepScan sizes every category in table
 * order, then walks the user's profile for large and old files when the profile is on that drive,
 * and the drive root otherwise, leaving out the local Temp folder. deepClean and deepDelete send
 * each removal through the cleanup module or the delete guard. They report in ordered JSON what
 * was freed and which requested items had changed since they were shown.
 */
#include <windows.h>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/deep_scan_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/delete_look_win.h"
#include "maintenance/parallel_walk.h"
#include "maintenance/walk_win.h"

namespace tamsel {

// Bin and thumbnail sizes come from their own helpers; recycleBinBytes leaves files untouched.
// Other categories add up a parallel walk of each existing root. Each root gets its own
// kCategoryEntryBudget, so one huge root does not use up the next one's allowance.
std::uint64_t deepCategorySize(std::string_view id, std::uint64_t& files) {
    if (id == "bin") return recycleBinBytes();
    if (id == "thumb") return thumbCacheBytes(&files);
    std::uint64_t total = 0;
    for (const auto& root : deepCategoryRoots(id, currentKnownPlaces())) {
        if (root.empty() || GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        std::int64_t budget = kCategoryEntryBudget;
        total += parallelBudgetedTreeSize(root, files, budget, realFolderHoldingLister());
    }
    return total;
}

// bin and thumb are table ids with dedicated cleaners, so they are handled before the membership
// test. Any other id outside the table frees nothing.
std::uint64_t deepCategoryClean(std::string_view id) {
    if (id == "bin") return emptyRecycleBin();
    if (id == "thumb") return cleanThumbCache();
    if (!isDeepCategory(id)) return 0;
    return cleanRoots(deepCategoryRoots(id, currentKnownPlaces()));
}

std::string deepScan(const std::string& driveArg) {
    DeepScanFacts facts;
    // An empty argument defaults to "C:".
    facts.drive = driveArg.empty() ? std::string("C:") : driveArg;
    std::wstring drive = utf8ToWide(facts.drive);
    std::wstring root = drive;
    // The trailing backslash is needed for GetDiskFreeSpaceExW and for the fallback walk root.
    if (root.empty() || root.back() != L'\\') root += L'\\';
    // Anything but a drive letter is scanned as a drive that is not there.
    const bool isDrive = isDriveArgument(facts.drive);
    ULARGE_INTEGER total{}, totalFree{};
    // totalFree is the volume's free space, not the caller's quota-limited share, which is not
    // requested.
    if (isDrive && GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &totalFree)) {
        facts.totalBytes = total.QuadPart;
        facts.freeBytes = totalFree.QuadPart;
    }
    // The reply echoes the drive after a round trip through wide text.
    facts.drive = wideToUtf8(drive);
    for (const auto& category : deepCategories()) {
        std::uint64_t files = 0;
        facts.categoryBytes.push_back(deepCategorySize(category.id, files));
        facts.categoryFiles.push_back(files);
    }
    KnownPlaces places = currentKnownPlaces();
    // Drive letters are compared case-insensitively, and an empty string counts as 'c', matching
    // the default drive.
    auto firstLower = [](const std::wstring& s) { return s.empty() ? L'c' : lowerName(s.substr(0, 1))[0]; };
    std::wstring walkRoot = !places.profile.empty() && firstLower(places.profile) == firstLower(drive) ? places.profile
                                                                                                         : root;
    // The prefix is lower-cased for skippedFolder; an empty one turns skipping off.
    std::wstring skip = places.localAppData.empty() ? std::wstring() : lowerName(places.localAppData) + L"\\temp";
    std::int64_t budget = kFileWalkEntryBudget;
    // A non-drive argument leaves both file lists empty.
    if (isDrive)
        parallelScanLargeOldFiles(walkRoot, facts.files, budget, fileTimeNow(), skip, realFolderHoldingLister());
    // Both lists are trimmed before the reply, so each holds at most kMaxListedFiles and
    // reviewBytes covers only those.
    trimLargeFiles(facts.files.large);
    trimLargeFiles(facts.files.old);
    return dumpCompact(deepScanReply(facts));
}

std::string deepClean(const std::string& ids) {
    std::uint64_t freed = 0;
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    // Requests for ids outside the table are dropped without a report.
    for (const auto& request : parseCategoryRequests(ids)) {
        if (!isDeepCategory(request.id)) continue;
        // The Recycle Bin is emptied only while it holds what the user was
        // shown (the token of its listing), or on a request without a token.
        if (request.id == "bin" && !request.token.empty()) {
            // No value means the bin no longer matched its token, so nothing is freed and "bin" is
            // reported under changed.
            std::optional<std::uint64_t> bytes = cleanRequested(request);
            if (bytes)
                freed += *bytes;
            else
                changed.push_back(request.id);
            continue;
        }
        freed += deepCategoryClean(request.id);
    }
    nlohmann::ordered_json reply = {{"freedBytes", freed}};
    if (!changed.empty()) reply["changed"] = std::move(changed);
    return dumpOrdered(reply);
}

// For each line, the path is guarded, checked against its confirmation stamp, required to be an
// existing non-folder, and deduplicated by canonical path. All survivors then go in one shell
// call. count and freedBytes are 0 if that call fails or is aborted.
std::string deepDelete(const std::string& paths, bool toRecycleBin) {
    std::vector<ShellDeleteFile> files;
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    const ProtectedPlaces places = currentProtectedPlaces();
    for (const ListedItem& item : parseListedItems(utf8ToWide(paths))) {
        CheckedPath checked = guardFileForDeletionIn(item.path, places);
        // Gone since the confirmation showed it is a change like any other.
        if (item.stamped && checked.refusal == PathRefusal::unresolved) changed.push_back(wideToUtf8(item.path));
        if (!checked.ok()) continue;
        // A file the confirmation showed goes only as it was shown: one that
        // grew, was rewritten, replaced or went since is left and named.
        if (item.stamped) {
            ItemLook now = lookAtPath(checked.path);
            if (!now.exists || now.dir || now.stamp != item.stamp) {
                changed.push_back(wideToUtf8(item.path));
                continue;
            }
        }
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(checked.path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // The size is built from the two 32-bit halves. It decides whether the bin would keep the
        // file and is summed into freedBytes.
        std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // "Recycle" must never mean "gone for good": a file the bin would not
        // keep is left where it is.
        if (toRecycleBin && !recycleBinKeeps(checked.path, size)) continue;
        bool repeated = false;
        // Duplicates are compared on the canonical path, so two spellings of one file count once.
        for (const auto& f : files) repeated = repeated || f.path == checked.path;
        if (!repeated) files.push_back({checked.path, size});
    }
    ShellDeleteResult r = shellDeleteFiles(files, toRecycleBin);
    nlohmann::ordered_json reply = {{"count", r.ok ? r.count : 0}, {"freedBytes", r.ok ? r.bytes : 0}};
    if (!changed.empty()) reply["changed"] = std::move(changed);
    return dumpOrdered(reply);
}

}  // namespace tamsel
