/*
 * Backs the address-space seam with mmap. A PROT_NONE, MAP_NORESERVE mapping reserves the range;
 * mprotect to read and write commits it and then prefaults it; MADV_DONTNEED plus PROT_NONE
 * decommits; munmap releases.
 */
#include <sys/mman.h>

#include <cstdint>

#include "sysinfo/name_pool.h"

namespace tamsel {

namespace {

// Linux 5.14; older kernels refuse it and the pages are then taken one
// fault at a time, as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr std::uintptr_t kPage = 4096;

}  // namespace

void* reserveAddressSpace(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap signals failure with MAP_FAILED, which is mapped to the null the seam promises.
    return p == MAP_FAILED ? nullptr : p;
}

bool commitAddressSpace(void* at, std::size_t bytes) {
    if (mprotect(at, bytes, PROT_READ | PROT_WRITE) != 0) return false;
    prefaultAddressSpace(at, bytes);
    return true;
}

void decommitAddressSpace(void* at, std::size_t bytes) {
    madvise(at, bytes, MADV_DONTNEED);
    mprotect(at, bytes, PROT_NONE);
}

void releaseAddressSpace(void* base, std::size_t bytes) { munmap(base, bytes); }

void prefaultAddressSpace(void* at, std::size_t bytes) {
    // The start rounds up to a page and the end rounds down. For example, at 0x1010 with 0x3000
    // bytes covers 0x2000 to 0x4000, two pages.
    const auto from = (reinterpret_cast<std::uintptr_t>(at) + kPage - 1) & ~(kPage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(kPage - 1);
    // The result is ignored: a refusal leaves the pages to fault in one at a time.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace tamsel
