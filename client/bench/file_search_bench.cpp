// The file index and name search, measured on any list of paths.
//
//   file_search_bench generate N FILE      a deterministic list of N paths
//   file_search_bench generate-system N FILE  long names under a few deep folders first, then short user files
//   file_search_bench longest-first IN OUT  the same lines, longest names first
//   file_search_bench run FILE [REPS]      build and query figures, as table rows
//   file_search_bench split FILE DIR       names.txt and posix.txt for the peers
//   file_search_bench search FILE REPS [TEXT...]  the query table alone (every class, or the texts given)
//   file_search_bench query FILE TEXT [REPS]  one single-threaded query (THREADS=n: n threads), REPS times (for callgrind, perf)
//   file_search_bench replies FILE DIR TEXT...  every reply on 8 threads and 1, to compare builds
//
// A list has one Windows path per line ("C:\Users\...\name.ext"), every
// folder before what it holds. "run" turns it into change-journal batches as
// the volume would return them (1 MiB each, references with sequence numbers)
// so the build is measured from record buffers through the real parser.
#include <malloc.h>
#ifdef _WIN32
// Built for Windows too (scripts/bench-search-wine.sh), so that the search
// is measured where the program runs: thread wake-ups there cost what they
// cost on that system, not on Linux.
#include <windows.h>
#include <psapi.h>
#include "load_average_win.h"
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "sysinfo/file_search.h"
#include "sysinfo/name_scan.h"
#if __has_include("sysinfo/name_pool.h")
#include "sysinfo/name_pool.h"
#else
namespace tamsel {
// An index whose names live on the heap: the heap figures hold them.
inline std::size_t namePoolBytes() { return 0; }
inline std::size_t namePoolPeakBytes() { return 0; }
inline void resetNamePoolPeak() {}
}  // namespace tamsel
#endif

// ---- Heap accounting: live bytes and their peak --------------------------------

namespace {
std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};

#ifdef _WIN32
std::size_t malloc_usable_size(void* p) { return _msize(p); }
#endif

