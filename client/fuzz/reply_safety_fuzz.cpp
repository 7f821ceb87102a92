// libFuzzer target: service reply bodies through both reply parsers, and every
// step they yield (and the raw body as arguments) through the safety checker
// as each of its three kinds of step, and the body itself as a command line;
// the blocked address shapes, built from the body's bytes, refused whatever is
// hidden inside or beside them; and a command line the reader calls certain
// read again the same once its carets and blanks are reshuffled in ways cmd
// treats as equal. Built and run by scripts/fuzz.sh.
#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "agent/command_reading.h"
#include "agent/safety.h"
#include "assistant/agent_reply.h"
#include "base/json_read.h"
#include "fuzz_check.h"

namespace {

void checkAsEveryKind(const tamsel::Action& step) {
    (void)tamsel::checkSafety(step);
    tamsel::Action as = step;
    for (const char* tool : {"dev.run", "web.open", "file.open", "gmail.send", "x.RunOpenZip"}) {
        as.tool = tool;
        tamsel::SafetyVerdict v = tamsel::checkSafety(as);
        if (v.blocked == v.reason.empty()) __builtin_trap();  // a block always says why
    }
}

// A script or local scheme, or a network path, with the body's control bytes
// and blanks put around it and tabs and line breaks inside it, as a browser
// would still read it.
std::string hiddenBlockedAddress(std::string_view body) {
    static const char* const shapes[] = {"javascript:alert(1)", "vbscript:x", "data:text/html,x", "file:///c:/x",
                                         "about:blank", "chrome://settings", "\\\\host\\share", "//host/share"};
    std::string out;
    std::size_t at = 0;
    auto take = [&](bool inside) {
        while (at < body.size()) {
            const char c = body[at++];
            if (inside ? (c == '\t' || c == '\n' || c == '\r') : static_cast<unsigned char>(c) <= 0x20) out += c;
            else break;
        }
    };
    const std::string_view shape = shapes[body.empty() ? 0 : static_cast<unsigned char>(body[0]) % 8];
    take(false);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        out += static_cast<char>((body.size() > i && (body[i] & 1)) ? std::toupper(shape[i]) : shape[i]);
        take(true);
    }
    take(false);
    return out;
}

void checkBlockedShapes(std::string_view body) {
    const std::string address = hiddenBlockedAddress(body);
    for (const char* key : {"url", "link", "href", "target", "address", "path", "file"}) {
        tamsel::Action open;
        open.tool = "web.open";
        open.args = {{key, address}};
        if (!tamsel::checkSafety(open).blocked) __builtin_trap();
        // Beside a harmless address under another key, in either order.
        open.args["url"] = "https://example.com/";
        if (std::string_view(key) != "url" && !tamsel::checkSafety(open).blocked) __builtin_trap();
    }
}

// --- The same line, respelled as cmd reads it alike ------------------------------

