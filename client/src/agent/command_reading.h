#pragma once
// A command line read as cmd.exe reads it, down to every command it would
// start: carets and double quotes, the operators between commands, groups,
// redirections, and what cmd /c and /k, start, call, if, for ... do, pipes
// and PowerShell's -Command hand on to be read again, to any depth.
//
// The reading is certain only where every construct in the line is one the
// reader models exactly: cmd's separators, quotes, carets, groups,
// redirections to a device, the switches of start, call, cmd and for it
// knows; PowerShell's plain command calls with literal arguments, pipes and
// statements. Anything else makes it uncertain, with why: a variable cmd
// fills in before it reads the line, a redirection into a file, a method or
// static call, a script block made from text, an alias defined, a Unicode
// blank or control character, a program that runs code or a command line
// the reader does not read, a construct it does not know.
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
    // The files a redirection writes into, lower-case, quotes dropped: what
    // was in them is gone.
    std::vector<std::string> writes;
    bool uncertain = false;
    std::string why;  // the first thing that could not be read; empty when certain
};

// The line as cmd.exe /c runs it.
CommandReading readCommandLine(std::string_view line);
// The line as PowerShell runs it (typed into a PowerShell console).
CommandReading readPowerShellLine(std::string_view line);

}  // namespace tamsel
