#pragma once
// Calls the assistant must never make, whatever the user or the service says:
// attack tools and destructive shell commands, dangerous URL schemes and
// network paths handed to something that opens them, and credential or system
// files handed to something that sends, zips or uploads.
#include <string>
#include <string_view>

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

// What a shell command deletes or writes over (an emptied file is as lost as
// a deleted one), read as cmd.exe and PowerShell read it
// (agent/command_reading.h): any case, any order and spelling of the
// switches (del /q /s, erase, rmdir /s /q, Remove-Item -Recurse, rm -r), any
// command among several, or nested in cmd /c, start, call, for, a pipe or
// PowerShell's -Command.
struct ShellDelete {
    bool deletes = false;      // removes files, folders or registry keys
    bool destructive = false;  // recursively, a whole drive, shadow copies, boot settings
    std::string label;         // what it is, for the refusal; empty when nothing is deleted
    // Part of the command cannot be read for certain (a variable or script
    // where the program's name belongs, an encoded command, too deep a
    // nesting): it may delete anything.
    bool uncertain = false;
    std::string why;  // what could not be read; empty when certain
};
ShellDelete findShellDelete(std::string_view command);
// The same for text typed into a console, which may be running cmd or
// PowerShell: read both ways, and what either reading finds counts.
ShellDelete findTypedDelete(std::string_view text);

}  // namespace tamsel
