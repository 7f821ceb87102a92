#pragma once
// A property a target holds the code to: a broken one ends the run as a crash
// with the input saved.
namespace fuzz {

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace fuzz
