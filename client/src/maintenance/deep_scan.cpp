/*
 * Builds the platform-neutral parts of the deep storage scan: the table of eight reclaimable
 * categories and their root folders, the depth-first hunt for large and old files, and the JSON
 * reply. deepScanReply turns a DeepScanFacts into one row per table category, two fixed protected
 * rows, the large and old file lists, the totals and a health score. scanLargeOldFiles spends one
 * entry budget across the whole walk and pushes its matches into the caller's LargeOldFiles.
 * parallelScanLargeOldFiles runs that same walk through a read-ahead lister. formatFileDate and
 * diskHealthScore are pure helpers that feed the reply.
 */
#include "maintenance/deep_scan.h"

#include <algorithm>
#include <cstdio>

#include "base/case_fold.h"
#include "base/text.h"
#include "maintenance/parallel_walk.h"

namespace tamsel {

// Built once on first call as a function-local static. deepScanReply pairs row i with
// facts.categoryBytes[i] and categoryFiles[i], so reordering this table changes which figure lands
// on which row.
const std::vector<DeepCategory>& deepCategories() {
    static const std::vector<DeepCategory> table = {
        {"temp", "Temporary files", "Files apps and installers left behind. Safe to clear."},
        {"wu", "Windows Update leftovers", "Downloads of Windows updates that are already installed. Safe to remove."},
        {"wer", "Error reports & crash dumps", "Crash reports and error dumps. Useful only to developers - safe to clear."},
        {"thumb", "Thumbnail & icon cache", "Picture previews and icons. Windows rebuilds them automatically."},
        {"shad", "DirectX / GPU shader cache", "Graphics caches. Games and apps rebuild them as needed."},
        {"brow", "Browser caches", "Saved copies of web pages. Clearing them won't sign you out or lose passwords."},
        {"apps", "App caches (Discord, Spotify, Teams\xE2\x80\xA6)",
         "Caches of apps such as Discord, Spotify and Teams. Safe to clear."},
        {"bin", "Recycle Bin", "Files you already deleted. Emptying the bin removes them for good."},
    };
    return table;
}

// Exact, case-sensitive match against the table's ids.
bool isDeepCategory(std::string_view id) {
    for (const auto& c : deepCategories())
        if (id == c.id) return true;
    return false;
}

namespace {

// An empty base, a folder that could not be found, adds nothing, so no root is ever a bare
// relative path.
void addUnder(std::vector<std::wstring>& roots, const std::wstring& base, std::initializer_list<const wchar_t*> rel) {
    if (base.empty()) return;
    for (const wchar_t* r : rel) roots.push_back(joinPath(base, r));
}

}  // namespace

// Accepts a letter, a colon and at most one separator. "C:" and "e:/" pass, while "C:\x", "1:" and
// "CC:" fail.
bool isDriveArgument(std::string_view drive) {
    if (drive.size() < 2 || drive.size() > 3 || drive[1] != ':') return false;
    char letter = lowerAscii(drive[0]);
    return letter >= 'a' && letter <= 'z' && (drive.size() == 2 || drive[2] == '\\' || drive[2] == '/');
}

// temp, wu and shad reuse the cleanup roots unchanged, and brow extends them with two more browser
// caches. wer and apps are built here. thumb, bin and unknown ids get an empty list; the Windows
// side sizes and cleans thumb and bin with their own calls.
std::vector<std::wstring> deepCategoryRoots(std::string_view id, const KnownPlaces& p) {
    std::vector<std::wstring> roots;
    if (id == "temp" || id == "wu" || id == "shad") return cleanupCategoryRoots(id, p);
    if (id == "wer") {
        addUnder(roots, p.localAppData, {L"CrashDumps"});
        addUnder(roots, p.programData,
                 {L"Microsoft\\Windows\\WER\\ReportQueue", L"Microsoft\\Windows\\WER\\ReportArchive"});
    } else if (id == "brow") {
        roots = cleanupCategoryRoots(id, p);
        addUnder(roots, p.localAppData,
                 {L"BraveSoftware\\Brave-Browser\\User Data\\Default\\Cache", L"Opera Software\\Opera Stable\\Cache"});
    } else if (id == "apps") {
        addUnder(roots, p.roamingAppData, {L"discord\\Cache", L"discord\\Code Cache", L"Spotify\\Storage"});
        addUnder(roots, p.localAppData, {L"Packages\\Microsoft.Teams_8wekyb3d8bbwe\\LocalCache"});
        addUnder(roots, p.roamingAppData, {L"Microsoft\\Teams\\Cache", L"Slack\\Cache"});
    }
    return roots;
}

std::string deepCategoryExplain(std::string_view id) {
    for (const auto& c : deepCategories())
        if (id == c.id) return c.explain;
    return "";
}

// Examples: "a.TXT" gives "txt" and "x.tar.gz" gives "gz", while "name." and "README" both give
// "".
std::wstring extensionOf(std::wstring_view name) {
    std::size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring_view::npos || dot + 1 == name.size()) return {};
    return lowerName(name.substr(dot + 1));
}

