#pragma once
// The multithreaded COM apartment of a voice task's thread (the worker and
// the reminder's speech); nothing on the host build.
namespace tamsel {
// True when this call entered the apartment and leaveTaskApartment must undo it.
bool enterTaskApartment();
void leaveTaskApartment(bool entered);

// Leaves on every path out of a scope.
struct TaskApartment {
    bool entered = enterTaskApartment();
    TaskApartment() = default;
    TaskApartment(const TaskApartment&) = delete;
    TaskApartment& operator=(const TaskApartment&) = delete;
    ~TaskApartment() { leaveTaskApartment(entered); }
};
}  // namespace tamsel
