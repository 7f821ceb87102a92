#include "sysinfo/name_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TAMSEL_SEARCH_AVX2 1
#else
#define TAMSEL_SEARCH_AVX2 0
#endif

namespace tamsel {
namespace {


// For each lower-cased unit, every unit that lowers to it: the scan compares
// raw pool units against these sets, so the pool never needs a lowered copy.
struct Preimages {
    std::vector<std::uint32_t> start;  // 65,537 offsets into units
    std::vector<char16_t> units;
};

const Preimages& preimages() {
    static const Preimages table = [] {
        Preimages p;
        const char16_t* lower = lowerTable();
        p.start.assign(65537, 0);
        for (std::uint32_t u = 0; u < 65536; ++u) ++p.start[lower[u] + 1];
        for (std::uint32_t c = 1; c <= 65536; ++c) p.start[c] += p.start[c - 1];
        p.units.resize(65536);
        std::vector<std::uint32_t> fill(p.start.begin(), p.start.end() - 1);
        for (std::uint32_t u = 0; u < 65536; ++u) p.units[fill[lower[u]]++] = static_cast<char16_t>(u);
        return p;
    }();
    return table;
}

std::atomic<bool>& wideVectorsAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

#if TAMSEL_SEARCH_AVX2
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wideVectorsAllowed().load(std::memory_order_relaxed);
}
#endif

std::vector<char16_t> unitsLoweringTo(char16_t c) {
    const Preimages& p = preimages();
    return {p.units.begin() + p.start[c], p.units.begin() + p.start[c + 1]};
}

bool matchesAt(const char16_t* s, const std::u16string& token, const char16_t* lower) {
    for (std::size_t j = 0; j < token.size(); ++j)
        if (lower[s[j]] != token[j]) return false;
    return true;
}

bool nameContains(std::u16string_view name, const std::u16string& token, const char16_t* lower) {
    if (token.size() > name.size()) return false;
    for (std::size_t at = 0; at + token.size() <= name.size(); ++at)
        if (matchesAt(name.data() + at, token, lower)) return true;
    return false;
}

// One query prepared for scanning: the tokens, and which of them drives the
// scan (the longest, whose first and last units give the fewest candidates).
struct Matcher {
    const std::vector<std::u16string>* tokens = nullptr;
    const char16_t* lower = nullptr;
    std::size_t filter = 0;
    std::vector<char16_t> firstSet, lastSet;
    std::vector<unsigned> bits;               // the block sketch bit of every pair and run of three
    std::vector<std::uint32_t> triples;      // the region bit of every run of three
    bool sketched = false;                    // some token has a pair
};

Matcher makeMatcher(const std::vector<std::u16string>& tokens) {
    Matcher m;
    m.tokens = &tokens;
    m.lower = lowerTable();
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].size() > tokens[m.filter].size()) m.filter = i;
    const std::u16string& t = tokens[m.filter];
    m.firstSet = unitsLoweringTo(t.front());
    m.lastSet = unitsLoweringTo(t.back());
    for (const std::u16string& token : tokens) {
        for (std::size_t k = 1; k < token.size(); ++k) {
            m.bits.push_back(nameBigramBit(token[k - 1], token[k]));
            m.sketched = true;
            if (k >= 2) {
                const std::uint32_t triple = nameTrigramBit(token[k - 2], token[k - 1], token[k]);
                m.triples.push_back(triple);
                m.bits.push_back(blockTrigramBit(triple));
            }
        }
    }
    for (auto* list : {&m.bits, &m.triples}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return m;
}

bool sketchFits(const DriveIndex& index) {
    const std::size_t count = index.entries.size();
    return index.nameSketch.size() == sketchWordsFor(count) &&
           index.regionTrigrams.size() == (count + kRegionEntries - 1) / kRegionEntries * kRegionWords;
}

bool regionPasses(const DriveIndex& index, const Matcher& m, std::uint32_t region) {
    const std::uint64_t* words = &index.regionTrigrams[std::size_t{region} * kRegionWords];
    for (const std::uint32_t bit : m.triples)
        if (!(words[bit >> 6] >> (bit & 63) & 1)) return false;
    return true;
}

