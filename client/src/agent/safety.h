#pragma once
// Calls the assistant must never make, whatever the user or the service says:
// attack tools and destructive shell commands, dangerous URL schemes and
// network paths handed to something that opens them, and credential or system
// files handed to something that sends, zips or uploads.
#include <string>

#include "agent/plan.h"

namespace tamsel {

struct SafetyVerdict {
    bool blocked = false;
    std::string category;  // empty when not blocked
    std::string reason;    // the refused step's detail; empty when not blocked
};

// A pure function of the step's tool name and arguments; any argument shape
// is accepted.
SafetyVerdict checkSafety(const Action& step);

}  // namespace tamsel
