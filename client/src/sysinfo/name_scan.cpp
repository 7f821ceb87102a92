#include "sysinfo/name_scan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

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
    std::uint64_t sketch[kSketchWords] = {};  // every pair and run of three of every token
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
            const unsigned bit = nameBigramBit(token[k - 1], token[k]);
            m.sketch[bit >> 6] |= std::uint64_t{1} << (bit & 63);
            m.sketched = true;
            if (k >= 2) {
                const std::uint32_t triple = nameTrigramBit(token[k - 2], token[k - 1], token[k]);
                m.triples.push_back(triple);
                const unsigned block = blockTrigramBit(triple);
                m.sketch[block >> 6] |= std::uint64_t{1} << (block & 63);
            }
        }
    }
    std::sort(m.triples.begin(), m.triples.end());
    m.triples.erase(std::unique(m.triples.begin(), m.triples.end()), m.triples.end());
    return m;
}

bool sketchFits(const DriveIndex& index) {
    const std::size_t count = index.entries.size();
    return index.nameSketch.size() == (count + kSketchEntries - 1) / kSketchEntries * kSketchWords &&
           index.regionTrigrams.size() == (count + kRegionEntries - 1) / kRegionEntries * kRegionWords;
}

bool regionPasses(const DriveIndex& index, const Matcher& m, std::uint32_t region) {
    const std::uint64_t* words = &index.regionTrigrams[std::size_t{region} * kRegionWords];
    for (const std::uint32_t bit : m.triples)
        if (!(words[bit >> 6] >> (bit & 63) & 1)) return false;
    return true;
}

bool blockPasses(const DriveIndex& index, const Matcher& m, std::uint32_t block) {
    const std::uint64_t* s = &index.nameSketch[std::size_t{block} * kSketchWords];
    std::uint64_t missing = 0;
    for (std::uint32_t w = 0; w < kSketchWords; ++w) missing |= m.sketch[w] & ~s[w];
    return missing == 0;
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

    bool earlierPartsFull() const {
        if (!counts) return false;
        std::size_t sum = 0;
        for (std::size_t q = 0; q < part; ++q) sum += counts[q].load(std::memory_order_relaxed);
        return sum >= cap;
    }

    std::uint32_t offsetOf(std::uint32_t e) const { return index.entries[e].nameOffset; }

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
        const IndexEntry& e = index.entries[cursor];
        const std::size_t end = std::size_t(e.nameOffset) + e.nameLength;
        const std::vector<std::u16string>& tokens = *m.tokens;
        const std::u16string& ft = tokens[m.filter];
        if (pos < e.nameOffset || pos + ft.size() > end) return pos + 1;
        const char16_t* pool = index.names.data();
        if (!matchesAt(pool + pos, ft, m.lower)) return pos + 1;
        const std::u16string_view name(pool + e.nameOffset, e.nameLength);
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
        const IndexEntry& lastEntry = index.entries[to - 1];
        const std::size_t posBegin = index.entries[from].nameOffset;
        const std::size_t posEnd = std::size_t(lastEntry.nameOffset) + lastEntry.nameLength;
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

    // The blocks whose sketch holds every pair of the query, in regions that
    // hold every triple, are scanned, neighbours joined into one run; the
    // others are passed over unread.
    void run() {
        if (eBegin >= eEnd || out.size() >= cap) return;
        if (!m.sketched || !sketchFits(index)) {
            scanRun(eBegin, eEnd);
            return;
        }
        std::uint32_t from = eBegin;  // start of the pending run
        bool pending = false;
        auto flush = [&](std::uint32_t to) {
            if (pending) scanRun(from, to);
            pending = false;
        };
        for (std::uint32_t r = eBegin / kRegionEntries; std::uint64_t{r} * kRegionEntries < eEnd && !full; ++r) {
            const std::uint32_t rBegin = std::max(eBegin, r * kRegionEntries);
            const std::uint32_t rEnd = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(eEnd, (std::uint64_t{r} + 1) * kRegionEntries));
            if (earlierPartsFull()) {
                full = true;
                break;
            }
            if (!regionPasses(index, m, r)) {
                flush(rBegin);
                continue;
            }
            for (std::uint32_t b = rBegin / kSketchEntries; b * kSketchEntries < rEnd && !full; ++b) {
                const std::uint32_t lo = std::max(rBegin, b * kSketchEntries);
                const bool pass = blockPasses(index, m, b);
                if (pass && !pending) {
                    from = lo;
                    pending = true;
                } else if (!pass && pending) {
                    flush(lo);
                }
            }
        }
        if (!full) flush(eEnd);
    }
};

