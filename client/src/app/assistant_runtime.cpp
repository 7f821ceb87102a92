#include "app/assistant_runtime.h"

namespace tamsel {

AssistantRuntime::AssistantRuntime() { installThreadOwner(&owner_); }

AssistantRuntime::~AssistantRuntime() {
    // Only while it is still this runtime's: a test may have installed another.
    if (&threadOwner() == &owner_) installThreadOwner(nullptr);
}

std::vector<std::string> AssistantRuntime::stop(std::chrono::steady_clock::time_point deadline) {
    return owner_.stop(deadline);
}

std::string threadsLeftAtQuitText(const std::vector<std::string>& names) {
    std::string text = "threads still running at quit; the process ends without tearing down: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

}  // namespace tamsel