// Words cmd may recognise before it takes a caret off (if, for and rem, and the
// words of their own syntax): no caret goes into them.
bool isCmdKeyword(std::string_view word) {
    static const char* const keywords[] = {"if",  "for", "rem", "in",  "do",  "else", "not", "exist", "defined",
                                           "errorlevel", "cmdextversion", "equ", "neq", "lss", "leq", "gtr", "geq",
                                           "i",   "f",   "d",   "r",   "l"};
    for (const char* k : keywords) {
        const std::string_view key(k);
        if (word.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(word[i])) == key[i];
        if (same) return true;
    }
    return false;
}

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A choice from the line's own bytes, so a run is repeatable.
struct Choices {
    std::uint64_t state;
    explicit Choices(std::string_view text) : state(1469598103934665603ull) {
        for (char c : text) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    bool oneIn(unsigned n) {
        state += 0x9E3779B97F4A7C15ull;  // splitmix64
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return (z ^ (z >> 31)) % n == 0;
    }
};

// Whether a word starting here is what a redirection names (a file, or the
// handle after >&).
bool afterRedirection(std::string_view before) {
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    if (before.size() > 1 && before.back() == '&' && (before[before.size() - 2] == '>' || before[before.size() - 2] == '<'))
        return true;
    return !before.empty() && (before.back() == '>' || before.back() == '<');
}

// The line with carets put before ordinary characters outside quotes and runs
// of blanks between words made longer: cmd takes such a caret off before
// anything reads the line, and splits words the same at any length of blanks,
// so what it runs is the same. Only what is equal for certain is touched:
//  - nothing from the first line break or NUL on, nor from the first % to the
//    last (a caret inside %name% changes the name looked up; past the last %
//    no name can reach, and a for variable there, %^i, is %i once the caret
//    is off, before for fills it in);
//  - nothing when the line opens with a quote (cmd /c's rule for its outer
//    quotes weighs what stands between them);
//  - no caret right after a caret that escapes, into a word that may be a
//    keyword of if, for or rem, into what a redirection names, before the
//    digit of a handle (2>: escaped, it is a word), or after an if up to the
//    next & | ( or ) (Wine's cmd keeps a caret in what if tests; the
//    conditions are left as they are);
//  - blanks only before the first quote of either kind, backquote, ! or
//    non-ASCII byte (past them a program the text is handed on to may hold
//    the blanks inside a string where cmd saw none: a C runtime takes \" as a
//    quote inside its argument, PowerShell a name in single quotes), and only
//    ever by one more of the blanks the run already has (none right before
//    such a stop: cmd /c looks at what opens its text).
std::string respelledAsCmdReadsIt(std::string_view line, Choices& choose) {
    const std::size_t firstNonBlank = line.find_first_not_of(" \t");
    if (firstNonBlank != std::string_view::npos && line[firstNonBlank] == '"') return std::string(line);
    const std::size_t end = std::min(line.find_first_of(std::string_view("\r\n\0", 3)), line.size());
    const std::size_t firstPercent = line.substr(0, end).find('%');
    const std::size_t lastPercent = line.substr(0, end).rfind('%');
    auto touchable = [&](std::size_t at) {
        return at < end && (firstPercent == std::string_view::npos || at < firstPercent || at > lastPercent);
    };
    std::size_t blankStop = end;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = line[i];
        if (c == '"' || c == '\'' || c == '`' || c == '!' || static_cast<unsigned char>(c) >= 0x80) {
            blankStop = i;
            break;
        }
    }
    std::string out;
    bool quoted = false;
    bool inIf = false;  // in what if weighs, up to the command it runs
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (i >= end) {
            out.append(line.substr(i));
            break;
        }
        const bool escapesAlnum = c == '^' && i + 1 < end && isAsciiAlnum(line[i + 1]);
        if (!quoted && (isAsciiAlnum(c) || escapesAlnum)) {
            // A word of letters and digits, some perhaps escaped already,
            // weighed as cmd sees it once the carets are off.
            std::size_t to = i;
            std::string letters;
            while (to < end) {
                if (isAsciiAlnum(line[to])) {
                    letters += line[to++];
                } else if (line[to] == '^' && to + 1 < end && isAsciiAlnum(line[to + 1])) {
                    letters += line[to + 1];
                    to += 2;
                } else {
                    break;
                }
            }
            if (letters.size() == 2 && (letters[0] | 0x20) == 'i' && (letters[1] | 0x20) == 'f')
                inIf = true;
            if (!touchable(i) || inIf || isCmdKeyword(letters) || afterRedirection(out)) {
                out += line.substr(i, to - i);
            } else {
                for (std::size_t at = i; at < to; ++at) {
                    if (line[at] == '^') {
                        out += line.substr(at, 2);
                        ++at;
                        continue;
                    }
                    const bool handle = at + 1 == to && to < line.size() && (line[to] == '>' || line[to] == '<');
                    if (!handle && choose.oneIn(4)) out += '^';
                    out += line[at];
                }
            }
            i = to;
            continue;
        }
        if (!quoted && c == '^') {  // it and what it escapes stand as they are
            out += line.substr(i, 2);
            i += 2;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == '&' || c == '|' || c == '(' || c == ')')) inIf = false;
        out += c;
        ++i;
        const bool endsBlankRun = i < line.size() && line[i] != ' ' && line[i] != '\t';
        if (!quoted && (c == ' ' || c == '\t') && i < blankStop && touchable(i - 1) && endsBlankRun &&
            choose.oneIn(3))
            out += c;
    }
    return out;
}

std::set<std::string> commandNames(const tamsel::CommandReading& reading) {
    std::set<std::string> names;
    for (const auto& command : reading.commands) names.insert(command.names.begin(), command.names.end());
    return names;
}

// A line read for certain reads the same respelled: a reader that followed
// cmd only for the spelling it was shown would call another spelling of the
// same delete harmless. The bound keeps what is added under the reader's own.
void checkRespelledReadsAlike(std::string_view line) {
    if (line.size() > 4096) return;
    const tamsel::ShellDelete first = tamsel::findShellDelete(line);
    const tamsel::CommandReading reading = tamsel::readCommandLine(line);
    if (first.uncertain || reading.uncertain) return;
    Choices choose(line);
    for (int round = 0; round < 2; ++round) {
        const std::string respelled = respelledAsCmdReadsIt(line, choose);
        if (respelled == line) continue;
        const tamsel::ShellDelete again = tamsel::findShellDelete(respelled);
        fuzz::check(!again.uncertain);
        fuzz::check(again.deletes == first.deletes);
        fuzz::check(again.destructive == first.destructive);
        fuzz::check(commandNames(tamsel::readCommandLine(respelled)) == commandNames(reading));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);

    tamsel::AgentPlan plan = tamsel::parseAgentReply(body);
    if (!plan.ok && plan.say.empty()) __builtin_trap();  // the user always hears something
    for (const auto& step : plan.plan) {
        if (!step.args.is_object() || step.risk < 0 || step.risk > 2) __builtin_trap();
        checkAsEveryKind(step);
        if (const auto it = step.args.find("command"); it != step.args.end() && it->is_string())
            checkRespelledReadsAlike(it->get<std::string>());
    }
    tamsel::AssistReply reply = tamsel::parseAssistReply(body);
    if (!reply.ok && reply.speech.empty()) __builtin_trap();

    // Arguments of any shape, not only objects.
    tamsel::Action raw;
    raw.tool = "dev.run";
    raw.args = tamsel::parseJson(body);
    if (!raw.args.is_discarded()) checkAsEveryKind(raw);

    checkBlockedShapes(body);

    // The body as a command line, through the shell reader at every depth.
    tamsel::Action command;
    command.tool = "dev.run";
    command.args = {{"command", std::string(body)}};
    checkAsEveryKind(command);
    const tamsel::ShellDelete found = tamsel::findShellDelete(body);
    if (found.destructive && !found.deletes) __builtin_trap();  // a destructive reading is a delete
    if (found.uncertain == found.why.empty()) __builtin_trap();  // an unreadable command says why
    checkRespelledReadsAlike(body);
    return 0;
}
