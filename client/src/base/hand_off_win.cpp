/*
 * Maps the hand-off lock and condition onto the system's slim lock and condition variable, kept in
 * the pointer-sized fields and always used in exclusive mode.
 */
#include "base/hand_off.h"

#include <windows.h>

namespace tamsel {

// The fields are void*, so each system type must fit exactly in one; a zero-filled one is its
// initial state.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK slimLock(HandOffMutex& m) { return reinterpret_cast<PSRWLOCK>(&m.slim); }
PCONDITION_VARIABLE slimCondition(HandOffCondition& c) { return reinterpret_cast<PCONDITION_VARIABLE>(&c.slim); }
}  // namespace

void HandOffMutex::lock() { AcquireSRWLockExclusive(slimLock(*this)); }
void HandOffMutex::unlock() { ReleaseSRWLockExclusive(slimLock(*this)); }
bool HandOffMutex::try_lock() { return TryAcquireSRWLockExclusive(slimLock(*this)) != 0; }

void HandOffCondition::notify_one() {
    wakes_.fetch_add(1, std::memory_order_release);
    WakeConditionVariable(slimCondition(*this));
}
void HandOffCondition::notify_all() {
    wakes_.fetch_add(1, std::memory_order_release);
    WakeAllConditionVariable(slimCondition(*this));
}

void HandOffCondition::waitOnce(std::unique_lock<HandOffMutex>& lock, std::chrono::milliseconds limit) {
    DWORD ms = INFINITE;
    // INFINITE itself is 0xFFFFFFFF: a finite wait stays below it.
    if (limit < std::chrono::milliseconds(INFINITE - 1)) ms = static_cast<DWORD>(limit.count() < 0 ? 0 : limit.count());
    // A time-out or a wake-up: the caller's predicate tells them apart.
    SleepConditionVariableSRW(slimCondition(*this), slimLock(*lock.mutex()), ms, 0);
}

}  // namespace tamsel
