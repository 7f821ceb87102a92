#pragma once
// One page command as a row of the command table: its exact name, how its
// string arguments are read, the operation it runs and the form of its reply.
// Each subsystem lists the rows of its own commands; the application joins
// them into the one table the bridge dispatches.
//
// A row whose operation is empty answers "", exactly as an unknown name does:
// that is how a command the build does not carry (a Windows-only one on the
// host build) answers.
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel {

// How one argument is read from the page's text.
enum class ArgKind {
    Text,      // as it came
    Int,       // leading blanks, a sign, decimal digits; 0 when none; 32-bit signed
    Unsigned,  // the same reading into a 32-bit unsigned ("-1" wraps to 4294967295)
    Int64,     // the same reading, 64-bit signed
};

// How the operation's outcome becomes the reply text.
enum class ReplyForm {
    Text,    // the outcome's text as it is
    Number,  // the outcome's number in decimal
    Flag,    // "1" when the number is non-zero, else "0"
    Code,    // "1" when the number (a status code) is 0, else "0"
    One,     // always "1"
    Empty,   // always ""
};

using CommandArg = std::variant<std::string, std::int32_t, std::uint32_t, std::int64_t>;
using CommandArgs = std::vector<CommandArg>;

// What an operation hands back: text for text replies, a number for the rest,
// and an event for the page when the command has one to tell.
struct CommandOutcome {
    std::string text;
    std::int64_t number = 0;
    // {"__tqev": ...} as compact JSON, pushed to the page before the reply by
    // whoever runs the table (the bridge); empty for none.
    std::string pageEvent;

    CommandOutcome() = default;
    CommandOutcome(std::string t) : text(std::move(t)) {}
    CommandOutcome(std::string_view t) : text(t) {}
    CommandOutcome(const char* t) : text(t ? t : "") {}
    template <std::integral T>
    CommandOutcome(T n) : number(static_cast<std::int64_t>(n)) {}
};

using CommandOperation = std::function<CommandOutcome(const CommandArgs&)>;

struct CommandRow {
    std::string name;
    std::vector<ArgKind> args;  // a0, a1, ... in order; missing ones read as ""
    ReplyForm form = ReplyForm::Empty;
    CommandOperation op;        // empty: answers ""
    // The command changes stored state that the page shows: the page is told
    // to redraw after it ran.
    bool refreshesPage = false;
    // The command only reads values kept for reading at any time: the bridge
    // answers it as it arrives instead of queueing it behind a long command.
    bool answersAtOnce = false;
};

// Argument readers.
std::int32_t readIntArg(std::string_view text);
std::uint32_t readUnsignedArg(std::string_view text);
std::int64_t readInt64Arg(std::string_view text);
CommandArgs readArgs(const std::vector<ArgKind>& kinds, const std::vector<std::string>& args);
std::string formReply(ReplyForm form, const CommandOutcome& outcome);

// Converted-argument access for operations.
const std::string& textArg(const CommandArgs& a, std::size_t i);
std::int64_t numberArg(const CommandArgs& a, std::size_t i);  // any numeric kind

// What the window shell lends to the commands; set by the shell at start-up.
// Without it, "trayNotify" answers "" and "uiGo" only tells the page.
struct ShellCommandHooks {
    std::function<void()> showMainWindow;
    std::function<void(const std::string& title, const std::string& text)> trayNotify;
    std::function<void()> postQuitCommand;
};
void setShellCommandHooks(ShellCommandHooks hooks);
ShellCommandHooks shellCommandHooks();

}  // namespace tamsel
