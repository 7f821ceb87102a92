#pragma once
// A value reachable only under its lock: shared state whose rule ("take the
// mutex first") the compiler holds instead of a comment.
//
//   Guarded<std::vector<int>> numbers;
//   numbers.with([](std::vector<int>& v) { v.push_back(1); });
//   auto locked = numbers.lock();  // held until `locked` goes
//   locked->push_back(2);
#include <mutex>
#include <utility>

namespace tamsel {

template <class T>
class Guarded {
public:
    // The value and its lock, held for as long as this lives.
    template <class V>
    class Locked {
    public:
        Locked(std::mutex& mutex, V& value) : lock_(mutex), value_(&value) {}
        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        V* value_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked<T> lock() { return Locked<T>(mutex_, value_); }
    Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

    // fn(value) under the lock; what fn returns.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard hold(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard hold(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace tamsel