void noteAlloc(void* p) {
    if (!p) return;
    const auto now = gLive.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
}
void noteFree(void* p) {
    if (p) gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
void* countedAlloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void countedFree(void* p) {
    noteFree(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- The generator -------------------------------------------------------------

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {  // splitmix64: the same sequence everywhere
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(double p) { return (next() >> 11) * (1.0 / 9007199254740992.0) < p; }
};

const std::vector<std::string> kWords = {
    "report", "invoice", "photo", "image", "setup", "config", "data", "cache", "temp", "backup", "project",
    "document", "notes", "summary", "budget", "draft", "final", "scan", "meeting", "presentation", "archive",
    "music", "video", "track", "album", "cover", "icon", "logo", "theme", "style", "script", "module", "core",
    "common", "util", "helper", "service", "client", "server", "system", "update", "install", "license",
    "readme", "changelog", "manifest", "resource", "strings", "locale", "index", "main", "app", "test", "sample",
    "debug", "release", "build", "output", "input", "settings", "profile", "user", "account", "contract",
    "letter", "tax", "return", "statement", "receipt", "order", "ticket", "travel", "holiday", "family",
    "wedding", "birthday", "school", "homework", "thesis", "chapter", "draft", "plan", "schedule", "calendar",
    "contacts", "mail", "inbox", "sent", "download", "installer", "driver", "firmware", "kernel", "network",
    "security", "policy", "audit", "event", "trace", "dump", "crash", "error", "warning", "info"};
const std::vector<std::string> kRareWords = {"zebra", "quokka", "marzipan", "obelisk", "tamarind"};
const std::vector<std::string> kForeign = {
    "r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9", "\xC3\x9C" "bersicht", "Gr\xC3\xB6\xC3\x9F" "e", "na\xC3\xAF" "ve",
    "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82",
    "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", "\xCE\x91\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF",
    "\xE7\x85\xA7\xE7\x89\x87", "\xE6\x96\x87\xE6\xA1\xA3", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
    "Espa\xC3\xB1" "a", "\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"};
const std::vector<std::pair<std::string, int>> kExtensions = {
    {".dll", 14}, {".exe", 5}, {".txt", 6}, {".jpg", 8}, {".png", 8}, {".pdf", 4}, {".docx", 3}, {".xlsx", 2},
    {".js", 6},   {".json", 4}, {".xml", 4}, {".html", 2}, {".css", 2}, {".log", 3}, {".dat", 3}, {".ini", 2},
    {".cpp", 2},  {".h", 3},   {".py", 2},  {".mp3", 2},  {".mp4", 1}, {".zip", 1}, {".mui", 4}, {".manifest", 3},
    {".cat", 2},  {".sys", 1}, {".tmp", 2}, {".svg", 2},  {".ts", 2},  {".md", 1},  {".cab", 1}, {"", 3}};

std::string extension(Rng& r) {
    static const int total = [] {
        int t = 0;
        for (const auto& e : kExtensions) t += e.second;
        return t;
    }();
    int pick = static_cast<int>(r.below(static_cast<std::size_t>(total)));
    for (const auto& e : kExtensions) {
        if (pick < e.second) return e.first;
        pick -= e.second;
    }
    return "";
}

std::string word(Rng& r) {
    if (r.chance(0.0005)) return kRareWords[r.below(kRareWords.size())];
    return kWords[r.below(kWords.size())];
}

std::string capitalised(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    return w;
}

std::string hex(Rng& r, int digits) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i) s.push_back(k[r.below(16)]);
    return s;
}

std::string stem(Rng& r, bool foreign) {
    if (foreign) {
        std::string s = kForeign[r.below(kForeign.size())];
        if (r.chance(0.5)) {
            s += ' ';
            s += std::to_string(r.below(100));
        } else if (r.chance(0.4)) {
            s += '_';
            s += word(r);
        }
        return s;
    }
    // The shapes of real drives: words and numbers, and the machine-made
    // names (GUIDs, hashes, versions, dates, cache files, side-by-side store
    // folders) that fill a system drive's letter-pair sketch.
    switch (r.below(16)) {
        case 0: return "IMG_" + std::to_string(1000 + r.below(9000));
        case 1: return hex(r, 8) + "-" + hex(r, 4) + "-" + hex(r, 4) + "-" + hex(r, 4) + "-" + hex(r, 12);
        case 2: return capitalised(word(r)) + capitalised(word(r)) + capitalised(word(r));
        case 3: return word(r) + "-" + word(r) + "-" + std::to_string(2000 + r.below(26));
        case 4: return "api-ms-win-" + word(r) + "-" + word(r) + "-l1-" + std::to_string(r.below(3)) + "-0";
        case 5: return word(r) + std::to_string(r.below(1000));
        case 6: return capitalised(word(r)) + " " + word(r) + " (" + std::to_string(1 + r.below(9)) + ")";
        case 7: return std::to_string(r.below(20)) + "." + std::to_string(r.below(10)) + "." +
                       std::to_string(r.below(30000)) + "." + std::to_string(r.below(2000));
        case 8: return hex(r, r.chance(0.5) ? 40 : 32);
        case 9: return std::to_string(2010 + r.below(16)) + "-" + std::to_string(10 + r.below(3)) + "-" +
                       std::to_string(10 + r.below(19)) + " " + std::to_string(10 + r.below(14)) + "." +
                       std::to_string(10 + r.below(50)) + "." + std::to_string(10 + r.below(50));
        case 10: return r.chance(0.5) ? "f_" + hex(r, 6) : "data_" + std::to_string(r.below(4));
        case 11: return "amd64_microsoft-windows-" + word(r) + "-" + word(r) + "_31bf3856ad364e35_10.0." +
                        std::to_string(19041 + r.below(3000)) + "." + std::to_string(r.below(5000)) + "_none_" +
                        hex(r, 16);
        default: return word(r) + "_" + word(r);
    }
}

void generate(std::size_t n, const std::string& file) {
    Rng r{0x7A3E5E1ull};
    std::ofstream out(file, std::ios::binary);
    struct Folder {
        std::string path;
        int depth;
    };
    std::vector<Folder> folders{{"C:", 0}};
    const std::vector<std::string> tops = {"Windows", "Program Files", "Program Files (x86)", "ProgramData",
                                           "Users", "Games", "Projects", "Temp"};
    std::size_t written = 0;
    for (const auto& t : tops) {
        folders.push_back({"C:\\" + t, 1});
        out << folders.back().path << '\n';
        ++written;
    }
    std::size_t recent = folders.size() - 1;
    while (written < n) {
        // Mostly the newest folders (the walk fills a subtree at a time),
        // sometimes anywhere; fewer subfolders deeper down: depth mostly 5-11.
        std::size_t pick;
        if (r.chance(0.55)) pick = recent;
        else if (r.chance(0.3)) pick = folders.size() - 1 - r.below(std::min<std::size_t>(folders.size(), 64));
        else pick = r.below(folders.size());
        const Folder parent = folders[pick];
        const bool foreign = r.chance(0.05);
        const double folderChance = parent.depth < 4 ? 0.12 : parent.depth < 8 ? 0.07 : parent.depth < 14 ? 0.03 : 0.0;
        const bool folder = r.chance(folderChance);
        std::string name = stem(r, foreign);
        if (!folder) name += extension(r);
        const std::string path = parent.path + "\\" + name;
        out << path << '\n';
        ++written;
        if (folder) {
            folders.push_back({path, parent.depth + 1});
            recent = folders.size() - 1;
        } else if (r.chance(0.02)) {
            recent = r.below(folders.size());
        }
    }
}

// A list shaped like a system drive's change journal often starts: many long
// names under a few deep folders (component store, driver store, servicing
// packages) first, then the short names of user files. The first third holds
// the long names, so the first batch's names run about twice the list's mean.
void generateSystem(std::size_t n, const std::string& file) {
    Rng r{0x5157E3ull};
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    auto line = [&](const std::string& path) {
        out << path << '\n';
        ++written;
    };
    const std::vector<std::string> deep = {
        "C:\\Windows", "C:\\Windows\\WinSxS", "C:\\Windows\\System32",
        "C:\\Windows\\System32\\DriverStore", "C:\\Windows\\System32\\DriverStore\\FileRepository",
        "C:\\Windows\\servicing", "C:\\Windows\\servicing\\Packages"};
    for (const std::string& d : deep) line(d);
    auto version = [&] {
        return "10.0." + std::to_string(19041 + r.below(3000)) + "." + std::to_string(r.below(5000));
    };
    const std::size_t longPart = n / 3;
    std::string folder = deep[1];
    while (written < longPart) {
        switch (r.below(5)) {
            case 0: {  // a component folder, then a few of its files
                folder = deep[1] + "\\amd64_microsoft-windows-" + word(r) + "-" + word(r) + "_31bf3856ad364e35_" +
                         version() + "_none_" + hex(r, 16);
                line(folder);
                break;
            }
            case 1:
                line(deep[6] + "\\Microsoft-Windows-" + capitalised(word(r)) + "-" + capitalised(word(r)) +
                     "-Package~31bf3856ad364e35~amd64~" + (r.chance(0.5) ? "en-US" : "") + "~" + version() +
                     (r.chance(0.5) ? ".mum" : ".cat"));
                break;
            case 2:
                line(deep[4] + "\\" + word(r) + word(r) + ".inf_amd64_" + hex(r, 16));
                break;
            default:
                line(folder + "\\" + (r.chance(0.5) ? "api-ms-win-" + word(r) + "-" + word(r) + "-l1-1-0"
                                                       : word(r) + "." + word(r) + "." + word(r)) +
                     extension(r));
                break;
        }
    }
    // Short user files in a handful of folders per user.
    std::vector<std::string> folders;
    for (const char* user : {"anna", "ben", "chris"}) {
        const std::string home = std::string("C:\\Users\\") + user;
        line(home);
        for (const char* sub : {"Documents", "Pictures", "Music", "Downloads", "Desktop"}) {
            line(home + "\\" + sub);
            folders.push_back(home + "\\" + sub);
        }
    }
    while (written < n) {
        const std::string& parent = folders[r.below(folders.size())];
        std::string name;
        switch (r.below(8)) {
            case 0: name = "IMG_" + std::to_string(1000 + r.below(9000)); break;
            case 1: name = word(r) + std::to_string(r.below(100)); break;
            case 2: name = capitalised(word(r)) + " (" + std::to_string(1 + r.below(9)) + ")"; break;
            case 3: name = word(r) + "-" + std::to_string(2000 + r.below(26)); break;
            case 4: name = r.chance(0.5) ? kForeign[r.below(kForeign.size())] : word(r) + "_" + word(r); break;
            default: name = word(r); break;
        }
        if (r.chance(0.1)) {
            line(parent + "\\" + name);  // a folder of its own, filled later
            folders.push_back(parent + "\\" + name);
        } else {
            line(parent + "\\" + name + extension(r));
        }
    }
}

std::vector<std::string> readLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// The same lines with the longest names first (ties keep their order): the
// build must not depend on how the first batch's names run.
void longestFirst(const std::string& in, const std::string& outFile) {
    std::vector<std::string> lines = readLines(in);
    const auto nameUnits = [](const std::string& l) { return utf8ToUtf16(l.substr(l.rfind('\\') + 1)).size(); };
    std::vector<std::pair<std::size_t, std::size_t>> order;
    order.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) order.emplace_back(nameUnits(lines[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::ofstream out(outFile, std::ios::binary);
    for (const auto& o : order) out << lines[o.second] << '\n';
}

void split(const std::string& file, const std::string& dir) {
    std::ofstream names(dir + "/names.txt", std::ios::binary), posix(dir + "/posix.txt", std::ios::binary);
    for (std::string& line : readLines(file)) {
        const std::size_t cut = line.rfind('\\');
        names << (cut == std::string::npos ? line : line.substr(cut + 1)) << '\n';
        std::replace(line.begin(), line.end(), '\\', '/');
        if (line.size() >= 2 && line[1] == ':') line.erase(0, 2);
        posix << line << '\n';
    }
}

// ---- Change-journal batches from a list ---------------------------------------------

struct Batches {
    std::vector<std::vector<unsigned char>> buffers;
    std::size_t records = 0;
    std::size_t bytes = 0;
};

Batches makeBatches(const std::vector<std::string>& lines) {
    Batches b;
    Rng r{42};
    constexpr std::uint64_t kRoot = (std::uint64_t(5) << 48) | 5;
    std::unordered_map<std::string, std::uint64_t> folders;
    folders.reserve(lines.size() / 8);
    std::vector<unsigned char> cur;
    auto put = [&](auto value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        cur.insert(cur.end(), p, p + sizeof(value));
    };
    auto record = [&](std::uint64_t frn, std::uint64_t parent, std::uint32_t attributes, const std::u16string& name) {
        const std::size_t length = (60 + name.size() * 2 + 7) / 8 * 8;
        if (cur.size() + length > kUsnBufferBytes) {
            b.bytes += cur.size();
            b.buffers.push_back(std::move(cur));
            cur.clear();
        }
        if (cur.empty()) put(frn);
        const std::size_t start = cur.size();
        put(static_cast<std::uint32_t>(length));
        put(std::uint16_t{2});
        put(std::uint16_t{0});
        put(frn);
        put(parent);
        put(std::int64_t{0});
        put(std::int64_t{0});
        put(std::uint32_t{0});
        put(std::uint32_t{0});
        put(std::uint32_t{0});
        put(attributes);
        put(static_cast<std::uint16_t>(name.size() * 2));
        put(std::uint16_t{60});
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        cur.insert(cur.end(), p, p + name.size() * 2);
        cur.resize(start + length, 0);
        ++b.records;
    };
    record(kRoot, kRoot, kAttributeDirectory, u".");
    folders["C:"] = kRoot;
    std::uint64_t number = 16;
    // Every line's reference is known before any record is written, so a
    // child may come before its folder (as in a list sorted by name length).
    std::vector<std::uint64_t> frns(lines.size());
    for (std::uint64_t& frn : frns) frn = (std::uint64_t(1 + r.below(60)) << 48) | number++;
    std::vector<std::size_t> isFolder(lines.size(), 0);
    {
        std::unordered_map<std::string, std::size_t> pos;
        pos.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) pos.emplace(lines[i], i);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t cut = lines[i].rfind('\\');
            if (cut == std::string::npos) continue;
            auto it = pos.find(lines[i].substr(0, cut));
            if (it != pos.end() && !isFolder[it->second]) {
                isFolder[it->second] = 1;
                folders[lines[it->second]] = frns[it->second];
            }
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t cut = line.rfind('\\');
        const std::string parentPath = cut == std::string::npos ? "C:" : line.substr(0, cut);
        auto it = folders.find(parentPath);
        const std::uint64_t parent = it == folders.end() ? 0 : it->second;
        record(frns[i], parent, isFolder[i] ? kAttributeDirectory : 0x20, utf8ToUtf16(line.substr(cut + 1)));
    }
    if (!cur.empty()) {
        b.bytes += cur.size();
        b.buffers.push_back(std::move(cur));
    }
    return b;
}

UsnFetch serve(const Batches& b) {
    return [&b, next = std::size_t{0}](std::uint64_t, unsigned char* buffer, std::size_t size,
                                       std::size_t& returned) mutable {
        if (next >= b.buffers.size()) return false;
        const auto& src = b.buffers[next++];
        std::memcpy(buffer, src.data(), std::min(size, src.size()));
        returned = src.size();
        return true;
    };
}

// An NTFS volume whose change journal returns the prepared batches.
VolumeAccess batchVolume(const Batches& batches) {
    VolumeAccess v;
    v.fileSystemName = [](const std::u16string&, std::u16string& fs) {
        fs = u"NTFS";
        return true;
    };
    v.enumNtfs = [&batches](DriveIndex& idx, const std::u16string&, std::string& err) {
        return enumUsnRecords(idx, serve(batches), err, batches.records);
    };
    return v;
}

// One drive, C:, built from the prepared batches; files have no sizes.
SearchPlatform batchPlatform(const Batches& batches) {
    SearchPlatform platform;
    platform.fixedDrives = [] { return std::vector<std::u16string>{u"C:"}; };
    platform.buildDrive = [&batches](const std::u16string& drive, DriveIndex& index, std::string& error) {
        return buildDriveIndex(drive, index, error, batchVolume(batches), 0);
    };
    platform.fileStat = [](const std::u16string&, FileStat&) { return false; };
    setSearchPlatform(platform);
    return platform;
}

std::size_t indexBytes(const DriveIndex& index) {
    return index.entries.capacity() * sizeof(IndexEntry) + index.flagBits.capacity() * sizeof(std::uint64_t) +
           index.byFrn.capacity() * sizeof(FrnSlot) +
           index.names.capacity() * sizeof(char16_t) + (index.nameSketch.capacity() + index.regionTrigrams.capacity()) * 8 + sizeof(DriveIndex);
}

#ifdef _WIN32
std::string loadAverage() {
    const std::string three = tamsel::bench::loadAverage();
    return three.substr(0, three.find(' '));
}

double processCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e4;
}

long minorFaults() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? long(counters.PageFaultCount) : 0;
}
#else
// The 1-minute load average, printed beside every figure.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// CPU time of every thread of the process: what a query costs whatever the
// machine's load does to its wall time.
double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Page faults taken by the process so far (a first touch of fresh memory
// is one each): the count does not depend on the machine's load.
long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
#endif

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[at];
}