// Below this many name units per thread (about half a millisecond of scan)
// a split costs more than it saves.
constexpr std::size_t kUnitsPerThread = 1u << 20;
constexpr std::uint32_t kHeadEntries = 1u << 15;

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
    const std::size_t room = cap - hits.size();
    const auto count = static_cast<std::uint32_t>(index.entries.size());
    // Part 0, a short head of the index, is scanned first on this thread: a
    // common query fills the room there and never wakes the pool. The rest is
    // split evenly over the pool's threads. Each part collects up to the whole room in
    // entry order; joined in part order and cut at the room, that is exactly
    // what one scan from the start would collect.
    std::vector<std::uint32_t> bounds{0, std::min(count, kHeadEntries)};
    const std::size_t rest = count - bounds[1];
    const std::size_t restUnits = rest ? index.names.size() - index.entries[bounds[1]].nameOffset : 0;
    const std::size_t split = unitsPerThread ? unitsPerThread : kUnitsPerThread;
    std::size_t parts = std::clamp<std::size_t>(restUnits / split, 1, std::max(1u, threads));
    parts = std::min(parts, std::max<std::size_t>(rest, 1));
    for (std::size_t p = 1; p <= parts; ++p) bounds.push_back(static_cast<std::uint32_t>(bounds[1] + rest * p / parts));
    const std::size_t total = bounds.size() - 1;
    // A part never holds more hits than it has entries, so with this room
    // reserved no worker allocates.
    std::vector<std::vector<SearchHit>> found(total);
    for (std::size_t p = 0; p < total; ++p) found[p].reserve(std::min<std::size_t>(room, bounds[p + 1] - bounds[p]));
    std::unique_ptr<std::atomic<std::size_t>[]> counts(new std::atomic<std::size_t>[total]);
    for (std::size_t p = 0; p < total; ++p) counts[p] = 0;
    // A part may run on a pool thread: what it throws is kept for the caller,
    // and the part counts as full so that later parts stop early.
    std::vector<std::exception_ptr> failed(total);
    auto scanPart = [&](std::size_t p) {
        try {
            if (partStarted) partStarted(p);
            RangeScan scan{index, m, bounds[p], bounds[p + 1], room, found[p], bounds[p]};
            scan.counts = counts.get();
            scan.part = p;
            scan.run();
            counts[p] = found[p].size();
        } catch (...) {
            failed[p] = std::current_exception();
            counts[p] = room;
        }
    };
    scanPart(0);
    if (found[0].size() < room && total > 1)
        runParts(total - 1, threads, [&](std::size_t p) { scanPart(p + 1); });
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
    for (auto& f : found) {
        for (const SearchHit& h : f) {
            hits.push_back(h);
            if (hits.size() >= cap) return true;
        }
    }
    return false;
}

double sketchPassShare(const DriveIndex& index, const std::vector<std::u16string>& tokens) {
    const std::size_t blocks = (index.entries.size() + kSketchEntries - 1) / kSketchEntries;
    if (tokens.empty() || blocks == 0) return 0;
    const Matcher m = makeMatcher(tokens);
    if (!m.sketched || !sketchFits(index)) return 1;
    std::size_t pass = 0;
    for (std::uint32_t b = 0; b < blocks; ++b)
        pass += regionPasses(index, m, b * kSketchEntries / kRegionEntries) && blockPasses(index, m, b);
    return double(pass) / double(blocks);
}

void allowWideVectors(bool allowed) { wideVectorsAllowed() = allowed; }

}  // namespace tamsel
