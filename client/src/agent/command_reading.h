#pragma once
// A command line read as cmd.exe reads it, down to every command it would
// start: carets and double quotes, the operators between commands, groups,
// redirections, and what cmd /c and /k, start, call, if, for ... do, pipes
// and PowerShell's -Command hand on to be read again, to any depth. What
// cannot be read for certain (a variable or a script file where the program
// belongs, an encoded PowerShell command, a nesting past the reader's bound)
// is said, with why, rather than guessed.
//
// Where the reading depends on the machine (whether a quoted name is an
// existing program, which of two quote rules cmd picks), every reading is
// taken: a command found in any of them counts.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

struct ReadCommand {
    // The names the program may go by, lower-case, path, quotes and ".exe"
    // dropped: "C:\Windows\System32\RD.exe" and "rd." are "rd"; cmd's own
    // reading of a built-in ("del/q", "rd\x") is among them. A PowerShell
    // method call that deletes (".Delete(") stands as ".delete()".
    std::vector<std::string> names;
    std::vector<std::string> args;  // the words after the name, lower-case, quotes dropped
    bool powershell = false;        // a PowerShell statement
};

struct CommandReading {
    std::vector<ReadCommand> commands;  // every command found, at every depth
    // The line and each text handed on, lower-case, as each reader saw it
    // once its escapes were taken off (with and without its quotes): what a
    // plain search for a name has to look in.
    std::vector<std::string> texts;
    bool uncertain = false;
    std::string why;  // the first thing that could not be read; empty when certain
};

CommandReading readCommandLine(std::string_view line);

}  // namespace tamsel
