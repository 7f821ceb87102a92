#pragma once
// A replaceable platform piece: the microphone, the speaker, the service's
// transport, the screen, the keyboard, the clock. The program runs on the
// platform's piece; a test installs its own and resets it when done.
//
//   Seam<MicPort>& micSeam();            // one accessor per seam, "<thing>Seam"
//   micSeam().install(fakeMic);           // a test's own piece
//   MicPort mic = micSeam().get();        // a snapshot: never read under the lock
//   ScopedSeam<MicPort> fake(micSeam(), fakeMic);   // reset when it goes
//
// What get() answers: the installed value with every empty part filled from
// the platform's. A std::function (or anything that tests as bool) is empty
// when it tests false; a struct of several parts says which of its parts are
// empty through a free function fillMissing(T& installed, const T& platform),
// found beside the struct.
#include <type_traits>
#include <utility>

#include "base/guarded.h"

namespace tamsel {

// One part of a fillMissing: the platform's, where the installed one is empty.
template <class Part>
void fillPart(Part& installed, const Part& platform) {
    if (!installed) installed = platform;
}

template <class T>
concept FillsMissing = requires(T& installed, const T& platform) { fillMissing(installed, platform); };

template <class T>
class Seam {
public:
    Seam() = default;
    explicit Seam(T platform) : platform_(std::move(platform)) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // An empty value (T{}) puts the platform's back.
    void install(T value) {
        installed_.with([&](T& slot) { slot = std::move(value); });
    }
    void reset() { install(T{}); }

    T get() const {
        T out = installed_.with([](const T& slot) { return slot; });
        if constexpr (FillsMissing<T>) {
            fillMissing(out, platform_);
        } else if constexpr (std::is_constructible_v<bool, const T&>) {
            if (!static_cast<bool>(out)) out = platform_;
        }
        return out;
    }

    // What was installed, without the platform's parts (a test that adds to
    // an installed piece).
    T installed() const {
        return installed_.with([](const T& slot) { return slot; });
    }

private:
    Guarded<T> installed_;
    const T platform_{};
};

// Installs a piece for as long as it lives, then puts back what was there.
template <class T>
class ScopedSeam {
public:
    ScopedSeam(Seam<T>& seam, T value) : seam_(seam), before_(seam.installed()) { seam_.install(std::move(value)); }
    ~ScopedSeam() { seam_.install(std::move(before_)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    Seam<T>& seam_;
    T before_;
};

}  // namespace tamsel
