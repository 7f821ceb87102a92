#pragma once
// Calls running inside a test's fake, and the door into it. A thread may hold
// a copy of a fake well past its owner (a seam is read as a snapshot, and
// some of the program's threads live across tests, as the voice task's
// screenshot thread does), so every fake of an owner carries a Door, a share
// of this count that outlives the owner. The owner closes it and waits for
// the calls inside; a call that comes later finds it shut and touches
// nothing of the owner's.
//
//   [this, door = calls_.door()](...) {
//       InFlight::Hold h = door.enter();
//       if (!h) return false;  // the owner is gone
//       ...
//   }
//   ~Owner() { seam.reset(); calls_.closeAndWait(); }
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tamsel::test {

class InFlight {
    struct Count {
        std::mutex lock;
        std::condition_variable idle;
        int inside = 0;
        bool closed = false;
    };

public:
    // Held for one call: it entered when it tests true.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<Count> count) : count_(std::move(count)) {
            bool entered = false;
            {
                std::lock_guard<std::mutex> l(count_->lock);
                if (!count_->closed) {
                    ++count_->inside;
                    entered = true;
                }
            }
            if (!entered) count_.reset();
        }
        ~Hold() {
            if (!count_) return;
            {
                std::lock_guard<std::mutex> l(count_->lock);
                --count_->inside;
            }
            count_->idle.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const { return count_ != nullptr; }

    private:
        std::shared_ptr<Count> count_;
    };
    // What a fake captures instead of its owner's member.
    class Door {
    public:
        explicit Door(std::shared_ptr<Count> count) : count_(std::move(count)) {}
        Hold enter() const { return Hold(count_); }

    private:
        std::shared_ptr<Count> count_;
    };

    Door door() const { return Door(count_); }
    // No call enters from now on; returns once the last one inside is out.
    void closeAndWait() {
        std::unique_lock<std::mutex> l(count_->lock);
        count_->closed = true;
        count_->idle.wait(l, [&] { return count_->inside == 0; });
    }

private:
    std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace tamsel::test
