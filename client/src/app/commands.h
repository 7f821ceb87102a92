#pragma once
// The page command table: every command the page (or the assistant, through
// callBridgeSync) can run, as one row each: its exact name, how its string
// arguments are read, the operation it runs and the form of its reply.
//
// A row whose operation is empty is a command whose handler is not built into
// this program yet; it answers "" exactly as an unknown name does.
//
// Rows live in commands.cpp, which both builds compile. A handler that exists
// only in a *_win.cpp file needs a host definition too (a *_posix.cpp one
// that answers as absent), or reaches its row through PlatformCommands.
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

// What an operation hands back: text for text replies, a number for the rest.
struct CommandOutcome {
    std::string text;
    std::int64_t number = 0;
    bool notBuilt = false;  // the operation found its service missing: answer ""

    CommandOutcome() = default;
    CommandOutcome(std::string t) : text(std::move(t)) {}
    CommandOutcome(std::string_view t) : text(t) {}
    CommandOutcome(const char* t) : text(t ? t : "") {}
    template <std::integral T>
    CommandOutcome(T n) : number(static_cast<std::int64_t>(n)) {}

    static CommandOutcome absent() {
        CommandOutcome o;
        o.notBuilt = true;
        return o;
    }
};

using CommandOperation = std::function<CommandOutcome(const CommandArgs&)>;

struct CommandRow {
    std::string name;
    std::vector<ArgKind> args;  // a0, a1, ... in order; missing ones read as ""
    ReplyForm form = ReplyForm::Empty;
    CommandOperation op;        // empty: not built yet, answers ""
};

// The table, in its fixed order, built on first use.
const std::vector<CommandRow>& commandTable();

// Runs name from table: exact, case-sensitive match; unknown, empty and
// not-built names answer "". Exceptions of the operation pass through.
std::string dispatchCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args);

// dispatchCommand over commandTable(): what the bridge worker runs.
std::string dispatchBridgeCall(const std::string& name, const std::vector<std::string>& args);

// Argument readers.
std::string bridgeArg(const std::vector<std::string>& args, std::size_t i);
std::int32_t readIntArg(std::string_view text);
std::uint32_t readUnsignedArg(std::string_view text);
std::int64_t readInt64Arg(std::string_view text);
CommandArgs readArgs(const std::vector<ArgKind>& kinds, const std::vector<std::string>& args);
std::string formReply(ReplyForm form, const CommandOutcome& outcome);

// Converted-argument access for operations.
const std::string& textArg(const CommandArgs& a, std::size_t i);
std::int64_t numberArg(const CommandArgs& a, std::size_t i);  // any numeric kind

// "1" when code is 0, else "0".
std::string boolReply(int code);

// What the window shell lends to the commands; set by the shell at start-up.
// An empty function makes its command answer "" (not built).
struct ShellCommandHooks {
    std::function<void()> showMainWindow;
    std::function<void(const std::string& title, const std::string& text)> trayNotify;
    std::function<void()> postQuitCommand;
};
void setShellCommandHooks(ShellCommandHooks hooks);

// Windows-only inline commands and services, supplied by the platform file
// (commands_win.cpp); empty on the host build, where their commands answer "".
struct PlatformCommands {
    std::function<void(const std::string& url)> openUrl;      // shell "open", normal window
    std::function<void(const std::string& path)> revealPath;  // explorer /select,"path"
    std::function<std::string()> selfPath;
    std::function<void()> openWindowsUpdate;
    std::function<std::string()> getDiskFree;
    std::function<std::string()> listDrives;
    std::function<std::string(const std::string& path)> appIcon;
};
PlatformCommands platformCommands();

// The checks of "openURL" and "revealPath", before anything is opened.
bool isOpenableUrl(std::string_view url);
bool isRevealablePath(std::string_view path);

// The page's current screen ("home" until the page says otherwise).
void uiScreen(std::string_view name);
std::string uiState();

}  // namespace tamsel
