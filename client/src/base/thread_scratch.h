#pragma once
// A per-thread object that keeps its room from one call to the next (a reply
// text, a row buffer), destroyed when its thread ends.
//
// Not a plain thread_local on Windows: this toolchain keeps thread_local
// objects in storage of its own that it can free at a thread's end before it
// runs their destructors, which then free whatever the freed block holds by
// then, and now and again that crashes the program as the thread ends. There
// the object lives on the heap and a fiber-local slot's callback, which the
// system runs at the thread's end, destroys it.
//
//   struct ReplyTextTag;
//   std::string& text = threadScratch<std::string, ReplyTextTag>();
//
// Tag tells apart two places that keep the same type.

namespace tamsel {
namespace detail {

// Windows: a fiber-local slot whose callback calls destroy(object) at the end
// of each thread that set one; nullptr when the system has no slot left.
struct ScratchSlot;
ScratchSlot* newScratchSlot(void (*destroy)(void*));
// The calling thread's object in that slot, or nullptr.
void* scratchObject(ScratchSlot* slot);
// Keeps object for the calling thread; false when the system refused it.
bool keepScratchObject(ScratchSlot* slot, void* object);

}  // namespace detail

template <class T, class Tag>
T& threadScratch() {
#ifdef _WIN32
    static detail::ScratchSlot* const slot = detail::newScratchSlot([](void* p) { delete static_cast<T*>(p); });
    if (void* kept = detail::scratchObject(slot)) return *static_cast<T*>(kept);
    T* made = new T();
    if (!detail::keepScratchObject(slot, made)) {
        // No slot left (the system has thousands): a plain thread_local,
        // rather than a new object at every call.
        delete made;
        thread_local T fallback;
        return fallback;
    }
    return *made;
#else
    thread_local T value;
    return value;
#endif
}

}  // namespace tamsel
