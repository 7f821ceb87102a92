#pragma once
// What an exit code of a Windows tool this program runs means, in words a
// user can act on: msiexec, sc, powercfg, ipconfig, DISM, sfc and chkdsk.
// A screen never shows a bare number: a code no row knows is said as what
// failed, with the code in brackets, and the one next step that helps.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

struct ExitMeaning {
    bool known = false;  // a row of the tool's table matched
    bool ok = false;     // the tool did what it was asked (maybe with a restart to come)
    std::string words;   // what happened, one sentence
    std::string advice;  // the one next step; "" when there is nothing to do
};

// The lower-cased file name, without ".exe", of the last program a command
// line runs (cmd.exe's "&" chains report the last one's code): "ipconfig"
// for "\"C:\\Windows\\system32\\ipconfig.exe\" /release & ... /flushdns".
std::string exitToolOf(std::wstring_view commandLine);

// The meaning of code for tool (as exitToolOf names it, any case). Codes are
// taken as the 32-bit value Windows hands out, so -2146498529 and 0x800F081F
// are the same code.
ExitMeaning exitMeaning(std::string_view tool, std::int64_t code);

// An uninstaller's status reply ({"state":"done","code":N}) with "ok",
// "words" and "advice" added for tool's code; any other text as it came.
std::string withExitWords(std::string_view statusJson, std::string_view tool);

}  // namespace tamsel