// The query table: every query class, or only the texts given, on 8 threads
// and on 1, with the share of blocks the sketches let through.
void queryTable(SearchPlatform platform, int reps, const std::vector<std::string>& only) {
    struct Query {
        const char* kind;
        std::string text;
    };
    const std::vector<Query> all = {
        {"no match, 4 letters", "qzxj"},
        {"no match, 5 letters", "gizmo"},
        {"no match, 6 letters", "qzxjvw"},
        {"no match, common pairs", "tedup"},
        {"rare", "marzipan"},
        {"common, 1 letter", "e"},
        {"common, 2 letters", "in"},
        {"common word", "report"},
        {"two tokens", "report 2019"},
        {"two tokens, 2nd rare", "e quokka"},
        {"non-ASCII", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {"exact name", "readme.txt"},
        {"long, no match", "api-ms-win-zebra-nothing"},
    };
    std::vector<Query> queries;
    for (const Query& q : all)
        if (only.empty() || std::find(only.begin(), only.end(), q.text) != only.end()) queries.push_back(q);
    for (const std::string& text : only)
        if (std::none_of(all.begin(), all.end(), [&](const Query& q) { return q.text == text; }))
            queries.push_back({"given", text});
    // Every hit of each query, without the answer's cap, for the script to
    // set beside grep's count.
    std::FILE* hitsFile = std::getenv("HITS_FILE") ? std::fopen(std::getenv("HITS_FILE"), "w") : nullptr;
    std::printf("\nquery\ttext\thits (total)\tp50 ms\tp95 ms\tmax ms\t1-thread p50/p95/max ms\tCPU p50 ms 8/1 threads\tparts after the head\tthreads that ran one\tblocks let through\tall hits (8 and 1 threads)\tload\n");
    for (const Query& q : queries) {
        std::vector<double> times, single, cpuEight, cpuOne;
        std::string reply;
        // The two thread counts take turns, so a change of load falls on both,
        // and lead in turns (8 1, 1 8, ...), so neither is always the first
        // query after the other.
        for (int i = 0; i < 2 * reps; ++i) {
            {
                const int pass = (i % 2) ^ (i / 2 % 2);
                platform.threads = pass == 0 ? 0 : 1;
                setSearchPlatform(platform);
                const double cpu0 = processCpuMs();
                const auto s = Clock::now();
                reply = searchQueryAll(q.text, 200);
                (pass == 0 ? times : single).push_back(msSince(s));
                (pass == 0 ? cpuEight : cpuOne).push_back(processCpuMs() - cpu0);
            }
        }
        const auto total = nlohmann::json::parse(reply).value("total", 0);
        // The share of name blocks whose sketches let the query through.
        double through = 0;
        std::string all;
        std::size_t parts = 0, threadsRan = 0;
        {
            const auto locked = driveIndexes().lock();
            const DriveIndex& index = locked->at(u"C:");
            const std::vector<std::u16string> tokens = tokenizeQuery(q.text);
            through = 100.0 * sketchPassShare(index, tokens);
            std::vector<SearchHit> eight, one;
            searchDriveIndex(index, tokens, SIZE_MAX, eight, 8);
            searchDriveIndex(index, tokens, SIZE_MAX, one, 1);
            const bool same = eight.size() == one.size() &&
                              std::equal(eight.begin(), eight.end(), one.begin(),
                                         [](const SearchHit& a, const SearchHit& b) { return a.entry == b.entry; });
            all = std::to_string(eight.size()) + (same ? " (same)" : " (DIFFER: " + std::to_string(one.size()) + ")");
            // The parts after the head that an answer of the page's room
            // (1000) is cut into on 8 threads: the split decision itself,
            // whatever the load. 0: the head answered alone; 1: no split, the
            // rest is scanned on the caller's thread exactly as on one thread.
            // The threads that ran a part are then 1; more only for a split,
            // where how many join depends on the load.
            std::mutex seenMutex;
            std::size_t lastPart = 0;
            std::set<std::thread::id> ran;
            std::vector<SearchHit> answer;
            searchDriveIndex(index, tokens, 1000, answer, 8, 0, [&](std::size_t part) {
                std::lock_guard lock(seenMutex);
                lastPart = std::max(lastPart, part);
                ran.insert(std::this_thread::get_id());
            });
            parts = lastPart;
            threadsRan = ran.size();
            if (hitsFile) std::fprintf(hitsFile, "%s\t%zu\t%zu\n", q.text.c_str(), eight.size(), one.size());
        }
        std::printf("%s\t%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f/%.2f/%.2f\t%.2f/%.2f\t%zu\t%zu\t%.2f%%\t%s\t%s\n", q.kind, q.text.c_str(), total,
                    percentile(times, 0.5), percentile(times, 0.95), *std::max_element(times.begin(), times.end()),
                    percentile(single, 0.5), percentile(single, 0.95), *std::max_element(single.begin(), single.end()),
                    percentile(cpuEight, 0.5), percentile(cpuOne, 0.5), parts, threadsRan, through, all.c_str(), loadAverage().c_str());
    }
}

int run(const std::string& file, int reps) {
    const std::vector<std::string> lines = readLines(file);
    const std::size_t n = lines.size();
    const Batches batches = makeBatches(lines);
    std::size_t units = 0;
    for (const auto& l : lines) units += utf8ToUtf16(l.substr(l.rfind('\\') + 1)).size();
    double firstMean = 0;
    {
        DriveIndex first;
        std::uint64_t next = 0;
        parseUsnBatch(first, batches.buffers[0].data(), batches.buffers[0].size(), batches.buffers[0].size(), next);
        firstMean = double(first.names.size()) / double(std::max<std::size_t>(1, first.entries.size()));
    }
    std::printf("names\t%zu\nmean name length (UTF-16 units)\t%.2f\tfirst batch's %.2f\nbatches\t%zu (%.1f MB of records)\n", n,
                double(units) / double(n), firstMean, batches.buffers.size(), double(batches.bytes) / 1e6);

    // The parser alone, into a fresh index each time (best of 3).
    double parseMs = 1e18;
    for (int i = 0; i < 3; ++i) {
        DriveIndex index;
        std::string error;
        const auto t = Clock::now();
        enumUsnRecords(index, serve(batches), error);
        parseMs = std::min(parseMs, msSince(t));
    }
    std::printf("USN parse\t%.0f ms\t%.2f M records/s\t%.0f MB/s\n", parseMs, double(batches.records) / parseMs / 1e3,
                double(batches.bytes) / parseMs / 1e3);
    // Where the rest of a build goes: the parse sized from the record count,
    // then the finish (reference sort, sketches, trim), best of 3.
    double sizedMs = 1e18, finishMs = 1e18;
    for (int i = 0; i < 3; ++i) {
        DriveIndex index;
        std::string error;
        auto t = Clock::now();
        enumUsnRecords(index, serve(batches), error, batches.records);
        sizedMs = std::min(sizedMs, msSince(t));
        t = Clock::now();
        finalizeDriveIndex(index, 0);
        finishMs = std::min(finishMs, msSince(t));
    }
    std::printf("USN parse sized from the record count\t%.0f ms\t%.2f M records/s\nfinish (sort, sketches, trim)\t%.0f ms\n",
                sizedMs, double(batches.records) / sizedMs / 1e3, finishMs);

    // The whole build as "searchBuild" runs it (parse, sort, trim, store).
    const SearchPlatform platform = batchPlatform(batches);

    // The name pool's memory is committed address space, not the heap: its
    // peak is added to the heap's (the two need not peak at once, so the sum
    // is an upper bound).
    const auto poolBase = static_cast<std::int64_t>(namePoolBytes());
    const std::int64_t base = gLive.load();
    gPeak = base;
    resetNamePoolPeak();
    const long faults0 = minorFaults();
    auto t = Clock::now();
    const std::string first = searchBuild("C");
    const double buildMs = msSince(t);
    const long buildFaults = minorFaults() - faults0;
    const std::int64_t buildPeak =
        gPeak.load() - base + static_cast<std::int64_t>(namePoolPeakBytes()) - poolBase;
    const std::int64_t final = gLive.load() - base + static_cast<std::int64_t>(namePoolBytes()) - poolBase;
    gPeak = gLive.load();
    resetNamePoolPeak();
    t = Clock::now();
    searchBuild("C");
    const double rebuildMs = msSince(t);
    const std::int64_t rebuildPeak =
        gPeak.load() - base + static_cast<std::int64_t>(namePoolPeakBytes()) - poolBase;
    std::size_t held = 0;
    {
        held = indexBytes(driveIndexes().lock()->at(u"C:"));
    }
    std::printf("build (searchBuild)\t%.0f ms\t%.2f M names/s\trebuild %.0f ms\t%ld page faults\tload %s\n", buildMs,
                double(n) / buildMs / 1e3, rebuildMs, buildFaults, loadAverage().c_str());
    std::printf("memory per name\tfinal %.1f B (index fields %.1f B)\tpeak during first build %.1f B\tpeak during rebuild %.1f B\n",
                double(final) / double(n), double(held) / double(n), double(buildPeak) / double(n),
                double(rebuildPeak) / double(n));
    {
        const auto locked = driveIndexes().lock();
        const DriveIndex& index = locked->at(u"C:");
        const double per = 1.0 / double(n);
        std::printf("held per name, B\tentries %.2f\tflags %.2f\tfolder slots %.2f (%zu folders)\tnames %.2f\tsketch %.2f\tregion runs %.2f\n",
                    double(index.entries.capacity() * sizeof(IndexEntry)) * per,
                    double(index.flagBits.capacity() * sizeof(std::uint64_t)) * per,
                    double(index.byFrn.capacity() * sizeof(FrnSlot)) * per, index.byFrn.size(),
                    double(index.names.capacity() * sizeof(char16_t)) * per, double(index.nameSketch.capacity() * 8) * per,
                    double(index.regionTrigrams.capacity() * 8) * per);
    }
    (void)first;

    queryTable(platform, reps, {});
    return 0;
}

// Parses the list's batches REPS times into a fresh index, then finishes
// the last one (for perf and callgrind on the build path alone).
int parseOnly(const std::string& file, int reps) {
#ifdef _WIN32
    (void)file, (void)reps;
    std::fprintf(stderr, "parse: measured on the native build only\n");
    return 2;
#else
    const Batches batches = makeBatches(readLines(file));
    std::printf("names\t%zu\tload %s\n", batches.records - 1, loadAverage().c_str());
    for (int i = 0; i < reps; ++i) {
        DriveIndex index;
        std::string error;
        const long faults0 = minorFaults();
        rusage u0{}, u1{};
        getrusage(RUSAGE_SELF, &u0);
        auto t = Clock::now();
        enumUsnRecords(index, serve(batches), error, batches.records);
        const double parseMs = msSince(t);
        const long faults1 = minorFaults();
        getrusage(RUSAGE_SELF, &u1);
        const auto cpuMs = [](const timeval& a, const timeval& b) {
            return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_usec - a.tv_usec) / 1e3;
        };
        t = Clock::now();
        finalizeDriveIndex(index, 0);
        const double finishMs = msSince(t);
        std::printf("parse\t%.0f ms\t%.2f M records/s\tCPU user %.0f ms, system %.0f ms\t%ld page faults\tfinish %.0f ms\t%ld page faults\tload %s\n",
                    parseMs, double(batches.records) / parseMs / 1e3, cpuMs(u0.ru_utime, u1.ru_utime),
                    cpuMs(u0.ru_stime, u1.ru_stime), faults1 - faults0, finishMs,
                    minorFaults() - faults1, loadAverage().c_str());
    }
    return 0;
#endif
}

