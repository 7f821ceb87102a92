#include "base/hand_off.h"

namespace tamsel {

void HandOffMutex::lock() { m.lock(); }
void HandOffMutex::unlock() { m.unlock(); }
bool HandOffMutex::try_lock() { return m.try_lock(); }

void HandOffCondition::notify_one() {
    wakes_.fetch_add(1, std::memory_order_release);
    cv.notify_one();
}
void HandOffCondition::notify_all() {
    wakes_.fetch_add(1, std::memory_order_release);
    cv.notify_all();
}

void HandOffCondition::waitOnce(std::unique_lock<HandOffMutex>& lock, std::chrono::milliseconds limit) {
    // The caller's lock holds the inner mutex; lend it to the wait and take
    // it back unreleased.
    std::unique_lock<std::mutex> inner(lock.mutex()->m, std::adopt_lock);
    if (limit == std::chrono::milliseconds::max()) cv.wait(inner);
    else cv.wait_for(inner, limit);
    inner.release();
}

}  // namespace tamsel