// One bit per block of the region: set where the block holds every bit of
// the query. False when no block does.
bool regionBlocksPassing(const DriveIndex& index, const Matcher& m, std::uint32_t region,
                         std::vector<std::uint64_t>& pass) {
    const std::size_t count = index.entries.size();
    const std::size_t entries = std::min<std::size_t>(kRegionEntries, count - std::size_t{region} * kRegionEntries);
    const std::size_t words = sketchSliceWords(entries);
    pass.assign(words, ~std::uint64_t{0});
    // The slices lie a sketch's width apart and are read cold: asked for all
    // at once, their waits overlap instead of following one another.
    for (const unsigned bit : m.bits) {
        const auto* slice = reinterpret_cast<const char*>(&index.nameSketch[sketchSlice(count, region, bit)]);
        for (std::size_t at = 0; at < words * sizeof(std::uint64_t); at += 64) __builtin_prefetch(slice + at);
    }
    for (const unsigned bit : m.bits) {
        const std::uint64_t* slice = &index.nameSketch[sketchSlice(count, region, bit)];
        std::uint64_t any = 0;
        for (std::size_t w = 0; w < words; ++w) any |= (pass[w] &= slice[w]);
        if (!any) return false;
    }
    return true;
}

struct RangeScan {
    const DriveIndex& index;
    const Matcher& m;
    std::uint32_t eBegin, eEnd;  // entries [eBegin, eEnd)
    std::size_t cap;
    std::vector<SearchHit>& out;
    std::uint32_t cursor;
    std::uint32_t runEnd = 0;  // entries of the run being scanned end here
    bool full = false;
    // Hits found so far by every part, published so that a part stops once
    // the parts before it hold the whole room (its hits would be cut anyway).
    std::atomic<std::size_t>* counts = nullptr;
    std::size_t part = 0;
    // The passing blocks of every region, worked out before the split (empty
    // for a region with none); null: each region's are worked out here.
    const std::vector<std::vector<std::uint64_t>>* passTable = nullptr;

    bool earlierPartsFull() const {
        if (!counts) return false;
        std::size_t sum = 0;
        for (std::size_t q = 0; q < part; ++q) sum += counts[q].load(std::memory_order_relaxed);
        return sum >= cap;
    }

    std::uint32_t offsetOf(std::uint32_t e) const { return index.entries[e].nameOffset; }
    std::uint32_t endOf(std::uint32_t e) const { return entryNameEnd(index, e); }

    // The last entry at or after the cursor whose name starts at or before pos
    // (galloping: candidates are usually near, sometimes far).
    void seek(std::size_t pos) {
        std::uint32_t lo = cursor;
        if (lo + 1 >= runEnd || offsetOf(lo + 1) > pos) return;
        std::uint32_t step = 1;
        lo = lo + 1;
        while (lo + step < runEnd && offsetOf(lo + step) <= pos) {
            lo += step;
            step *= 2;
        }
        std::uint32_t hi = std::min<std::uint32_t>(lo + step, runEnd);  // offsetOf(hi) > pos or hi == runEnd
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (offsetOf(mid) <= pos) lo = mid;
            else hi = mid;
        }
        cursor = lo;
    }

    // A position where the filter token's first and last units fit. Returns
    // the pool position to resume at: past the entry when the entry has been
    // decided, pos + 1 otherwise.
    std::size_t candidate(std::size_t pos, bool& full) {
        seek(pos);
        const std::size_t begin = offsetOf(cursor);
        const std::size_t end = endOf(cursor);
        const std::vector<std::u16string>& tokens = *m.tokens;
        const std::u16string& ft = tokens[m.filter];
        if (pos < begin || pos + ft.size() > end) return pos + 1;
        const char16_t* pool = index.names.data();
        if (!matchesAt(pool + pos, ft, m.lower)) return pos + 1;
        const std::u16string_view name(pool + begin, end - begin);
        for (std::size_t t = 0; t < tokens.size(); ++t)
            if (t != m.filter && !nameContains(name, tokens[t], m.lower)) return end;
        const std::u16string& first = tokens[0];
        std::int32_t rank = 2;
        if (first.size() <= name.size() && matchesAt(name.data(), first, m.lower))
            rank = first.size() == name.size() ? 0 : 1;
        out.push_back(SearchHit{&index, cursor, rank});
        if (counts) counts[part].store(out.size(), std::memory_order_relaxed);
        if (out.size() >= cap || earlierPartsFull()) full = true;
        return end;
    }

    bool quickFit(const char16_t* pool, std::size_t pos, std::size_t len) const {
        const char16_t a = pool[pos], b = pool[pos + len - 1];
        return std::find(m.firstSet.begin(), m.firstSet.end(), a) != m.firstSet.end() &&
               std::find(m.lastSet.begin(), m.lastSet.end(), b) != m.lastSet.end();
    }

    // The candidates of one block: bit 2k of mask set for start position
    // pos + k. Returns where the next block starts: past a decided entry,
    // else pos + units.
    std::size_t takeMask(std::uint32_t mask, std::size_t pos, std::size_t units, bool& full) {
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            const std::size_t at = pos + bit / 2;
            const std::size_t resume = candidate(at, full);
            if (full) return resume;
            if (resume > at + 1) return resume;
        }
        return pos + units;
    }