// The query table alone, after one build (for iterating on the search).
int searchOnly(const std::string& file, int reps, const std::vector<std::string>& only) {
    const Batches batches = makeBatches(readLines(file));
    const SearchPlatform platform = batchPlatform(batches);
    searchBuild("C");
    std::printf("names\t%zu\tload %s\n", batches.records - 1, loadAverage().c_str());
    queryTable(platform, reps, only);
    return 0;
}

// The list's index built once and made the drive the queries search.
bool indexFile(const std::string& file) {
    const Batches batches = makeBatches(readLines(file));
    DriveIndex index;
    std::string error;
    if (!buildDriveIndex(u"C:", index, error, batchVolume(batches), 0)) return false;
    (*driveIndexes().lock())[u"C:"] = std::move(index);
    return true;
}

// One query on one thread, for an instruction count under callgrind
// (--collect-atstart=no --toggle-collect='tamsel::searchIndex*'). With
// THREADS=n that count leaves out the parts the pool's threads scan: set it
// beside the one-thread count only where the query is not split (the query
// table's parts after the head at most 1), where the two differ only by the
// few instructions that write the reply's time figure.
int query(const std::string& file, const std::string& text, int reps) {
    if (!indexFile(file)) return 1;
    SearchPlatform platform;
    platform.fileStat = [](const std::u16string&, FileStat&) { return false; };
    // THREADS=n: that many threads instead of one.
    platform.threads = std::getenv("THREADS") ? static_cast<unsigned>(std::atoi(std::getenv("THREADS"))) : 1;
    setSearchPlatform(platform);
    std::string reply;
    const auto t = Clock::now();
    for (int i = 0; i < reps; ++i) reply = searchQueryAll(text, 200);
    std::printf("%s\n%.3f ms a query\n", reply.substr(0, 120).c_str(), msSince(t) / reps);
    // The whole reply, to set two builds' answers side by side.
    if (const char* to = std::getenv("REPLY_FILE")) std::ofstream(to, std::ios::binary) << reply;
    return 0;
}

