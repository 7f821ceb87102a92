#pragma once
// A powercfg stand-in for the plan rules: it records every command line,
// keeps the plans copied to a fixed GUID (a second copy to the same GUID is
// refused, as powercfg refuses it), answers /list and /getactivescheme, and
// makes the plan /setactive names the active one.
#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/power_plans.h"

namespace tamsel::test {

struct FakePowercfg {
    bool startable = true;
    // Commands that run but end with a non-zero code, changing nothing.
    std::vector<std::string> failing;
    bool ownPlanListed = false;
    std::string activeScheme = "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)";
    std::vector<std::string> commands;  // "args @timeout"

    PowercfgRunner runner() {
        return [this](const std::string& args, std::uint32_t timeoutMs, std::string* output) {
            commands.push_back(args + " @" + std::to_string(timeoutMs));
            if (!startable) return false;
            for (const auto& f : failing)
                if (args == f) return false;
            if (args.rfind("/setactive ", 0) == 0)
                activeScheme = "Power Scheme GUID: " + args.substr(11) + "  (set)";
            const std::string copyOwn = std::string("-duplicatescheme ") + kUltimatePlanGuid + " " + kOwnUltimatePlanGuid;
            if (args == copyOwn) ownPlanListed = true;
            if (output) {
                if (args == "/list")
                    *output = std::string("Existing Power Schemes\r\n") +
                              "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\r\n" +
                              (ownPlanListed ? std::string("Power Scheme GUID: ") + kOwnUltimatePlanGuid +
                                                   "  (Ultimate Performance)\r\n"
                                             : "");
                else if (args == "/getactivescheme")
                    *output = activeScheme;
            }
            return true;
        };
    }
};

}  // namespace tamsel::test
