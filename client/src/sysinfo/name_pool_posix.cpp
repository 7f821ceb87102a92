#include <sys/mman.h>

#include "sysinfo/name_pool.h"

namespace tamsel {

void* reserveAddressSpace(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commitAddressSpace(void* at, std::size_t bytes) { return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

void decommitAddressSpace(void* at, std::size_t bytes) {
    madvise(at, bytes, MADV_DONTNEED);
    mprotect(at, bytes, PROT_NONE);
}

void releaseAddressSpace(void* base, std::size_t bytes) { munmap(base, bytes); }

}  // namespace tamsel