#if defined(__SSE2__)
    static constexpr std::size_t kMaxSet = 4;

    bool vectorSets() const { return m.firstSet.size() <= kMaxSet && m.lastSet.size() <= kMaxSet; }
    char16_t setUnit(const std::vector<char16_t>& set, std::size_t k) const { return set[std::min(k, set.size() - 1)]; }

    // Eight start positions per step: the units at each start and at its end
    // are compared against the two sets at once.
    void blocksSse2(const char16_t* pool, std::size_t& pos, std::size_t lastStart, std::size_t len,
                    std::size_t poolSize, bool& full) {
        __m128i firsts[kMaxSet], lasts[kMaxSet];
        for (std::size_t k = 0; k < kMaxSet; ++k) {
            firsts[k] = _mm_set1_epi16(static_cast<short>(setUnit(m.firstSet, k)));
            lasts[k] = _mm_set1_epi16(static_cast<short>(setUnit(m.lastSet, k)));
        }
        const std::size_t sets = std::max(m.firstSet.size(), m.lastSet.size());
        while (!full && pos + 7 <= lastStart && pos + len + 7 <= poolSize) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + pos));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pool + pos + len - 1));
            __m128i fa = _mm_cmpeq_epi16(a, firsts[0]);
            __m128i fb = _mm_cmpeq_epi16(b, lasts[0]);
            for (std::size_t k = 1; k < sets; ++k) {
                fa = _mm_or_si128(fa, _mm_cmpeq_epi16(a, firsts[k]));
                fb = _mm_or_si128(fb, _mm_cmpeq_epi16(b, lasts[k]));
            }
            const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(fa, fb))) & 0x5555u;
            pos = mask ? takeMask(mask, pos, 8, full) : pos + 8;
        }
    }
#endif

#if TAMSEL_SEARCH_AVX2
    // The same with sixteen positions per step, on processors that have it.
    __attribute__((target("avx2"))) void blocksAvx2(const char16_t* pool, std::size_t& pos, std::size_t lastStart,
                                                    std::size_t len, std::size_t poolSize, bool& full) {
        __m256i firsts[kMaxSet], lasts[kMaxSet];
        for (std::size_t k = 0; k < kMaxSet; ++k) {
            firsts[k] = _mm256_set1_epi16(static_cast<short>(setUnit(m.firstSet, k)));
            lasts[k] = _mm256_set1_epi16(static_cast<short>(setUnit(m.lastSet, k)));
        }
        const std::size_t sets = std::max(m.firstSet.size(), m.lastSet.size());
        while (!full && pos + 15 <= lastStart && pos + len + 15 <= poolSize) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pool + pos));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pool + pos + len - 1));
            __m256i fa = _mm256_cmpeq_epi16(a, firsts[0]);
            __m256i fb = _mm256_cmpeq_epi16(b, lasts[0]);
            for (std::size_t k = 1; k < sets; ++k) {
                fa = _mm256_or_si256(fa, _mm256_cmpeq_epi16(a, firsts[k]));
                fb = _mm256_or_si256(fb, _mm256_cmpeq_epi16(b, lasts[k]));
            }
            const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(fa, fb))) & 0x55555555u;
            pos = mask ? takeMask(mask, pos, 16, full) : pos + 16;
        }
    }
