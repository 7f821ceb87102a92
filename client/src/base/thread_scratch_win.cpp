#include "base/thread_scratch.h"

#include <windows.h>

#include <new>

namespace tamsel::detail {

struct ScratchSlot {
    DWORD index = FLS_OUT_OF_INDEXES;
    void (*destroy)(void*) = nullptr;
};

namespace {

// What a slot holds for a thread: the callback gets only this value.
struct Kept {
    void (*destroy)(void*);
    void* object;
};

void WINAPI endOfThread(void* value) {
    auto* kept = static_cast<Kept*>(value);
    if (!kept) return;
    kept->destroy(kept->object);
    delete kept;
}

}  // namespace

ScratchSlot* newScratchSlot(void (*destroy)(void*)) {
    DWORD index = FlsAlloc(endOfThread);
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    return new ScratchSlot{index, destroy};  // one per place, for the program's life
}

void* scratchObject(ScratchSlot* slot) {
    if (!slot) return nullptr;
    auto* kept = static_cast<Kept*>(FlsGetValue(slot->index));
    return kept ? kept->object : nullptr;
}

bool keepScratchObject(ScratchSlot* slot, void* object) {
    if (!slot) return false;
    auto* kept = new (std::nothrow) Kept{slot->destroy, object};
    if (!kept) return false;
    if (!FlsSetValue(slot->index, kept)) {
        delete kept;
        return false;
    }
    return true;
}

}  // namespace tamsel::detail
