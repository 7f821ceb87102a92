/*
 * Implements NamePool's growth and release over the platform address-space seam, and keeps
 * process-wide committed and peak byte counts. ensure is the only path that grows a pool: it
 * relocates to a larger reservation when the need exceeds the current one, then commits either
 * exactly the need or a step ahead, falling back to exactly the need when the larger commit is
 * refused. Each commit adds to gCommitted through noteCommitted, and clear, relocate and
 * shrink_to_fit subtract what they give back.
 */
#include "sysinfo/name_pool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tamsel {
namespace {

// Every 32-bit name offset on a 64-bit process; an eighth of that where
// address space is scarce, moving to a larger range if ever outgrown.
constexpr std::size_t kReserveBytes = sizeof(void*) >= 8 ? (std::size_t{1} << 33) : (std::size_t{1} << 29);
// Memory is committed this much at a time (one system call each).
constexpr std::size_t kCommitStepBytes = std::size_t{1} << 20;

// Sum of committed_ over all pools; gPeak is its highest value since the last reset. Atomic
// because pools live on several threads.
std::atomic<std::size_t> gCommitted{0};
std::atomic<std::size_t> gPeak{0};

// For example, 1 byte rounds to 65536, 65536 stays 65536, and 65537 becomes 131072.
std::size_t roundUp(std::size_t bytes) { return (bytes + kAddressStepBytes - 1) / kAddressStepBytes * kAddressStepBytes; }

void noteCommitted(std::size_t added) {
    const std::size_t now = gCommitted.fetch_add(added) + added;
    std::size_t peak = gPeak.load();
    // On failure compare_exchange reloads peak, so the loop ends once the stored peak is at least
    // now, even when other threads race.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
}

}  // namespace

NamePool::~NamePool() { clear(); }

// Reserves exactly the source's units rather than a step ahead, so a copy commits roundUp(size*2)
// bytes, not the source's commitment.
NamePool::NamePool(const NamePool& other) {
    if (other.size_) {
        reserve(other.size_);
        appendUnits(other.base_, other.size_);
    }
}

NamePool& NamePool::operator=(const NamePool& other) {
    if (this != &other) {
        // If the copy throws bad_alloc, *this is left unchanged.
        NamePool copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NamePool::NamePool(NamePool&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

NamePool& NamePool::operator=(NamePool&& other) noexcept {
    if (this != &other) {
        // This pool's range and count are given back before the other's are taken, which keeps
        // gCommitted right.
        clear();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        committed_ = std::exchange(other.committed_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

void NamePool::clear() {
    if (base_) releaseAddressSpace(base_, reserved_);
    gCommitted.fetch_sub(committed_);
    base_ = nullptr;
    size_ = committed_ = reserved_ = 0;
}

// A larger range, the names copied over: only where the reservation above
// was refused or outgrown.
void NamePool::relocate(std::size_t bytes) {
    // For example, with an 8 GiB reservation outgrown, want becomes 16 GiB.
    std::size_t want = roundUp(std::max({bytes, kReserveBytes, reserved_ * 2}));
    void* fresh = nullptr;
    for (;;) {
        fresh = reserveAddressSpace(want);
        // A refused reservation is halved, but never below roundUp(bytes); reaching that floor
        // ends the loop.
        if (fresh || want <= roundUp(bytes)) break;
        want = std::max(roundUp(bytes), roundUp(want / 2));
    }
    if (!fresh) throw std::bad_alloc();
    // Only the units in use are committed in the new range.
    const std::size_t keep = roundUp(size_ * sizeof(char16_t));
    if (keep && !commitAddressSpace(fresh, keep)) {
        releaseAddressSpace(fresh, want);
        throw std::bad_alloc();
    }
    if (size_) std::memcpy(fresh, base_, size_ * sizeof(char16_t));
    if (base_) releaseAddressSpace(base_, reserved_);
    gCommitted.fetch_sub(committed_);
    noteCommitted(keep);
    base_ = static_cast<char16_t*>(fresh);
    committed_ = keep;
    reserved_ = want;
}

void NamePool::ensure(std::size_t units, bool ahead) {
    const std::size_t need = units * sizeof(char16_t);
    if (need <= committed_) return;
    if (need > reserved_) relocate(need);
    // Appends commit a step ahead; an explicit reserve commits what it names.
    std::size_t target = roundUp(ahead ? std::max(need, committed_ + kCommitStepBytes) : need);
    target = std::min(target, reserved_);
    if (!commitAddressSpace(reinterpret_cast<char*>(base_) + committed_, target - committed_)) {
        // Retry with just the need.
        target = roundUp(need);
        if (!commitAddressSpace(reinterpret_cast<char*>(base_) + committed_, target - committed_))
            throw std::bad_alloc();
    }
    noteCommitted(target - committed_);
    committed_ = target;
}

void NamePool::reserve(std::size_t units) { ensure(units, false); }

void NamePool::shrink_to_fit() {
    // An empty pool gives back its whole reservation, not only its commitment.
    if (size_ == 0) {
        clear();
        return;
    }
    const std::size_t keep = roundUp(size_ * sizeof(char16_t));
    if (keep >= committed_) return;
    decommitAddressSpace(reinterpret_cast<char*>(base_) + keep, committed_ - keep);
    gCommitted.fetch_sub(committed_ - keep);
    committed_ = keep;
}

std::size_t namePoolBytes() { return gCommitted.load(); }
std::size_t namePoolPeakBytes() { return gPeak.load(); }
// The next peak is measured from the current commitment.
void resetNamePoolPeak() { gPeak = gCommitted.load(); }

}  // namespace tamsel