#endif

    // Entries [from, to), all of whose names are scanned.
    void scanRun(std::uint32_t from, std::uint32_t to) {
        if (from >= to || full) return;
        cursor = from;
        runEnd = to;
        const std::size_t len = (*m.tokens)[m.filter].size();
        const std::size_t posBegin = offsetOf(from);
        const std::size_t posEnd = endOf(to - 1);
        if (posEnd < posBegin + len || m.firstSet.empty() || m.lastSet.empty()) return;
        const std::size_t lastStart = posEnd - len;
        const char16_t* pool = index.names.data();
        const std::size_t poolSize = index.names.size();
        std::size_t pos = posBegin;
#if defined(__SSE2__)
        if (vectorSets()) {
#if TAMSEL_SEARCH_AVX2
            if (hasAvx2()) blocksAvx2(pool, pos, lastStart, len, poolSize, full);
#endif
            blocksSse2(pool, pos, lastStart, len, poolSize, full);
        }
#endif
        for (; !full && pos <= lastStart;) {
            if (quickFit(pool, pos, len)) pos = candidate(pos, full);
            else ++pos;
        }
    }

    // The runs of a selective query lie scattered over the pool, each read
    // cold. They are taken a batch at a time: first the entries at both ends
    // of every run of the batch are read, then the first kilobyte of every
    // run's names, each a plain load that waits on nothing before it, so the
    // processor waits on memory about once a batch instead of twice a run.
    // (Prefetch hints a few runs ahead did not do this: most of the time
    // still went on each run's first read of its names.)
    static constexpr std::size_t kBatch = 16;
    static constexpr std::uint32_t kTouchedUnits = 512;

    void touchBatch(const std::pair<std::uint32_t, std::uint32_t>* runs, std::size_t n) const {
        std::uint32_t begins[kBatch], ends[kBatch];
        for (std::size_t i = 0; i < n; ++i) {
            begins[i] = offsetOf(runs[i].first);
            ends[i] = endOf(runs[i].second - 1);
        }
        const char16_t* pool = index.names.data();
        char16_t seen = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t stop = std::min(ends[i], begins[i] + kTouchedUnits);
            for (std::uint32_t at = begins[i]; at < stop; at += 64 / sizeof(char16_t))
                seen = static_cast<char16_t>(seen ^ pool[at]);
        }
        keep(seen);
    }

    // The loads above are kept although nothing uses what they read.
    static void keep(char16_t value) {
#if defined(__GNUC__)
        __asm__ volatile("" : : "r"(value));
#else
        static volatile char16_t sink;
        sink = value;
#endif
    }

    void scanRuns(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
        const std::size_t n = runs.size();
        for (std::size_t at = 0; at < n && !full; at += kBatch) {
            const std::size_t end = std::min(n, at + kBatch);
            touchBatch(runs.data() + at, end - at);
            for (std::size_t i = at; i < end && !full; ++i) scanRun(runs[i].first, runs[i].second);
        }
    }

    // The blocks whose sketch holds every pair of the query, in regions that
    // hold every triple, are scanned, neighbours joined into one run; the
    // others are passed over unread. A region's runs are listed first, then
    // scanned.
    void run() {
        if (eBegin >= eEnd || out.size() >= cap) return;
        if (!m.sketched || !sketchFits(index)) {
            scanRun(eBegin, eEnd);
            return;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        std::vector<std::uint64_t> pass;
        for (std::uint32_t r = eBegin / kRegionEntries; std::uint64_t{r} * kRegionEntries < eEnd && !full; ++r) {
            const std::uint32_t base = r * kRegionEntries;
            const std::uint32_t rBegin = std::max(eBegin, base);
            const std::uint32_t rEnd = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(eEnd, (std::uint64_t{r} + 1) * kRegionEntries));
            if (earlierPartsFull()) {
                full = true;
                break;
            }
            if (passTable) {
                if ((*passTable)[r].empty()) continue;
            } else if (!regionPasses(index, m, r) || !regionBlocksPassing(index, m, r, pass)) {
                continue;
            }
            const std::vector<std::uint64_t>& blocks = passTable ? (*passTable)[r] : pass;
            // Blocks of the region, joined into runs where they follow each
            // other, cut to this part's entries.
            runs.clear();
            const std::uint32_t firstBlock = (rBegin - base) / kSketchEntries;
            const std::uint32_t endBlock = (rEnd - base + kSketchEntries - 1) / kSketchEntries;
            for (std::uint32_t w = firstBlock / 64; w * 64 < endBlock; ++w) {
                for (std::uint64_t bits = blocks[w]; bits; bits &= bits - 1) {
                    const std::uint32_t b = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                    if (b < firstBlock) continue;
                    if (b >= endBlock) break;
                    const std::uint32_t lo = std::max(rBegin, base + b * kSketchEntries);
                    const std::uint32_t hi = std::min(rEnd, base + (b + 1) * kSketchEntries);
                    if (!runs.empty() && runs.back().second == lo) runs.back().second = hi;
                    else runs.emplace_back(lo, hi);
                }
            }
            scanRuns(runs);
        }
    }
};

