#pragma once
// The assistant's threads belong to the program. The runtime is made first
// thing at start-up, before anything of the assistant can start a thread, and
// installed as the owner every assistant, overlay and tool thread starts
// under; at quit it stops them lane by lane (base/owned_threads.h) within the
// time quitting may take.
#include <chrono>
#include <string>
#include <vector>

#include "base/owned_threads.h"

namespace tamsel {

class AssistantRuntime {
public:
    // Installs its owner for the process.
    AssistantRuntime();
    // Takes its owner back out. A runtime whose stop left threads running is
    // never destroyed: the process ends without tearing down.
    ~AssistantRuntime();
    AssistantRuntime(const AssistantRuntime&) = delete;
    AssistantRuntime& operator=(const AssistantRuntime&) = delete;

    // Asks the threads to stop, Input first and Overlays last, joining each
    // lane before the next, until `deadline`. Answers the names of those still
    // running then (empty: every one ended and was joined).
    std::vector<std::string> stop(std::chrono::steady_clock::time_point deadline);

    ThreadOwner& owner() { return owner_; }

private:
    ThreadOwner owner_;
};

// The log line for threads left running at quit, naming them.
std::string threadsLeftAtQuitText(const std::vector<std::string>& names);

}  // namespace tamsel
