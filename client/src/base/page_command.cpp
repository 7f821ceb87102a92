/*
 * Turns a page command's string arguments into typed values and turns an operation's outcome into
 * reply text. It also keeps the window shell's hooks in one process-wide slot guarded by a mutex.
 * readArgs walks a row's kinds and reads each argument through readers that fit parseLeadingInt's
 * 64-bit value to the target width. Operations then read the values back with textArg and
 * numberArg. The hooks are copied into and out of the slot under its lock, so callers run them
 * outside it.
 */
#include "base/page_command.h"

#include <limits>
#include <mutex>
#include <type_traits>

#include "base/text.h"

namespace tamsel {

// Values outside the 32-bit signed range clamp to the nearer end instead of wrapping, so
// "3000000000" reads as 2147483647.
std::int32_t readIntArg(std::string_view text) {
    std::int64_t v = parseLeadingInt(text);
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::uint32_t readUnsignedArg(std::string_view text) {
    std::int64_t v = parseLeadingInt(text);
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Anything beyond plus or minus 4294967295 answers 4294967295. Inside that range a negative
    // reading wraps, so "-4294967295" gives 1.
    if (v > kMax || v < -kMax) return std::numeric_limits<std::uint32_t>::max();
    // A negative reading wraps, as the C library's unsigned conversion does.
    return static_cast<std::uint32_t>(v);
}

std::int64_t readInt64Arg(std::string_view text) { return parseLeadingInt(text); }

CommandArgs readArgs(const std::vector<ArgKind>& kinds, const std::vector<std::string>& args) {
    CommandArgs out;
    out.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // An argument the page did not send reads as an empty view, so Text gives "" and the
        // numeric kinds read it as no digits. Arguments beyond the row's kinds are ignored.
        std::string_view raw = i < args.size() ? std::string_view(args[i]) : std::string_view();
        switch (kinds[i]) {
            case ArgKind::Text: out.emplace_back(std::string(raw)); break;
            case ArgKind::Int: out.emplace_back(readIntArg(raw)); break;
            case ArgKind::Unsigned: out.emplace_back(readUnsignedArg(raw)); break;
            case ArgKind::Int64: out.emplace_back(readInt64Arg(raw)); break;
        }
    }
    return out;
}

std::string formReply(ReplyForm form, const CommandOutcome& outcome) {
    switch (form) {
        case ReplyForm::Text: return outcome.text;
        case ReplyForm::Number: return std::to_string(outcome.number);
        // Flag and Code are opposites: a number of 0 becomes "0" as a Flag but "1" as a Code.
        case ReplyForm::Flag: return outcome.number != 0 ? "1" : "0";
        case ReplyForm::Code: return outcome.number == 0 ? "1" : "0";
        case ReplyForm::One: return "1";
        case ReplyForm::Empty: return "";
    }
    return "";
}

const std::string& textArg(const CommandArgs& a, std::size_t i) {
    // A static empty string keeps the returned reference valid when the index is past the end or
    // the slot holds a number.
    static const std::string empty;
    if (i >= a.size()) return empty;
    const auto* s = std::get_if<std::string>(&a[i]);
    return s ? *s : empty;
}

std::int64_t numberArg(const CommandArgs& a, std::size_t i) {
    if (i >= a.size()) return 0;
    // A Text argument is parsed again without any clamp, and every numeric kind widens to 64 bits,
    // so an Unsigned 4294967295 stays positive.
    return std::visit(
        [](const auto& v) -> std::int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                return parseLeadingInt(v);
            } else {
                return static_cast<std::int64_t>(v);
            }
        },
        a[i]);
}

namespace {

struct ShellHooksSlot {
    std::mutex mutex;
    ShellCommandHooks hooks;
};

ShellHooksSlot& shellHooksSlot() {
    static ShellHooksSlot slot;
    return slot;
}

}  // namespace

void setShellCommandHooks(ShellCommandHooks hooks) {
    std::lock_guard lock(shellHooksSlot().mutex);
    shellHooksSlot().hooks = std::move(hooks);
}

ShellCommandHooks shellCommandHooks() {
    std::lock_guard lock(shellHooksSlot().mutex);
    // Answers a copy, so the caller runs the hooks after the lock is released.
    return shellHooksSlot().hooks;
}

}  // namespace tamsel