// Below this many name units per part a split costs more than it saves:
// about half a millisecond of scan where the names lie back to back, a
// quarter where they are the scattered blocks a sketch lets through, each
// read cold.
constexpr std::size_t kUnitsPerThread = 1u << 20;
constexpr std::size_t kScatteredUnitsPerThread = 1u << 17;
constexpr std::size_t kPoolParts = 4;
constexpr std::uint32_t kHeadEntries = 1u << 15;
constexpr unsigned kPartsPerThread = 4;

std::size_t bitsSet(std::uint64_t word) { return word ? static_cast<std::size_t>(__builtin_popcountll(word)) : 0; }

// The blocks of entries [from, count) that the query's sketch bits let
// through, region by region (an empty vector for a region with none), how
// many each region holds (`counts`), and how many there are in all.
std::size_t passingBlocks(const DriveIndex& index, const Matcher& m, std::uint32_t from,
                          std::vector<std::vector<std::uint64_t>>& table, std::vector<std::size_t>& counts) {
    const std::size_t count = index.entries.size();
    const std::size_t regions = (count + kRegionEntries - 1) / kRegionEntries;
    table.assign(regions, {});
    counts.assign(regions, 0);
    // Each region's words for the runs of three are read cold; asked for
    // first, their waits overlap.
    for (std::size_t r = from / kRegionEntries; r < regions; ++r)
        for (const std::uint32_t bit : m.triples) __builtin_prefetch(&index.regionTrigrams[r * kRegionWords + (bit >> 6)]);
    std::size_t total = 0;
    for (auto r = static_cast<std::uint32_t>(from / kRegionEntries); r < regions; ++r) {
        std::vector<std::uint64_t>& pass = table[r];
        if (!regionPasses(index, m, r) || !regionBlocksPassing(index, m, r, pass)) {
            pass.clear();
            continue;
        }
        // Blocks before `from` belong to the head, scanned already.
        const std::uint32_t base = r * kRegionEntries;
        if (from > base) {
            const std::uint32_t skip = (from - base) / kSketchEntries;
            for (std::uint32_t w = 0; w < skip / 64; ++w) pass[w] = 0;
            if (skip % 64) pass[skip / 64] &= ~std::uint64_t{0} << (skip % 64);
        }
        std::size_t here = 0;
        for (const std::uint64_t w : pass) here += bitsSet(w);
        if (here == 0) pass.clear();
        counts[r] = here;
        total += here;
    }
    return total;
}

// The name units a passing block holds on average. Name lengths change
// along a drive (a system folder's deep names first, a user's short ones
// later), and a query's passing blocks may all lie where names are short:
// each region's blocks are weighed at that region's own mean, not the
// index's.
double passingUnitsPerBlock(const DriveIndex& index, const std::vector<std::size_t>& counts, std::size_t passing,
                            std::uint32_t from) {
    if (passing == 0) return 0;
    const auto count = static_cast<std::uint32_t>(index.entries.size());
    double units = 0;
    for (std::uint32_t r = 0; r < counts.size(); ++r) {
        if (counts[r] == 0) continue;
        const std::uint32_t lo = std::max(from, r * kRegionEntries);
        const std::uint32_t hi = std::min<std::uint64_t>(count, std::uint64_t{r + 1} * kRegionEntries);
        const std::uint32_t blocks = (hi - lo + kSketchEntries - 1) / kSketchEntries;
        const std::uint32_t regionUnits = entryNameEnd(index, hi - 1) - index.entries[lo].nameOffset;
        units += double(counts[r]) * double(regionUnits) / double(blocks);
    }
    return units / double(passing);
}