// Ticks are 100 ns units since 1601. A count with the top bit set yields "".
std::string formatFileDate(std::uint64_t ticks) {
    if (ticks >= 0x8000000000000000ull) return "";
    // Days since 1601-01-01 to a civil date (proleptic Gregorian).
    std::int64_t z = static_cast<std::int64_t>(ticks / kTicksPerDay) - 134774 + 719468;  // 1970 epoch shift
    // Floor division into 400-year eras of 146097 days, so it also holds for negative z.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // The year within the era, where each year starts in March so that the leap day falls last.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp numbers months from March (0) to February (11). Values 10 and 11 are January and February
    // of the next calendar year, which is why the year is incremented below.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day));
    return text;
}

// The base comes from the free share: under 10% gives 60, under 20% gives 78, under 30% gives 90,
// otherwise 100. It then loses 1.2 points per 1e9 reclaimable bytes, capped at 30, is clamped to
// 5..100 and rounded. Example: 15 GB free of 100 GB with 5e9 reclaimable gives 78 − 6 = 72. A zero
// total scores 100.
int diskHealthScore(std::uint64_t freeBytes, std::uint64_t totalBytes, std::uint64_t reclaimableBytes) {
    if (totalBytes == 0) return 100;
    double ratio = static_cast<double>(freeBytes) / static_cast<double>(totalBytes);
    double base = ratio < 0.1 ? 60 : ratio < 0.2 ? 78 : ratio < 0.3 ? 90 : 100;
    double penalty = std::min(static_cast<double>(reclaimableBytes) / 1e9 * 1.2, 30.0);
    double score = std::min(std::max(base - penalty, 5.0), 100.0);
    return static_cast<int>(score + 0.5);
}

// Size alone makes a file large, whatever its age. Otherwise the file must be older than
// kOldFileTicks and at least kOldFileBytes. A lastWrite at or after now is never old, and the now
// > lastWrite test keeps the subtraction from wrapping.
FileClass classifyFile(std::uint64_t bytes, std::uint64_t lastWrite, std::uint64_t now) {
    if (bytes >= kLargeFileBytes) return FileClass::large;
    bool old = now > lastWrite && now - lastWrite > kOldFileTicks;
    return old && bytes >= kOldFileBytes ? FileClass::old : FileClass::none;
}

namespace {

// skipPrefix must already be lower-cased; the child path is lower-cased and tested for starting
// with it. An empty prefix skips nothing.
bool skippedFolder(const std::wstring& path, const std::wstring& skipPrefix) {
    return !skipPrefix.empty() && lowerName(path).rfind(skipPrefix, 0) == 0;
}

}  // namespace

// Uses an explicit stack and pops the last pushed folder first. Every listed entry, including dots
// and links, costs one unit of the shared budget. Once the budget falls below 1 the callback stops
// the listing and the loop returns, so the caller sees how much was spent.
void scanLargeOldFiles(const std::wstring& root, LargeOldFiles& out, std::int64_t& budget, std::uint64_t now,
                       const std::wstring& skipPrefix, const ListFolder& list) {
    if (root.empty()) return;
    std::vector<std::wstring> stack{root};
    while (!stack.empty()) {
        if (budget < 1) return;
        std::wstring folder = std::move(stack.back());
        stack.pop_back();
        list(folder, L"*", [&](const DirEntry& e) {
            // The budget is decremented before any filtering, so it bounds listing work rather
            // than matches.
            if (--budget < 1) return false;
            // Reparse points are neither entered nor reported, so the walk does not follow links.
            if (e.isDotOrDotDot() || e.isReparse()) return true;
            std::wstring child = joinPath(folder, e.name);
            if (e.isDir()) {
                if (!skippedFolder(child, skipPrefix)) stack.push_back(std::move(child));
                return true;
            }
            FileClass cls = classifyFile(e.size, e.lastWrite, now);
            if (cls == FileClass::none) return true;
            ScanFile file{std::move(child), e.size, extensionOf(e.name), e.lastWrite, 0};
            // Whole days since the last write. It stays 0 when the stamp is not in the past.
            if (now > e.lastWrite) file.days = static_cast<std::uint32_t>((now - e.lastWrite) / kTicksPerDay);
            (cls == FileClass::large ? out.large : out.old).push_back(std::move(file));
            return true;
        });
    }
}

