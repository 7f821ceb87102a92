#include <windows.h>

#include "sysinfo/name_pool.h"

namespace tamsel {

void* reserveAddressSpace(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool commitAddressSpace(void* at, std::size_t bytes) {
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void decommitAddressSpace(void* at, std::size_t bytes) { VirtualFree(at, bytes, MEM_DECOMMIT); }

void releaseAddressSpace(void* base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }

// Left to each page's first touch here: no call for this has been measured
// on Windows.
void prefaultAddressSpace(void*, std::size_t) {}

}  // namespace tamsel