// The first entry of each passing block whose number (counted from 0 over
// the table, in entry order) is listed in `nth`, ascending; numbers past the
// last passing block get none. Each entry is at least `from`. Regions that
// hold none of the blocks asked for are passed over by their counts.
std::vector<std::uint32_t> passingBlockEntries(const std::vector<std::vector<std::uint64_t>>& table,
                                               const std::vector<std::size_t>& counts,
                                               const std::vector<std::size_t>& nth, std::uint32_t from) {
    std::vector<std::uint32_t> entries;
    std::size_t seen = 0;  // passing blocks before the current word
    for (std::uint32_t r = 0; r < table.size() && entries.size() < nth.size(); ++r) {
        if (seen + counts[r] <= nth[entries.size()]) {
            seen += counts[r];
            continue;
        }
        for (std::uint32_t w = 0; w < table[r].size() && entries.size() < nth.size(); ++w) {
            const std::size_t here = bitsSet(table[r][w]);
            while (entries.size() < nth.size() && nth[entries.size()] < seen + here) {
                std::uint64_t bits = table[r][w];
                for (std::size_t k = seen; k < nth[entries.size()]; ++k) bits &= bits - 1;
                const auto b = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                entries.push_back(std::max(from, r * kRegionEntries + b * kSketchEntries));
            }
            seen += here;
        }
    }
    return entries;
}

// Bounds that cut entries [from, count) into parts of `per` passing blocks
// each (the last takes what is left), at most `parts` parts, each bound at a
// block's first entry: in order.
std::vector<std::uint32_t> passingBounds(const std::vector<std::vector<std::uint64_t>>& table,
                                         const std::vector<std::size_t>& counts, std::size_t per, std::size_t parts,
                                         std::uint32_t from) {
    std::vector<std::size_t> nth;
    for (std::size_t p = 1; p < parts; ++p) nth.push_back(per * p);
    return passingBlockEntries(table, counts, nth, from);
}

// How much of `available` work (in any unit) a scan is likely to read before
// the room is full, from the head taken as a sample: it found `headHits` in
// `headWork`. Twice the estimate, so that a sample a little richer than the
// rest does not leave a long scan on one thread; all of it when the head
// found nothing to go by.
std::size_t likelyWork(std::size_t available, std::size_t room, std::size_t headHits, std::size_t headWork) {
    if (headHits == 0 || headWork == 0 || headHits >= room) return available;
    const double perHit = double(headWork) / double(headHits);
    const double needed = 2.0 * double(room - headHits) * perHit + 1.0;
    return needed >= double(available) ? available : static_cast<std::size_t>(needed);
}

// How many of the `passing` blocks after the head a scan is likely to read
// before the room is full. The head alone is a poor sample: a drive's first
// records are often one kind of name (a system folder's), and a query's hits
// may all lie further on. So a few short stretches of passing blocks, spread
// evenly over the rest, are scanned too. Each stands for the passing blocks up
// to the next one, and the scan is taken to read up to where their hits,
// added in order, reach the room left (`likely`), or twice that (`ample`: a
// sample a little richer than its stretch then does not leave a long scan on
// one thread). All of it where they never do.
constexpr std::size_t kProbes = 16;
constexpr std::size_t kProbeBlocks = 4;

struct PassingWork {
    std::size_t likely, ample;
};

PassingWork likelyPassingWork(const DriveIndex& index, const Matcher& m,
                              const std::vector<std::vector<std::uint64_t>>& table,
                              const std::vector<std::size_t>& counts, std::size_t passing, std::size_t room,
                              std::uint32_t from) {
    PassingWork work{passing, passing};
    const std::size_t stride = passing / kProbes;
    if (stride < kProbeBlocks) return work;
    std::vector<std::size_t> nth;
    for (std::size_t i = 0; i < kProbes; ++i) {
        nth.push_back(i * stride);
        nth.push_back(i * stride + kProbeBlocks);
    }
    const std::vector<std::uint32_t> at = passingBlockEntries(table, counts, nth, from);
    const auto count = static_cast<std::uint32_t>(index.entries.size());
    double sum = 0;
    std::vector<SearchHit> found;
    bool likelyFound = false;
    for (std::size_t i = 0; i < kProbes; ++i) {
        found.clear();
        const std::uint32_t lo = at[2 * i];
        const std::uint32_t hi = 2 * i + 1 < at.size() ? at[2 * i + 1] : count;
        RangeScan probe{index, m, lo, hi, SIZE_MAX, found, lo};
        probe.passTable = &table;
        probe.run();
        const double perBlock = double(found.size()) / double(kProbeBlocks);
        if (perBlock == 0) continue;
        const std::size_t next = i + 1 < kProbes ? (i + 1) * stride : passing;
        const double here = perBlock * double(next - i * stride);
        // Where the hits added so far reach `wanted`, inside this stretch.
        const auto reach = [&](double wanted) {
            return std::min(passing, i * stride + static_cast<std::size_t>((wanted - sum) / perBlock) + 1);
        };
        if (!likelyFound && sum + here >= double(room)) {
            work.likely = reach(double(room));
            likelyFound = true;
        }
        if (sum + here >= 2.0 * double(room)) {
            work.ample = reach(2.0 * double(room));
            return work;
        }
        sum += here;
    }
    return work;
}

}  // namespace