// The scan itself is the sequential walk above, fed by the lister that walkWithReadAhead passes
// in. lastListedFirst matches its popping of the last subfolder found, and the read-ahead is given
// the same skip test.
void parallelScanLargeOldFiles(const std::wstring& root, LargeOldFiles& out, std::int64_t& budget, std::uint64_t now,
                               const std::wstring& skipPrefix, const ListAndHold& list, unsigned threads) {
    ReadAhead how;
    how.lastListedFirst = true;
    how.skips = [&](const std::wstring& path) { return skippedFolder(path, skipPrefix); };
    how.threads = threads;
    walkWithReadAhead(list, how,
                      [&](const ListFolder& lister) { scanLargeOldFiles(root, out, budget, now, skipPrefix, lister); });
}

// Sorting by size, largest first, then truncating keeps the kMaxListedFiles biggest. The old list
// gets the same treatment, so it too is ranked by size, not age.
void trimLargeFiles(std::vector<ScanFile>& files) {
    std::sort(files.begin(), files.end(), [](const ScanFile& a, const ScanFile& b) { return a.bytes > b.bytes; });
    if (files.size() > kMaxListedFiles) files.resize(kMaxListedFiles);
}

namespace {

// Only the old list passes withDays; large entries carry no age field.
nlohmann::json fileItem(const ScanFile& f, bool withDays) {
    nlohmann::json item = {{"path", wideTextToUtf8(f.path)},
                           {"bytes", f.bytes},
                           {"ext", wideTextToUtf8(f.ext)},
                           {"modified", formatFileDate(f.lastWrite)}};
    if (withDays) item["days"] = f.days;
    return item;
}

}  // namespace

// Used bytes are clamped at zero when free exceeds total. usedPct rounds to nearest and is 0 for a
// zero total.
nlohmann::json deepScanReply(const DeepScanFacts& facts) {
    nlohmann::json reply = nlohmann::json::object();
    reply["drive"] = facts.drive;
    reply["totalBytes"] = facts.totalBytes;
    reply["freeBytes"] = facts.freeBytes;
    std::uint64_t used = facts.totalBytes >= facts.freeBytes ? facts.totalBytes - facts.freeBytes : 0;
    reply["usedBytes"] = used;
    reply["usedPct"] = facts.totalBytes == 0
                           ? 0
                           : static_cast<int>(static_cast<double>(used) * 100.0 /
                                                  static_cast<double>(facts.totalBytes) +
                                              0.5);
    nlohmann::json rows = nlohmann::json::array();
    std::uint64_t safeBytes = 0, safeFiles = 0;
    const auto& table = deepCategories();
    // Missing entries in the facts vectors count as zero, so every table category still gets a
    // row.
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::uint64_t bytes = i < facts.categoryBytes.size() ? facts.categoryBytes[i] : 0;
        std::uint64_t files = i < facts.categoryFiles.size() ? facts.categoryFiles[i] : 0;
        safeBytes += bytes;
        safeFiles += files;
        rows.push_back({{"id", table[i].id},
                        {"label", table[i].label},
                        {"cls", "safe"},
                        {"bytes", bytes},
                        {"files", files},
                        {"explain", deepCategoryExplain(table[i].id)}});
    }
    // Two protected rows always follow with zero sizes; no scan figure feeds them.
    rows.push_back({{"id", "sys"},
                    {"label", "Windows & system files"},
                    {"cls", "protected"},
                    {"bytes", 0},
                    {"files", 0},
                    {"explain", "Core Windows files. Tamsel never touches these."}});
    rows.push_back({{"id", "docs"},
                    {"label", "Your documents, photos & videos"},
                    {"cls", "protected"},
                    {"bytes", 0},
                    {"files", 0},
                    {"explain", "Your personal files are always protected."}});
    reply["categories"] = std::move(rows);
    // reviewBytes sums the listed large and old files, which are already trimmed.
    std::uint64_t review = 0;
    nlohmann::json large = nlohmann::json::array(), old = nlohmann::json::array();
    for (const auto& f : facts.files.large) {
        large.push_back(fileItem(f, false));
        review += f.bytes;
    }
    for (const auto& f : facts.files.old) {
        old.push_back(fileItem(f, true));
        review += f.bytes;
    }
    reply["large"] = std::move(large);
    reply["old"] = std::move(old);
    reply["reviewBytes"] = review;
    reply["safeBytes"] = safeBytes;
    reply["safeFiles"] = safeFiles;
    // The penalty uses only the safe categories' bytes, not the review bytes.
    reply["healthScore"] = diskHealthScore(facts.freeBytes, facts.totalBytes, safeBytes);
    return reply;
}

}  // namespace tamsel
