#pragma once
// The pool an index's names live in, back to back.
//
// One range of address space is reserved up front and memory is committed to
// it as names arrive, so the pool never moves or copies while a drive of
// millions of names is read, and it holds no more memory than its names
// (rounded up to a commit step) whatever order they come in. A pool reserved
// from a guess of the names' length costs either a move and a copy when the
// guess is short or idle memory when it is long, and the first batch of a
// drive is a poor guess: it is often the longest names of the drive.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tamsel {

// The platform seam: address space that holds no memory until committed.
// Sizes and addresses are multiples of kAddressStepBytes.
void* reserveAddressSpace(std::size_t bytes);  // null when refused
bool commitAddressSpace(void* at, std::size_t bytes);
void decommitAddressSpace(void* at, std::size_t bytes);
void releaseAddressSpace(void* base, std::size_t bytes);
// Makes the pages of a committed, writable range present before their first
// write, in one call where the platform has one (a no-op elsewhere). A page's
// first touch otherwise costs a fault of its own, and a build writes hundreds
// of megabytes of fresh pages; under a virtual machine each fault is several
// microseconds. `at` and `bytes` need no alignment: only whole pages inside
// the range are touched.
void prefaultAddressSpace(void* at, std::size_t bytes);
// A multiple of every page size and of the reservation granularity met.
constexpr std::size_t kAddressStepBytes = 65536;

class NamePool {
public:
    NamePool() = default;
    ~NamePool();
    NamePool(const NamePool& other);
    NamePool& operator=(const NamePool& other);
    NamePool(NamePool&& other) noexcept;
    NamePool& operator=(NamePool&& other) noexcept;

    const char16_t* data() const { return base_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Units committed (the memory the pool holds).
    std::size_t capacity() const { return committed_ / sizeof(char16_t); }
    operator std::u16string_view() const { return {base_, size_}; }
    char16_t operator[](std::size_t i) const { return base_[i]; }

    // Appends `units` units copied from `from`, which need not be aligned for
    // char16_t. Throws std::bad_alloc when memory runs out.
    void appendUnits(const void* from, std::size_t units) {
        if (units == 0) return;
        if ((size_ + units) * sizeof(char16_t) > committed_) ensure(size_ + units, true);
        std::memcpy(base_ + size_, from, units * sizeof(char16_t));
        size_ += units;
    }
    // The same for a caller that vouches for `readable` bytes at `from`
    // (more than the name's). A name that fits kCopyBytes is copied as a whole
    // block of that size, past its end into the pool's spare room: a copy
    // sized by each name takes a mispredicted branch on most names when their
    // lengths vary, as they do on a drive.
    static constexpr std::size_t kCopyBytes = 128;
    void appendUnitsFrom(const void* from, std::size_t units, std::size_t readable) {
        const std::size_t bytes = units * sizeof(char16_t);
        if (bytes <= kCopyBytes && readable >= kCopyBytes && size_ * sizeof(char16_t) + kCopyBytes <= committed_) {
            std::memcpy(base_ + size_, from, kCopyBytes);
            size_ += units;
            return;
        }
        appendUnits(from, units);
    }
    void append(std::u16string_view s) { appendUnits(s.data(), s.size()); }
    // Commits room for `units` units in all.
    void reserve(std::size_t units);
    // Gives back every unit and the address space.
    void clear();
    // Gives back the committed memory past the names (nothing moves).
    void shrink_to_fit();

private:
    void ensure(std::size_t units, bool ahead);
    void relocate(std::size_t bytes);

    char16_t* base_ = nullptr;
    std::size_t size_ = 0;       // units
    std::size_t committed_ = 0;  // bytes
    std::size_t reserved_ = 0;   // bytes
};

// Bytes committed by every pool of the process, now and at most since the
// last reset (the benchmark's memory figures).
std::size_t namePoolBytes();
std::size_t namePoolPeakBytes();
void resetNamePoolPeak();

}  // namespace tamsel