std::vector<std::u16string> tokenizeQuery(std::string_view query) {
    const std::u16string wide = utf8ToUtf16(query);
    const char16_t* lower = lowerTable();
    std::vector<std::u16string> tokens;
    std::u16string current;
    for (char16_t c : wide) {
        if (c == u' ' || c == u'\t') {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(lower[c]);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

bool searchDriveIndex(const DriveIndex& index, const std::vector<std::u16string>& tokens,
                      std::size_t cap, std::vector<SearchHit>& hits, unsigned threads,
                      std::size_t unitsPerThread, const std::function<void(std::size_t part)>& partStarted) {
    if (hits.size() >= cap) return true;
    if (tokens.empty() || index.entries.empty()) return false;
    const Matcher m = makeMatcher(tokens);
    const auto count = static_cast<std::uint32_t>(index.entries.size());
    // Part 0, a short head of the index, is scanned first on this thread,
    // straight into the answer: a common query fills the room there and
    // never wakes the pool.
    const std::uint32_t headEnd = std::min(count, kHeadEntries);
    if (partStarted) partStarted(0);
    const std::size_t before = hits.size();
    RangeScan{index, m, 0, headEnd, cap, hits, 0}.run();
    if (hits.size() >= cap) return true;
    if (headEnd == count) return false;
    const std::size_t headHits = hits.size() - before;
    const std::size_t room = cap - hits.size();
    // The rest is cut at `bounds` into parts that the pool's threads and this
    // one take in turn. Each part collects up to the whole room in entry
    // order; joined in part order and cut at the room, that is exactly what
    // one scan from the head's end would collect. The decision does not
    // depend on the thread count: a query too small to gain from a split is
    // scanned here, in one part, whatever the threads.
    std::vector<std::uint32_t> bounds{headEnd};
    std::vector<std::vector<std::uint64_t>> passTable;
    const std::size_t rest = count - headEnd;
    const std::size_t restUnits = index.names.size() - index.entries[headEnd].nameOffset;
    const std::size_t most = std::size_t{kPartsPerThread} * std::max(1u, threads);
    std::size_t parts = 1;
    // Where the sketch applies, only the blocks it lets through are work:
    // they are found first, and the rest is cut where each part holds as
    // many of them, wherever they cluster. A query that no block can match
    // is answered here.
    // A query dense with hits fills the room after a short stretch of the
    // rest: only that stretch is work, and when it is short the pool is not
    // woken (its threads would scan stretches whose hits are cut anyway, and
    // compete for the memory the first one reads).
    if (m.sketched && sketchFits(index)) {
        std::vector<std::size_t> regionCounts;
        const std::size_t passing = passingBlocks(index, m, headEnd, passTable, regionCounts);
        if (passing == 0) return false;
        // The work of a passing block: its region's mean units where names
        // are short there, but never more than the rest's mean where they
        // are long, since a block costs a cold read whatever it holds and
        // long names are scanned at speed.
        const double unitsPerBlock =
            std::min(double(restUnits) / double((rest + kSketchEntries - 1) / kSketchEntries),
                     passingUnitsPerBlock(index, regionCounts, passing, headEnd));
        const auto unitsOf = [&](std::size_t blocks) { return static_cast<std::size_t>(unitsPerBlock * double(blocks)); };
        const std::size_t split = unitsPerThread ? unitsPerThread : kScatteredUnitsPerThread;
        // Only work that could be split is sampled. Waking the pool pays
        // only for about a millisecond of likely work or more: on a busy
        // machine its threads may start late. Once woken, they share the
        // ample work.
        const PassingWork likely =
            unitsOf(passing) >= kPoolParts * split
                ? likelyPassingWork(index, m, passTable, regionCounts, passing, room, headEnd)
                : PassingWork{passing, passing};
        if (unitsOf(likely.likely) >= kPoolParts * split) {
            const std::size_t needed = likely.ample;
            parts = std::clamp<std::size_t>(unitsOf(needed) / split, 1, std::min(most, std::max<std::size_t>(needed, 1)));
            // Parts of `per` passing blocks each: the likely work spread
            // over the threads, and the rest in parts of the same size that
            // stop at once when the ones before them already hold the room.
            const std::size_t per = (needed + parts - 1) / parts;
            if (parts > 1)
                for (const std::uint32_t b : passingBounds(passTable, regionCounts, per, kPartsPerThread * most, headEnd))
                    bounds.push_back(b);
        }
    } else {
        const std::size_t needed = likelyWork(restUnits, room + headHits, headHits, index.entries[headEnd].nameOffset);
        const std::size_t split = unitsPerThread ? unitsPerThread : kUnitsPerThread;
        parts = std::min(std::clamp<std::size_t>(needed / split, 1, most), rest);
        // As above: parts of the likely work's size, the last taking the rest.
        const auto neededEntries = static_cast<std::size_t>(double(rest) * double(needed) / double(std::max<std::size_t>(restUnits, 1)));
        const std::size_t perEntries = std::max<std::size_t>(1, (neededEntries + parts - 1) / parts);
        for (std::size_t p = 1; parts > 1 && p < kPartsPerThread * most && bounds.back() + perEntries < count; ++p)
            bounds.push_back(static_cast<std::uint32_t>(bounds.back() + perEntries));
    }
    bounds.push_back(count);
    const std::size_t total = bounds.size() - 1;
    if (total == 1) {
        // One part: scanned here, straight into the answer, as on one thread.
        if (partStarted) partStarted(1);
        RangeScan scan{index, m, headEnd, count, cap, hits, headEnd};
        if (!passTable.empty()) scan.passTable = &passTable;
        scan.run();
        return hits.size() >= cap;
    }
    // A part never holds more hits than it has entries, so with this room
    // reserved no worker allocates.
    std::vector<std::vector<SearchHit>> found(total);
    for (std::size_t p = 0; p < total; ++p) found[p].reserve(std::min<std::size_t>(room, bounds[p + 1] - bounds[p]));
    std::unique_ptr<std::atomic<std::size_t>[]> counts(new std::atomic<std::size_t>[total]);
    for (std::size_t p = 0; p < total; ++p) counts[p] = 0;
    // What a part throws, on whichever thread, the pool throws again here.
    auto scanPart = [&](std::size_t p) {
        if (partStarted) partStarted(p + 1);
        RangeScan scan{index, m, bounds[p], bounds[p + 1], room, found[p], bounds[p]};
        scan.counts = counts.get();
        scan.part = p;
        if (!passTable.empty()) scan.passTable = &passTable;
        scan.run();
        counts[p] = found[p].size();
    };
    runParts(total, threads, scanPart);
    for (auto& f : found) {
        for (const SearchHit& h : f) {
            hits.push_back(h);
            if (hits.size() >= cap) return true;
        }
    }
    return false;
}

double sketchPassShare(const DriveIndex& index, const std::vector<std::u16string>& tokens) {
    const std::size_t count = index.entries.size();
    const std::size_t blocks = (count + kSketchEntries - 1) / kSketchEntries;
    if (tokens.empty() || blocks == 0) return 0;
    const Matcher m = makeMatcher(tokens);
    if (!m.sketched || !sketchFits(index)) return 1;
    std::size_t passed = 0;
    std::vector<std::uint64_t> pass;
    for (std::uint32_t r = 0; std::size_t{r} * kRegionEntries < count; ++r)
        if (regionPasses(index, m, r) && regionBlocksPassing(index, m, r, pass))
            for (const std::uint64_t w : pass) passed += static_cast<std::size_t>(__builtin_popcountll(w));
    return double(passed) / double(blocks);
}

void allowWideVectors(bool allowed) { wideVectorsAllowed() = allowed; }

}  // namespace tamsel