// Each text's reply, on 8 threads and on 1, written to DIR/<n>-8.json and
// DIR/<n>-1.json without its "ms" figure: two builds' answers can then be
// compared byte for byte.
int replies(const std::string& file, const std::string& dir, const std::vector<std::string>& texts) {
    if (!indexFile(file)) return 1;
    SearchPlatform platform;
    platform.fileStat = [](const std::u16string&, FileStat&) { return false; };
    for (std::size_t n = 0; n < texts.size(); ++n) {
        for (const unsigned threads : {0u, 1u}) {
            platform.threads = threads;
            setSearchPlatform(platform);
            std::string reply = searchQueryAll(texts[n], 200);
            const std::size_t ms = reply.find(R"(,"ms":)");
            if (ms != std::string::npos) reply.erase(ms, reply.find(',', ms + 1) - ms);
            std::ofstream(dir + "/" + std::to_string(n) + (threads ? "-1" : "-8") + ".json", std::ios::binary) << reply;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) {
        generate(std::strtoull(argv[2], nullptr, 10), argv[3]);
        return 0;
    }
    if (mode == "generate-system" && argc == 4) {
        generateSystem(std::strtoull(argv[2], nullptr, 10), argv[3]);
        return 0;
    }
    if (mode == "longest-first" && argc == 4) {
        longestFirst(argv[2], argv[3]);
        return 0;
    }
    if (mode == "split" && argc == 4) {
        split(argv[2], argv[3]);
        return 0;
    }
    if (mode == "query" && (argc == 4 || argc == 5)) return query(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1);
    if (mode == "replies" && argc >= 5)
        return replies(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "search" && argc >= 4)
        return searchOnly(argv[2], std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "parse" && argc >= 3) return parseOnly(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    if (mode == "run" && argc >= 3) return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 30);
    std::fprintf(stderr, "usage: %s generate N FILE | split FILE DIR | run FILE [REPS] | search FILE REPS [TEXT...] | query FILE TEXT [REPS]\n",
                 argv[0]);
    return 2;
}
