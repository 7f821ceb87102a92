#include "agent/command_reading.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <unordered_set>

#include "base/text.h"

namespace tamsel {
namespace {

// Texts handed on more than this deep are not followed: a real task does not
// nest cmd in PowerShell in cmd eight times.
constexpr int kMaxDepth = 8;
// Every reading of every text, in characters: the union of readings doubles
// at each quoted cmd /c, so a crafted line could otherwise cost without end.
constexpr std::size_t kBudget = std::size_t{1} << 18;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
// What separates cmd's words, for built-ins and its own reading of a line.
bool isCmdDelimiter(char c) { return isBlank(c) || c == ',' || c == ';' || c == '='; }

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
bool isOneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}
// "-nop" for -NoProfile: PowerShell takes any start of a parameter's name.
bool abbreviates(std::string_view given, std::string_view name, std::size_t shortest = 1) {
    return given.size() >= shortest && given.size() <= name.size() && startsWith(name, given);
}

std::string withoutQuotes(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '"' && c != '\'') out.push_back(c);
    return out;
}

// PowerShell takes typographic quotes and dashes as the plain ones.
std::string plainPunctuation(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x93 && third <= 0x95) {
                out.push_back('-');
                i += 2;
                continue;
            }
            if (third >= 0x98 && third <= 0x9B) {
                out.push_back('\'');
                i += 2;
                continue;
            }
            if (third >= 0x9C && third <= 0x9E) {
                out.push_back('"');
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A program's arguments as the C runtime splits its command line: blanks
// outside quotes separate, backslashes count only before a quote, "" inside
// quotes is one quote.
std::vector<std::string> programArguments(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string cur;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t k = 0;
                while (i < n && line[i] == '\\') ++k, ++i;
                if (i < n && line[i] == '"') {
                    cur.append(k / 2, '\\');
                    if (k % 2) {
                        cur.push_back('"');
                        ++i;
                    }
                } else {
                    cur.append(k, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    cur.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            cur.push_back(c);
            ++i;
        }
        args.push_back(std::move(cur));
    }
    return args;
}

// An argument as PowerShell or a program's caller writes it back on a
// command line.
std::string quotedArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    quoted += arg;
    quoted.push_back('"');
    return quoted;
}

// "%x%", "%~dp1", "%i", "!x!": cmd replaces these before it reads the name.
bool holdsVariable(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 1 < word.size()) {
            const char next = word[i + 1];
            if (word.find('%', i + 1) != std::string_view::npos) return true;
            if (next == '~' || next == '*' || (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z')) return true;
        }
        if (word[i] == '!' && word.find('!', i + 1) != std::string_view::npos) return true;
    }
    return false;
}

// Files that run code, or open a program of their choosing, when started by
// name.
bool isScriptFile(std::string_view name) {
    for (std::string_view ext : {".bat", ".cmd", ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".hta",
                                 ".lnk", ".url", ".scr", ".pif", ".msi", ".msp", ".cpl", ".reg", ".jar", ".py", ".pyw",
                                 ".pl", ".rb", ".sh", ".inf", ".msc", ".chm", ".application", ".appref-ms", ".ws",
                                 ".scf", ".settingcontent-ms"})
        if (endsWith(name, ext)) return true;
    return false;
}

// Unicode blanks and format characters: PowerShell parts words at some of
// them and cmd at none, and what hides a word from a reader is not read for
// certain. Control characters likewise, and bytes that are not UTF-8.
std::string unusualCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return "it holds a control character";
            ++i;
            continue;
        }
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > text.size()) return "it holds bytes that are not text";
        char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto more = static_cast<unsigned char>(text[i + k]);
            if ((more & 0xC0) != 0x80) return "it holds bytes that are not text";
            cp = (cp << 6) | (more & 0x3F);
        }
        i += len;
        if (cp <= 0x9F) return "it holds a control character";
        if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) ||
            (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
            cp == 0x061C || (cp >= 0xFFF9 && cp <= 0xFFFB))
            return "it holds a Unicode blank or an invisible character";
    }
    return {};
}

// "%name%", "%name:a=b%", "!name!": cmd fills these in before it reads
// quotes, carets and operators, so what a variable holds can change how the
// whole line reads. A name with a blank is no real variable ("50% or 60%",
// PowerShell's "% Name | %") unless the line sets variables itself.
bool holdsExpansion(std::string_view text, char mark, bool anyName) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != mark) continue;
        const std::size_t close = text.find(mark, i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view name = text.substr(i + 1, close - i - 1);
        const std::string_view base = name.substr(0, name.find(':'));
        if (!base.empty() && (anyName || base.find_first_of(" \t") == std::string_view::npos)) return true;
    }
    return false;
}

// The devices a redirection may name without writing into a file.
bool isDeviceName(std::string_view target) {
    std::string name = lowerAscii(target);
    if (startsWith(name, "\\\\.\\")) name = name.substr(4);
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (isOneOf(name, {"nul", "con", "prn", "aux", "conin$", "conout$"})) return true;
    return name.size() == 4 && (startsWith(name, "com") || startsWith(name, "lpt")) && name[3] >= '1' && name[3] <= '9';
}

// cmd's own commands: a name among these runs no program of the same name.
bool isCmdBuiltIn(std::string_view name) {
    return isOneOf(name, {"assoc", "break", "call", "cd", "chdir", "cls", "color", "copy", "date", "del", "dir", "echo",
                          "endlocal", "erase", "exit", "for", "ftype", "goto", "if", "md", "mkdir", "mklink", "move",
                          "path", "pause", "popd", "prompt", "pushd", "rd", "rem", "ren", "rename", "rmdir", "set",
                          "setlocal", "shift", "start", "time", "title", "type", "ver", "verify", "vol", "do", "else"});
}

// A PowerShell command by its verb-noun name or one of its built-in
// aliases, whose parameters a variable's value never becomes.
bool isCmdlet(std::string_view name) {
    if (name.find('-') != std::string_view::npos) return true;
    return isOneOf(name, {"%", "?", "ac", "cat", "cd", "chdir", "clc", "clear", "clhy", "cli", "clp", "cls", "clv",
                          "compare", "copy", "cp", "cpi", "cpp", "cvpa", "dbp", "del", "diff", "dir", "ebp", "echo",
                          "epal", "epcsv", "erase", "etsn", "exsn", "fc", "fhx", "fl", "foreach", "ft", "fw", "gal",
                          "gbp", "gc", "gcb", "gci", "gcm", "gcs", "gdr", "ghy", "gi", "gin", "gjb", "gl", "gm", "gmo",
                          "gp", "gps", "gpv", "group", "gsn", "gsv", "gtz", "gu", "gv", "gwmi", "h", "history", "icm",
                          "iex", "ihy", "ii", "ipal", "ipcsv", "ipmo", "irm", "iwr", "kill", "ls", "man", "md",
                          "measure", "mi", "mkdir", "move", "mp", "mv", "nal", "ndr", "ni", "nmo", "nsn", "nv",
                          "ogv", "oh", "popd", "ps", "pushd", "pwd", "r", "rbp", "rcjb", "rcsn", "rd", "rdr", "ren",
                          "ri", "rjb", "rm", "rmdir", "rmo", "rni", "rnp", "rp", "rsn", "rv", "rvpa", "rwmi", "sajb",
                          "sal", "saps", "sasv", "sbp", "sc", "scb", "select", "set", "shcm", "si", "sl", "sleep",
                          "sls", "sort", "sp", "spjb", "spps", "spsv", "start", "stz", "sv", "tee", "type", "wget",
                          "where", "wjb", "write", "curl"});
}

// A program named by its path with no extension: Windows tries each of
// .com, .exe, .bat, .cmd ... in turn, so it may be a script.
bool runsByPath(std::string_view word) {
    const std::size_t slash = word.find_last_of("\\/");
    if (slash == std::string_view::npos || word.find('\\') == std::string_view::npos) return false;
    // No path at all: a whole quoted command line read as one name.
    if (word.find(':', 2) != std::string_view::npos || word.find_first_of("*?<>|\"") != std::string_view::npos)
        return false;
    return word.substr(slash + 1).find('.') == std::string_view::npos;
}

// Interpreters a PC may have: given code or a script, they run what the
// reader does not read.
bool isInterpreter(std::string_view name) {
    return isOneOf(name, {"python", "python3", "python2", "py", "pythonw", "pyw", "node", "nodejs", "deno", "bun",
                          "perl", "ruby", "php", "lua", "tclsh", "wish", "bash", "sh", "zsh", "dash", "ksh", "fish",
                          "wsl", "java", "javaw", "dotnet", "osascript", "busybox"});
}

// Asking an interpreter only who it is runs nothing.
bool onlyAsksVersion(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    for (const std::string& a : args)
        if (!isOneOf(a, {"--version", "-version", "-v", "-V", "--help", "-h", "-?", "/?", "-help"})) return false;
    return true;
}

// Programs that run another command line, code or a program's entry point
// that the reader does not read: a line that starts one is not read for
// certain.
bool runsWhatIsNotRead(std::string_view name, const std::vector<std::string>& args) {
    auto has = [&](std::initializer_list<std::string_view> list) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return isOneOf(a, list); });
    };
    if (isOneOf(name, {"cscript", "wscript", "mshta", "rundll32", "pcalua", "regsvr32", "msbuild", "installutil",
                       "cmstp", "regasm", "regsvcs", "msxsl", "odbcconf", "psexec", "psexec64", "paexec", "at",
                       "msiexec", "winrs", "scriptrunner", "syncappvpublishingserver", "hh", "infdefaultinstall",
                       "presentationhost", "ieexec", "setx", "regedit", "regedt32"}))
        return true;
    if (name == "wmic") return has({"call", "create", "delete", "set", "/node", "/format"});
    if (isOneOf(name, {"winget", "choco", "scoop"})) return has({"install", "upgrade", "update", "import", "add"});
    if (isOneOf(name, {"npm", "npx", "pnpm", "yarn", "pip", "pip3", "make", "nmake", "gradle", "mvn", "cargo"}))
        return !onlyAsksVersion(args);
    if (name == "git") {
        // Its own settings and aliases given on the line may run anything,
        // and so may an alias of the user's under an unknown name.
        if (has({"-c", "--exec-path", "--config-env"})) return true;
        const auto sub =
            std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.empty() || a.front() != '-'; });
        if (sub != args.end() && *sub == "config") return !has({"--get", "--get-all", "--list", "-l", "--get-regexp"});
        return sub != args.end() &&
               !isOneOf(*sub, {"status", "log", "diff", "show", "branch", "remote", "fetch", "pull", "push", "clone",
                               "add", "commit", "stash", "tag", "init", "blame", "grep", "ls-files", "rev-parse",
                               "describe", "shortlog", "reflog", "version", "help", "switch", "merge", "rebase",
                               "cherry-pick", "revert", "mv", "rm", "clean", "reset", "restore", "checkout",
                               "bisect", "archive", "gc", "prune", "apply", "format-patch", "cat-file", "ls-remote",
                               "ls-tree", "show-ref", "for-each-ref", "name-rev", "count-objects", "fsck", "config",
                               "worktree", "submodule", "notes", "whatchanged", "cherry", "range-diff"});
    }
    if (name == "schtasks") return args.empty() || !isOneOf(args.front(), {"/query"});
    if (name == "sc") return has({"create", "config", "failure"});
    if (name == "bitsadmin") return has({"/setnotifycmdline", "/transfer", "/addfile", "/create"});
    if (name == "reg") {
        // A command line stored where Windows runs it later: at sign-in, for
        // a file type, in place of a program.
        const bool autostart = std::any_of(args.begin(), args.end(), [](const std::string& a) {
            for (std::string_view key : {"\\run", "\\shell\\", "\\command", "winlogon", "image file execution",
                                         "\\environment", "autorun", "\\policies\\", "appinit", "\\services\\"})
                if (a.find(key) != std::string::npos) return true;
            return false;
        });
        return has({"import", "load", "restore"}) || (autostart && has({"add", "copy"}));
    }
    return isInterpreter(name) && !onlyAsksVersion(args);
}

struct Word {
    std::string raw;  // as written, quotes kept
    std::size_t begin = 0, end = 0;
};

struct Reader {
    CommandReading& out;
    std::size_t spent = 0;
    bool setsVariables = false;      // set, path, prompt or for somewhere in the line
    bool anyVariableName = false;    // the line may set variables: any %name% is one
    bool changesSearch = false;      // cd, pushd or path: where a program is found moves
    bool runsProgram = false;        // a name that is no command of cmd's own
    bool pipedInput = false;         // reading a command a pipe feeds
    bool variableReadAgain = false;  // a variable in a text a child cmd reads again
    std::unordered_set<std::string> seen = {};  // texts already in out.texts

    void unsure(std::string why) {
        if (out.uncertain) return;
        out.uncertain = true;
        out.why = std::move(why);
    }

    bool enter(std::string_view text, int depth) {
        if (depth > kMaxDepth) {
            unsure("it nests commands deeper than I follow");
            return false;
        }
        spent += text.size() + 1;
        if (spent > kBudget) {
            unsure("it takes more readings than I follow");
            return false;
        }
        return true;
    }

    void addTexts(std::string_view text) {
        std::string lower = lowerAscii(text);
        std::string bare = withoutQuotes(lower);
        if (seen.insert(lower).second) out.texts.push_back(lower);
        if (seen.insert(bare).second) out.texts.push_back(std::move(bare));
    }

    // --- cmd.exe ------------------------------------------------------------

    // One line as cmd reads it: carets taken off outside quotes, the line cut
    // at & && | || and line breaks, at the parentheses of groups, redirections
    // taken out; each piece read as one command. readAgain: a child cmd reads
    // this text, so a variable in it is filled in from what the line itself
    // may have set.
    void cmdLine(std::string_view line, int depth, bool readAgain) {
        if (!enter(line, depth)) return;
        if (holdsExpansion(line, '%', anyVariableName) || holdsExpansion(line, '!', anyVariableName))
            unsure("a variable is filled in before cmd reads the line");
        std::string processed, cur;
        std::vector<bool> escaped;  // per char of cur: a caret took it
        std::vector<std::size_t> pipes;  // where processed is cut by a pipe
        bool quoted = false;
        int groups = 0;  // groups open: only then does ")" close one
        const std::size_t n = line.size();
        bool setTaken = false;  // the for being read has its set
        // The command's first word as it grows, lower-case, its first 8
        // characters (enough to tell for, if and else): kept as the text
        // comes, so a long line costs no more.
        std::string head;
        int headPart = 0;  // 0 before it, 1 in it, 2 past it
        auto flush = [&] {
            cmdCommand(cur, escaped, depth, readAgain);
            cur.clear();
            escaped.clear();
            setTaken = false;
            head.clear();
            headPart = 0;
        };
        auto keep = [&](char c, bool esc) {
            cur.push_back(c);
            escaped.push_back(esc);
            processed.push_back(c);
            const bool delimiter = isCmdDelimiter(c);
            if (headPart == 0 && !delimiter && c != '@') headPart = 1;
            if (headPart == 1) {
                // "for/f": a built-in's name ends at a slash too.
                if (delimiter || c == '/') headPart = 2;
                else if (head.size() < 8) head.push_back(lowerAscii(c));
            }
        };
        // "(" opens a group only where a command starts, and after the
        // condition of if, after else and after a for's do.
        auto opensGroup = [&] {
            if (head.empty()) return true;
            if (isOneOf(head, {"if", "else"})) return true;
            if (head == "for") {
                std::size_t end = cur.size();
                while (end > 0 && isCmdDelimiter(cur[end - 1])) --end;
                return end >= 2 && lowerAscii(std::string_view(cur).substr(end - 2, 2)) == "do" &&
                       (end == 2 || isCmdDelimiter(cur[end - 3]));
            }
            return false;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const char c = line[i];
            if (c == '\r' || c == '\n') {
                quoted = false;
                flush();
                processed.push_back('\n');
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                keep(c, false);
                continue;
            }
            if (quoted) {
                keep(c, false);
                continue;
            }
            if (c == '^') {
                if (i + 1 < n && line[i + 1] == '\r') ++i;
                if (i + 1 < n && line[i + 1] == '\n') {
                    ++i;
                    continue;
                }
                if (i + 1 < n) keep(line[++i], true);
                continue;
            }
            if (c == '(' && !setTaken && head == "for") {
                setTaken = true;
                // The set of for: data, or for /f the command whose output it
                // reads. A caret keeps a parenthesis from closing it.
                std::size_t close = i + 1;
                for (bool q = false; close < n; ++close) {
                    if (line[close] == '"') q = !q;
                    else if (!q && line[close] == '^' && close + 1 < n) ++close;
                    else if (!q && line[close] == ')') break;
                }
                if (close >= n) unsure("a for's set has no end");
                // The child cmd /c that runs it gets it with this line's
                // carets taken off, and takes its outer quotes off in turn.
                std::string set;
                for (std::size_t j = i + 1, q = 0; j < close && j < n; ++j) {
                    if (line[j] == '"') q ^= 1;
                    if (line[j] == '^' && !q && j + 1 < close) ++j;
                    set.push_back(line[j]);
                }
                const std::size_t lead = set.find_first_not_of(" \t");
                if (lead != std::string::npos && (set[lead] == '\'' || set[lead] == '`')) {
                    std::string inner = set.substr(lead + 1);
                    if (std::size_t last = inner.rfind(set[lead]); last != std::string::npos) inner.resize(last);
                    handOnQuoted(inner, depth + 1);
                }
                processed.append(line.substr(i, close - i + (close < n ? 1 : 0)));
                cur += " (set) ";
                escaped.resize(cur.size(), false);
                i = close;
                continue;
            }
            if (c == '(' && opensGroup()) {
                ++groups;
                processed.push_back(c);
                flush();
                continue;
            }
            if (c == ')' && groups > 0) {
                --groups;
                processed.push_back(c);
                flush();
                continue;
            }
            if (c == '&' || c == '|') {
                if (c == '|' && !(i + 1 < n && line[i + 1] == '|')) pipes.push_back(processed.size());
                if (i + 1 < n && line[i + 1] == c) {
                    processed.push_back(c);
                    ++i;
                }
                processed.push_back(c);
                flush();
                continue;
            }
            if (c == '<' || c == '>') {
                // A handle just before it ("2>") belongs to the redirection;
                // "^2>" is read so too, which finds more rather than less.
                if (!cur.empty() && cur.back() >= '0' && cur.back() <= '9' &&
                    (cur.size() == 1 || isCmdDelimiter(cur[cur.size() - 2]))) {
                    cur.pop_back();
                    escaped.pop_back();
                    if (headPart == 1 && head.size() == 1) {
                        head.clear();
                        headPart = 0;
                    }
                }
                processed.push_back(c);
                if (i + 1 < n && line[i + 1] == '>') processed.push_back(line[++i]);
                // ">&1", and ">&^1" with the caret taken off.
                const std::size_t handle = i + 2 < n && line[i + 2] == '^' ? i + 3 : i + 2;
                if (handle < n && line[i + 1] == '&' && line[handle] >= '0' && line[handle] <= '9') {
                    processed.push_back('&');
                    processed.push_back(line[handle]);
                    i = handle;
                } else {
                    // Its target: the next word, quotes kept together.
                    while (i + 1 < n && isBlank(line[i + 1])) processed.push_back(line[++i]);
                    std::string target;
                    bool q = false;
                    while (i + 1 < n) {
                        const char t = line[i + 1];
                        if (!q && (isBlank(t) || t == '&' || t == '|' || t == '<' || t == '>' || t == ')' ||
                                   t == '\r' || t == '\n'))
                            break;
                        if (t == '"') q = !q;
                        if (t == '^' && !q && i + 2 < n) ++i;
                        processed.push_back(line[++i]);
                        if (line[i] != '"') target.push_back(line[i]);
                    }
                    if (target.empty()) {
                        unsure("a redirection has nothing to go to");
                    } else if (c == '>' && !isDeviceName(target)) {
                        // Whatever the file held is gone, and what is written
                        // there may be run later.
                        out.writes.push_back(lowerAscii(target));
                        unsure("it writes its output into a file");
                    }
                }
                keep(' ', false);
                continue;
            }
            keep(c, false);
        }
        flush();
        addTexts(processed);
        // Each side of a pipe runs in a cmd of its own, which reads its text
        // again: what a caret kept from this reading is read there.
        if (!pipes.empty()) {
            std::size_t from = 0;
            pipes.push_back(processed.size());
            const bool wasPiped = pipedInput;
            for (std::size_t cut : pipes) {
                pipedInput = from > 0;
                cmdLine(std::string_view(processed).substr(from, cut - from), depth + 1, true);
                from = cut + 1;
            }
            pipedInput = wasPiped;
        }
    }

    std::vector<Word> cmdWords(const std::string& text, const std::vector<bool>& escaped, std::size_t from) {
        std::vector<Word> words;
        std::size_t i = from;
        const std::size_t n = text.size();
        bool first = true;
        while (true) {
            while (i < n && isCmdDelimiter(text[i])) ++i;
            if (i >= n) break;
            Word w;
            w.begin = i;
            bool quoted = false;
            while (i < n) {
                const char c = text[i];
                const bool esc = i < escaped.size() && escaped[i];
                if (c == '"' && !esc) quoted = !quoted;
                else if (!quoted && isCmdDelimiter(c)) break;
                // "del/q" and "cmd/c": the program's name ends at a slash.
                else if (!quoted && first && c == '/' && i > w.begin) break;
                w.raw.push_back(c);
                ++i;
            }
            w.end = i;
            words.push_back(std::move(w));
            first = false;
        }
        return words;
    }

    // The names a command word may go by: the program's file name, and the
    // built-in cmd would run when the word starts with one's name.
    std::vector<std::string> cmdNames(std::string_view raw) {
        const std::string word = lowerAscii(withoutQuotes(raw));
        std::vector<std::string> names;
        auto add = [&](std::string name) {
            while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
            // Blanks inside a quoted name, however many, name no program.
            name.erase(std::unique(name.begin(), name.end(), [](char a, char b) { return isBlank(a) && isBlank(b); }),
                       name.end());
            for (std::string_view ext : {".exe", ".com"})
                if (name.size() > ext.size() && endsWith(name, ext)) name.resize(name.size() - ext.size());
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        };
        const std::size_t slash = word.find_last_of("\\/");
        add(slash == std::string::npos ? word : word.substr(slash + 1));
        // A quoted name is never a built-in.
        if (!raw.empty() && raw.front() != '"') add(word.substr(0, word.find_first_of(" \t,;=/\\.:+[](")));
        return names;
    }

    void cmdCommand(const std::string& text, const std::vector<bool>& escaped, int depth, bool readAgain) {
        std::size_t start = 0;
        while (start < text.size() && (isCmdDelimiter(text[start]) || text[start] == '@')) ++start;
        if (start >= text.size()) return;
        addTexts(std::string_view(text).substr(start));
        if (readAgain && text.find_first_of("%!") != std::string::npos) variableReadAgain = true;
        const std::vector<Word> words = cmdWords(text, escaped, start);
        if (words.empty()) return;
        const std::string& first = words[0].raw;
        auto restFromWord = [&](std::size_t k) { return k < words.size() ? text.substr(words[k].begin) : std::string(); };

        // A list of files for for /f, or the command it reads the output of.
        if (first.front() == '\'' || first.front() == '`') {
            std::string inner = text.substr(start + 1);
            if (!inner.empty() && inner.back() == first.front()) inner.pop_back();
            cmdLine(inner, depth + 1, true);
        }
        if (holdsVariable(lowerAscii(first))) {
            unsure("a variable stands where the program's name belongs");
            return;
        }
        std::vector<std::string> names = cmdNames(first);
        // The whole word up to a blank, for a name with forward slashes in
        // its path: what follows that word is then the program's.
        std::size_t wholeEnd = start;
        for (bool q = false; wholeEnd < text.size(); ++wholeEnd) {
            if (text[wholeEnd] == '"' && !(wholeEnd < escaped.size() && escaped[wholeEnd])) q = !q;
            else if (!q && isCmdDelimiter(text[wholeEnd])) break;
        }
        std::string rest = text.substr(words[0].end);
        if (wholeEnd > words[0].end) {
            for (std::string& name : cmdNames(std::string_view(text).substr(start, wholeEnd - start)))
                if (std::find(names.begin(), names.end(), name) == names.end()) {
                    const bool onlyWhole = isOneOf(name, {"cmd", "powershell", "pwsh"});
                    names.push_back(std::move(name));
                    if (onlyWhole) rest = text.substr(wholeEnd);
                }
        }
        ReadCommand read;
        read.names = names;
        // The program by its name and its words one blank apart, as a plain
        // search for "sc stop windefend" or "certutil -urlcache" expects it.
        std::string spoken = names.empty() ? std::string() : names.front();
        for (std::size_t k = 1; k < words.size(); ++k) {
            read.args.push_back(lowerAscii(withoutQuotes(words[k].raw)));
            spoken.push_back(' ');
            spoken += read.args.back();
        }
        addTexts(spoken);
        for (const std::string& name : names) {
            if (name.find('~') != std::string::npos) unsure("a short file name stands for the program");
            if (isScriptFile(name)) unsure("it runs a script file");
        }
        auto named = [&](std::initializer_list<std::string_view> list) {
            for (const std::string& name : names)
                if (isOneOf(name, list)) return true;
            return false;
        };
        out.commands.push_back(read);

        if (named({"set", "path", "prompt", "for"})) setsVariables = true;
        if (named({"cd", "chdir", "pushd", "path"}) ||
            (named({"set"}) && !read.args.empty() && startsWith(read.args.front(), "path")))
            changesSearch = true;
        if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return isCmdBuiltIn(n); }))
            runsProgram = true;
        if (named({"assoc", "ftype"}) && read.args.size() == 1 && read.args.front().find('=') != std::string::npos)
            unsure("it changes which program opens a file");
        if (named({"doskey"})) unsure("it gives a command another name");
        if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return isCmdBuiltIn(n); }) &&
            runsByPath(withoutQuotes(std::string_view(text).substr(start, wholeEnd - start))))
            unsure("it runs a program by a path that may lead to a script");
        if (named({"cmd"})) cmdChild(rest, depth);
        if (named({"powershell", "pwsh", "powershell_ise"}))
            powershellArguments(programArguments(rest), named({"pwsh"}), depth + 1);
        if (named({"call"})) cmdLine(rest, depth + 1, true);
        if (named({"do"})) cmdLine(rest, depth + 1, readAgain);
        if (named({"if"})) {
            // if [/i] [not] exist|defined|errorlevel|cmdextversion x, or
            // a==b, or a equ b (neq, lss ...): then the command. "=" parts
            // words, so a==b is two of them.
            std::size_t k = 1;
            auto wordIs = [&](std::size_t at, std::initializer_list<std::string_view> list) {
                return at < words.size() && isOneOf(lowerAscii(words[at].raw), list);
            };
            if (wordIs(k, {"/i"})) ++k;
            if (wordIs(k, {"not"})) ++k;
            if (wordIs(k, {"exist", "defined", "errorlevel", "cmdextversion"})) k += 2;
            else if (wordIs(k + 1, {"equ", "neq", "lss", "leq", "gtr", "geq"})) k += 3;
            else k += 2;
            cmdLine(restFromWord(k), depth + 1, readAgain);
        }
        if (named({"else"})) cmdLine(rest, depth + 1, readAgain);
        if (named({"for"})) {
            for (std::size_t k = 1; k < words.size(); ++k)
                if (lowerAscii(words[k].raw) == "do") cmdLine(restFromWord(k + 1), depth + 1, readAgain);
        }
        if (named({"start"})) startChild(words, text, depth);
        if (named({"sudo", "runas", "xargs", "conhost"})) {
            std::size_t k = 1;
            while (k < words.size() && (words[k].raw.front() == '/' || words[k].raw.front() == '-')) ++k;
            handOnQuoted(restFromWord(k), depth + 1);
        }
        if (named({"forfiles"})) {
            for (std::size_t k = 1; k + 1 < words.size(); ++k)
                if (lowerAscii(words[k].raw) == "/c") forfilesCommand(words[k + 1].raw, depth + 1);
        }
        programsHandingOn(names, read.args, [&](std::size_t k) { return restFromWord(k + 2); }, depth);
        for (std::size_t k = 1; k < words.size(); ++k)
            if (named({"explorer", "start"}) && isScriptFile(lowerAscii(withoutQuotes(words[k].raw))))
                unsure("it runs a script file");
    }

    // Programs that run what the reader does not read (code, a program's
    // entry point, a command line it stores for later): not certain. What
    // they hand on is read all the same, so a recursive delete inside is
    // still refused outright. restAfter(k): the text after argument k.
    template <typename RestAfter>
    void programsHandingOn(const std::vector<std::string>& names, const std::vector<std::string>& args,
                           RestAfter&& restAfter, int depth) {
        for (const std::string& name : names) {
            if (!runsWhatIsNotRead(name, args)) continue;
            unsure("it starts " + name + ", which runs what I can't read");
            for (std::size_t k = 0; k < args.size(); ++k) {
                if ((name == "wmic" && args[k] == "create") || (name == "schtasks" && args[k] == "/tr") ||
                    (name == "pcalua" && args[k] == "-a"))
                    handOnQuoted(restAfter(k), depth + 1);
                if (name == "rundll32" && k == 0) handOnQuoted(restAfter(k), depth + 1);
            }
        }
    }

    // forfiles /c "command": its own quoting, \" for a quote and 0xHH for any
    // character, which the reader does not undo.
    void forfilesCommand(std::string_view raw, int depth) {
        const std::string lower = lowerAscii(raw);
        if (lower.find("0x") != std::string::npos || lower.find("\\\"") != std::string::npos)
            unsure("forfiles turns codes into characters I don't read");
        std::string command(raw);
        if (command.size() >= 2 && command.front() == '"' && command.back() == '"')
            command = command.substr(1, command.size() - 2);
        cmdLine(command, depth, true);
    }

    // A command handed on in one argument: read as it stands and, when
    // quoted, with the outer quotes taken off as cmd /c and runas do.
    void handOnQuoted(std::string_view text, int depth, bool readAgain = true) {
        std::size_t from = 0;
        while (from < text.size() && isBlank(text[from])) ++from;
        text.remove_prefix(from);
        cmdLine(text, depth, readAgain);
        if (!text.empty() && text.front() == '"') {
            std::string inner(text.substr(1));
            if (std::size_t last = inner.rfind('"'); last != std::string::npos) inner.erase(last, 1);
            cmdLine(inner, depth, readAgain);
        }
    }

    // cmd's own switches up to /c, /k (or /r), and the command after it; a
    // switch it does not know, or a word before the command, is not read.
    void cmdChild(std::string_view rest, int depth) {
        std::size_t i = 0;
        while (i < rest.size()) {
            if (isCmdDelimiter(rest[i])) {
                ++i;
                continue;
            }
            if (rest[i] != '/' || i + 1 >= rest.size()) break;
            const char s = lowerAscii(rest[i + 1]);
            if (s == 'c' || s == 'k' || s == 'r') {
                // After its own command, cmd /k reads what is piped to it.
                if (s == 'k' && pipedInput) unsure("cmd /k goes on to run the commands piped to it");
                handOnQuoted(rest.substr(i + 2), depth + 1);
                return;
            }
            std::size_t end = i + 2;
            if (isOneOf(std::string_view(&s, 1), {"t", "e", "f", "v"}) && end < rest.size() && rest[end] == ':') {
                ++end;
                while (end < rest.size() && std::isalnum(static_cast<unsigned char>(rest[end]))) ++end;
            } else if (!isOneOf(std::string_view(&s, 1), {"q", "d", "a", "u", "s", "x", "y"})) {
                return unsure("it gives cmd an option I don't know");
            }
            if (end < rest.size() && !isCmdDelimiter(rest[end]) && rest[end] != '/')
                return unsure("it gives cmd an option I don't know");
            i = end;
        }
        unsure("cmd would read its commands from somewhere else");
    }

    // start ["title"] [/switches] program ...: the title may stand before or
    // after the switches; the program is read with and without the first
    // quoted word (the title, or a quoted program).
    void startChild(const std::vector<Word>& words, const std::string& text, int depth) {
        bool titled = false;
        for (std::size_t k = 1; k < words.size(); ++k) {
            const std::string& raw = words[k].raw;
            if (raw.front() == '/') {
                const std::string sw = lowerAscii(raw);
                if (isOneOf(sw, {"/d", "/node", "/affinity", "/machine"})) {
                    ++k;
                } else if (!startsWith(sw, "/d") &&
                           !isOneOf(sw, {"/i", "/min", "/max", "/separate", "/shared", "/low", "/normal", "/high",
                                         "/realtime", "/abovenormal", "/belownormal", "/wait", "/b"})) {
                    return unsure("it gives start an option I don't know");
                }
                continue;
            }
            if (raw.front() == '"' && !titled) {
                titled = true;
                cmdLine(text.substr(words[k].begin), depth + 1, true);
                continue;
            }
            return cmdLine(text.substr(words[k].begin), depth + 1, true);
        }
    }

    // --- PowerShell -----------------------------------------------------------

    // powershell.exe's and pwsh's own parameters, up to the command.
    void powershellArguments(const std::vector<std::string>& argv, bool pwsh, int depth) {
        auto joinedFrom = [&](std::size_t k) {
            std::string script;
            for (; k < argv.size(); ++k) {
                if (!script.empty()) script.push_back(' ');
                script += argv[k];
            }
            return script;
        };
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string plain = plainPunctuation(argv[i]);
            const std::string a = lowerAscii(plain);
            if (a.empty()) continue;
            if (a.front() != '-' && a.front() != '/') {
                // Windows PowerShell takes the first plain word as the start of
                // the command; pwsh takes it as a script file.
                if (pwsh) return unsure("it runs a script file");
                return psScript(joinedFrom(i), depth);
            }
            std::string name = a.substr(1);
            std::string value;
            if (std::size_t colon = name.find(':'); colon != std::string::npos) {
                value = plain.substr(colon + 2);
                name.resize(colon);
            }
            if (name.empty()) return unsure("PowerShell would read its commands from somewhere else");
            if (abbreviates(name, "command") || abbreviates(name, "commandwithargs", 8) || name == "cwa") {
                std::string script = value.empty() ? joinedFrom(i + 1) : value + " " + joinedFrom(i + 1);
                if (script == "-" || script.empty()) return unsure("PowerShell would read its commands from somewhere else");
                return psScript(script, depth);
            }
            if (name == "e" || name == "ec" || abbreviates(name, "encodedcommand", 2) ||
                abbreviates(name, "encodedarguments", 2) || name == "ea")
                return unsure("it hands PowerShell an encoded command");
            if (abbreviates(name, "file")) return unsure("it runs a script file");
            bool known = false;
            for (auto [full, shortest] : std::initializer_list<std::pair<std::string_view, std::size_t>>{
                     {"executionpolicy", 2}, {"windowstyle", 1}, {"inputformat", 3}, {"outputformat", 1},
                     {"psconsolefile", 2}, {"version", 1}, {"configurationname", 4}, {"workingdirectory", 2},
                     {"settingsfile", 2}, {"custompipename", 2}}) {
                if (abbreviates(name, full, shortest) || isOneOf(name, {"ep", "if", "of", "wd"})) {
                    if (value.empty()) ++i;
                    known = true;
                    break;
                }
            }
            if (known) continue;
            for (std::string_view full : {"noprofile", "noninteractive", "nologo", "noexit", "sta", "mta", "login",
                                          "interactive", "noprofileloadtime", "help", "?"})
                if (abbreviates(name, full)) known = true;
            if (!known) return unsure("it gives PowerShell an option I don't know");
        }
        unsure("PowerShell would read its commands from somewhere else");
    }

    struct PsToken {
        enum Kind { word, separator, call } kind = word;
        std::string text;   // a word's text, quotes and escapes taken off
        char opens = 0;     // a separator's character, when it opens ( or {
        bool expression = false;  // a word that starts as a string, variable, number or type
        bool quoted = false;      // a word that starts as a string
        bool computed = false;    // its value is worked out as it runs: a variable, "$x" in a string
        bool joined = false;      // a comma follows: the next word is of the same argument
    };

    // Where the ")" closing a "(" stands, from just past it: strings and
    // nested parentheses skipped; npos when none does, or it nests too deep.
    static std::size_t psClose(std::string_view s, std::size_t from, int level = 0) {
        if (level > 32) return std::string_view::npos;
        int open = 1;
        for (std::size_t i = from; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '`') {
                ++i;
            } else if (c == '\'') {
                for (++i; i < s.size(); ++i)
                    if (s[i] == '\'') {
                        if (i + 1 < s.size() && s[i + 1] == '\'') ++i;
                        else break;
                    }
            } else if (c == '"') {
                for (++i; i < s.size(); ++i) {
                    if (s[i] == '`') {
                        ++i;
                    } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '(') {
                        i = psClose(s, i + 2, level + 1);
                        if (i == std::string_view::npos) return i;
                    } else if (s[i] == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') ++i;
                        else break;
                    }
                }
            } else if (c == '(') {
                ++open;
            } else if (c == ')' && --open == 0) {
                return i;
            }
        }
        return std::string_view::npos;
    }

    // Whether the "(" at i calls a method: a member name ("x.Delete(",
    // "::Create(", ".'Delete'(", ".$name(") or a bare "." just before it.
    static bool callsMember(std::string_view s, std::size_t i) {
        auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        std::size_t j = i;
        if (j > 0 && ident(s[j - 1])) {
            while (j > 0 && ident(s[j - 1])) --j;
            if (j > 0 && s[j - 1] == '$') --j;
        } else if (j > 1 && (s[j - 1] == '\'' || s[j - 1] == '"')) {
            const std::size_t open = s.rfind(s[j - 1], j - 2);
            if (open == std::string_view::npos) return false;
            j = open;
        } else {
            return j > 0 && s[j - 1] == '.';
        }
        return j > 0 && (s[j - 1] == '.' || (s[j - 1] == ':' && j > 1 && s[j - 2] == ':'));
    }

    // A type PowerShell may convert a value to without running code of the
    // type's own: any other ("[IO.StreamWriter]'C:\x'" opens the file) is
    // not read.
    static bool isPlainType(std::string name) {
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return isBlank(c); }), name.end());
        if (startsWith(name, "system.")) name = name.substr(7);
        if (endsWith(name, "[]")) name.resize(name.size() - 2);
        return isOneOf(name, {"int", "int16", "int32", "int64", "uint16", "uint32", "uint64", "long", "short", "byte",
                              "sbyte", "string", "bool", "boolean", "double", "float", "single", "decimal", "char",
                              "datetime", "timespan", "guid", "version", "array", "hashtable", "ordered",
                              "pscustomobject", "psobject", "object", "void", "switch", "math", "uri", "regex"});
    }

    // "$(...)" inside an expandable string runs what it holds; "$name" only
    // fills in a value. computed: the string holds either.
    void psExpandable(std::string_view content, int depth, bool& computed) {
        for (std::size_t i = 0; i + 1 < content.size(); ++i) {
            if (content[i] == '`') {
                ++i;
                continue;
            }
            if (content[i] != '$') continue;
            const char next = content[i + 1];
            if (next == '(') {
                computed = true;
                const std::size_t close = psClose(content, i + 2);
                if (close == std::string_view::npos) {
                    unsure("a string's $( ) has no end");
                    return;
                }
                psScript(content.substr(i + 2, close - i - 2), depth + 1);
                i = close;
            } else if (std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '{' || next == ':' ||
                       next == '?' || next == '$') {
                computed = true;
            }
        }
    }

    std::vector<PsToken> psTokens(std::string_view script, int depth) {
        std::vector<PsToken> tokens;
        PsToken cur;
        bool inWord = false;
        const std::size_t n = script.size();
        auto endWord = [&] {
            if (inWord) {
                if (cur.text == "--%" && !cur.quoted) unsure("it hands the rest of the line on unread");
                tokens.push_back(cur);
            }
            cur = PsToken{};
            inWord = false;
        };
        auto separate = [&](char opens) {
            endWord();
            PsToken s;
            s.kind = PsToken::separator;
            s.opens = opens;
            tokens.push_back(s);
        };
        auto atCommandStart = [&] {
            return !inWord && (tokens.empty() || tokens.back().kind != PsToken::word);
        };
        for (std::size_t i = 0; i < n; ++i) {
            const char c = script[i];
            const char next = i + 1 < n ? script[i + 1] : '\0';
            if (c == '`') {
                if (next == '\r' || next == '\n') {
                    i += (next == '\r' && i + 2 < n && script[i + 2] == '\n') ? 2 : 1;
                    continue;
                }
                if (i + 1 < n) {
                    if (!inWord) inWord = true;
                    cur.text.push_back(script[++i]);
                }
                continue;
            }
            if (c == ' ' || c == '\t') {
                endWord();
                continue;
            }
            if (c == ',') {
                if (inWord) cur.joined = true;
                else if (!tokens.empty() && tokens.back().kind == PsToken::word) tokens.back().joined = true;
                endWord();
                continue;
            }
            if (c == '(' && !(inWord && cur.text == "$") && callsMember(script, i))
                unsure("it calls a method, which I can't read");
            if (c == '\r' || c == '\n' || c == ';' || c == '|' || c == '(' || c == ')' || c == '{' || c == '}' ||
                c == '=') {
                separate(c == '(' || c == '{' ? c : '\0');
                if (c == '|' && next == '|') ++i;
                continue;
            }
            if (c == '#' && !inWord) {
                while (i + 1 < n && script[i + 1] != '\n') ++i;
                continue;
            }
            if (c == '<' && next == '#') {
                std::size_t close = script.find("#>", i + 2);
                i = close == std::string_view::npos ? n : close + 1;
                continue;
            }
            if (c == '<') {
                unsure("it uses a construct I don't read");
                continue;
            }
            if (c == '>') {
                // A stream's number before it ("2>", "*>") belongs to it.
                if (inWord && !cur.quoted &&
                    (cur.text == "*" || (cur.text.size() == 1 && cur.text[0] >= '1' && cur.text[0] <= '6'))) {
                    cur = PsToken{};
                    inWord = false;
                }
                endWord();
                if (next == '>') ++i;
                if (i + 2 < n && script[i + 1] == '&' && script[i + 2] >= '1' && script[i + 2] <= '6') {
                    i += 2;
                    continue;
                }
                while (i + 1 < n && isBlank(script[i + 1])) ++i;
                std::string target;
                char quote = 0;
                while (i + 1 < n) {
                    const char t = script[i + 1];
                    if (quote) {
                        ++i;
                        if (t == quote) quote = 0;
                        else target.push_back(t);
                        continue;
                    }
                    if (t == '"' || t == '\'') {
                        quote = t;
                        ++i;
                        continue;
                    }
                    if (isBlank(t) || t == ';' || t == '|' || t == ')' || t == '}' || t == '\r' || t == '\n' || t == '>')
                        break;
                    target.push_back(t);
                    ++i;
                }
                if (lowerAscii(target) == "$null") continue;
                if (target.empty()) {
                    unsure("a redirection has nothing to go to");
                } else {
                    out.writes.push_back(lowerAscii(target));
                    unsure("it writes its output into a file");
                }
                continue;
            }
            if ((c == '$' && next == '(') || (c == '@' && (next == '(' || next == '{'))) {
                if (inWord) cur.computed = true;
                separate(next);
                ++i;
                continue;
            }
            if (c == '$' && next == '{' && !inWord) {
                // ${name}: a variable whose name is braced.
                std::size_t close = script.find('}', i + 2);
                inWord = true;
                cur.expression = cur.computed = true;
                cur.text.append(script.substr(i, close == std::string_view::npos ? n - i : close + 1 - i));
                i = close == std::string_view::npos ? n : close;
                continue;
            }
            if (c == '&' && next == '&') {
                separate('\0');
                ++i;
                continue;
            }
            if (c == '&' || (c == '.' && atCommandStart() && (next == ' ' || next == '\t' || next == '\'' ||
                                                               next == '"' || next == '$' || next == '(' || next == '{'))) {
                endWord();
                PsToken t;
                t.kind = PsToken::call;
                tokens.push_back(t);
                continue;
            }
            if (c == '[' && !inWord) {
                // A type: [int], [IO.File]; brackets inside for its arguments.
                std::size_t close = i + 1;
                for (int open = 1; close < n; ++close) {
                    if (script[close] == '[') ++open;
                    if (script[close] == ']' && --open == 0) break;
                }
                const std::string type = lowerAscii(script.substr(i + 1, close - i - 1));
                if (!isPlainType(type)) unsure("it uses the .NET type [" + type + "], which can run code of its own");
                inWord = true;
                cur.expression = true;
                cur.text.append(script.substr(i, std::min(close, n - 1) - i + 1));
                i = close;
                continue;
            }
            if (c == '@' && (next == '"' || next == '\'') && !inWord) {
                // A here-string: to the quote and @ that start a line.
                const std::string close = std::string("\n") + next + "@";
                std::size_t end = script.find(close, i + 2);
                std::string_view content = script.substr(i + 2, end == std::string_view::npos ? n : end - i - 2);
                if (next == '"') psExpandable(content, depth, cur.computed);
                inWord = true;
                cur.expression = true;
                cur.text.append(content);
                i = end == std::string_view::npos ? n : end + 2;
                continue;
            }
            if (c == '\'' || c == '"') {
                if (!inWord) cur.expression = cur.quoted = true;
                inWord = true;
                std::string content;
                std::size_t j = i + 1;
                for (; j < n; ++j) {
                    if (script[j] == c) {
                        if (j + 1 < n && script[j + 1] == c) {
                            content.push_back(c);
                            ++j;
                            continue;
                        }
                        break;
                    }
                    if (c == '"' && script[j] == '`' && j + 1 < n) {
                        content.push_back(script[++j]);
                        continue;
                    }
                    if (c == '"' && script[j] == '$' && j + 1 < n && script[j + 1] == '(') {
                        // A subexpression's own strings do not end this one.
                        const std::size_t close = psClose(script, j + 2);
                        if (close == std::string_view::npos) {
                            unsure("a string's $( ) has no end");
                            j = n;
                            break;
                        }
                        content.append(script.substr(j, close - j + 1));
                        j = close;
                        continue;
                    }
                    content.push_back(script[j]);
                }
                if (c == '"') psExpandable(script.substr(i + 1, std::min(j, n) - i - 1), depth, cur.computed);
                cur.text += content;
                i = j;
                continue;
            }
            if (!inWord) {
                inWord = true;
                cur.expression = c == '$' || c == '@' || (c >= '0' && c <= '9');
                // @name: parameters splatted from a variable, names and all.
                if (c == '@' && (std::isalnum(static_cast<unsigned char>(next)) || next == '_')) {
                    cur.computed = true;
                    unsure("it passes a command parameters from a variable");
                }
            }
            if (c == '$') cur.computed = true;
            cur.text.push_back(c);
        }
        endWord();
        return tokens;
    }

    void psScript(std::string_view given, int depth) {
        if (!enter(given, depth)) return;
        const std::string script = plainPunctuation(given);
        const std::string lower = lowerAscii(script);
        addTexts(lower);
        std::string unescaped;
        for (char c : lower)
            if (c != '`') unescaped.push_back(c);
        addTexts(unescaped);
        // A file or folder object's own Delete(), however it is reached.
        std::string squeezed;
        for (char c : unescaped)
            if (!isBlank(c)) squeezed.push_back(c);
        if (squeezed.find(".delete(") != std::string::npos || squeezed.find("::delete(") != std::string::npos)
            out.commands.push_back({{".delete()"}, {}, true});
        // Commands given other names through their drives.
        if (unescaped.find("alias:") != std::string::npos || unescaped.find("function:") != std::string::npos)
            unsure("it gives a command another name");
        // Where the programs it names are found.
        if (unescaped.find("env:path") != std::string::npos)
            unsure("it changes where programs are found, then runs one");
        // Parameters every later command gets without naming them.
        if (unescaped.find("psdefaultparametervalues") != std::string::npos)
            unsure("it sets parameters for commands it runs later");

        const std::vector<PsToken> tokens = psTokens(script, depth);
        std::size_t i = 0;
        while (i < tokens.size()) {
            if (tokens[i].kind == PsToken::separator) {
                ++i;
                continue;
            }
            bool called = false;
            while (i < tokens.size() && tokens[i].kind == PsToken::call) {
                called = true;
                ++i;
            }
            if (i >= tokens.size()) break;
            if (tokens[i].kind == PsToken::separator) {
                // & ( ... ) runs whatever the expression gives; & { } is read inside.
                if (called && tokens[i].opens != '{') unsure("it runs a command whose name is worked out as it runs");
                continue;
            }
            const PsToken& head = tokens[i];
            std::size_t end = i + 1;
            while (end < tokens.size() && tokens[end].kind == PsToken::word) ++end;
            // An argument in parentheses right after the words is the
            // command's too, worked out as it runs.
            bool computed = end < tokens.size() && tokens[end].kind == PsToken::separator && tokens[end].opens == '(';
            for (std::size_t k = i + 1; k < end; ++k) computed = computed || tokens[k].computed;
            if (!head.expression && !head.quoted &&
                isOneOf(lowerAscii(head.text), {"class", "enum", "using", "configuration", "workflow", "data",
                                                "dynamicparam", "trap", "parallel", "sequence", "inlinescript"}))
                unsure("it uses a PowerShell construct I don't read");
            if (called && head.expression && !head.quoted) {
                unsure("it runs a command whose name is worked out as it runs");
            } else if (!head.expression || called) {
                psCommand(tokens, i, end, computed, depth);
            }
            i = end;
        }
    }

    void psCommand(const std::vector<PsToken>& tokens, std::size_t head, std::size_t end, bool computed, int depth) {
        std::string name = lowerAscii(tokens[head].text);
        if (std::size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name = name.substr(slash + 1);
        for (std::string_view ext : {".exe", ".com"})
            if (name.size() > ext.size() && endsWith(name, ext)) name.resize(name.size() - ext.size());
        if (holdsVariable(name) || name.find('$') != std::string::npos)
            return unsure("a variable stands where the command's name belongs");
        if (isScriptFile(name)) return unsure("it runs a script file");
        if (name.find('-') == std::string::npos && runsByPath(tokens[head].text))
            unsure("it runs a program by a path that may lead to a script");
        ReadCommand read;
        read.names = {name};
        read.powershell = true;
        std::string line = quotedArgument(tokens[head].text);
        std::string spoken = name;
        for (std::size_t k = head + 1; k < end; ++k) {
            read.args.push_back(lowerAscii(tokens[k].text));
            line.push_back(' ');
            line += quotedArgument(tokens[k].text);
            spoken += " " + read.args.back();
        }
        addTexts(spoken);
        out.commands.push_back(read);
        if (isOneOf(name, {"iex", "invoke-expression"})) unsure("it runs a string as a script");
        if (isOneOf(name, {"set-alias", "sal", "new-alias", "nal", "import-alias", "ipal"}))
            unsure("it gives a command another name");
        if (isOneOf(name, {"add-type", "new-object", "import-module", "ipmo", "invoke-item", "ii", "invoke-wmimethod",
                           "iwmi", "invoke-cimmethod", "register-scheduledtask", "new-scheduledtaskaction",
                           "set-scheduledtask", "new-service", "register-wmievent", "register-objectevent",
                           "register-engineevent", "register-cimindicationevent", "set-psbreakpoint", "sbp",
                           "import-pssession", "enter-pssession", "etsn", "start-bitstransfer"}))
            unsure("it uses " + name + ", which runs what I can't read");
        if (isOneOf(name, {"invoke-command", "icm", "start-job", "sajb", "start-threadjob"}))
            for (const std::string& a : read.args)
                if (startsWith(a, "-fi")) unsure("it runs a script file");
        if (isOneOf(name, {"%", "foreach-object", "foreach"})) {
            // A member named by its name, called on each item: a method, or a
            // property, which the reader can't tell apart.
            for (std::size_t k = head + 1; k < end; ++k)
                if (!tokens[k].text.empty() && tokens[k].text.front() != '-' && !tokens[k].expression)
                    unsure("it calls each item's member \"" + lowerAscii(tokens[k].text) + "\" by its name");
        }
        const bool handsOn = isOneOf(name, {"cmd", "powershell", "pwsh", "powershell_ise", "runas", "conhost",
                                            "forfiles", "start-process", "start", "saps"}) ||
                             runsWhatIsNotRead(name, read.args);
        if (handsOn && computed) unsure("it hands on a command line worked out as it runs");
        // A program of its own (no cmdlet) takes a value from a variable as
        // it takes a written switch: /MIR or /s may be in it.
        if (computed && !handsOn && !isCmdlet(name)) unsure("it gives " + name + " arguments worked out as it runs");
        if (isOneOf(name, {"start-process", "start", "saps"})) return startProcess(tokens, head, end, depth);
        if (handsOn) cmdLine(line, depth + 1, true);
    }

    // Start-Process [-FilePath] program [-ArgumentList] a,b ...: the program's
    // command line, its argument list joined by blanks as PowerShell does.
    void startProcess(const std::vector<PsToken>& tokens, std::size_t head, std::size_t end, int depth) {
        static constexpr std::string_view kValued[] = {"filepath", "path", "pspath", "argumentlist", "args",
                                                       "credential", "workingdirectory", "verb", "windowstyle",
                                                       "redirectstandarderror", "rse", "redirectstandardinput", "rsi",
                                                       "redirectstandardoutput", "rso", "environment"};
        static constexpr std::string_view kSwitches[] = {"loaduserprofile", "lup", "nonewwindow", "nnw", "passthru",
                                                         "wait", "usenewenvironment"};
        std::string program, arguments;
        bool haveProgram = false, haveArguments = false;
        // One value: a word and those a comma joins to it.
        auto take = [&](std::size_t& k) {
            std::string value;
            for (; k < end; ++k) {
                if (!value.empty()) value.push_back(' ');
                value += tokens[k].text;
                if (!tokens[k].joined) break;
            }
            return value;
        };
        for (std::size_t k = head + 1; k < end; ++k) {
            const std::string word = lowerAscii(tokens[k].text);
            if (tokens[k].quoted || word.empty() || word.front() != '-') {
                const std::string value = take(k);
                if (!haveProgram) {
                    program = value;
                    haveProgram = true;
                } else if (!haveArguments) {
                    arguments = value;
                    haveArguments = true;
                } else {
                    return unsure("it gives Start-Process more than I read");
                }
                continue;
            }
            std::string parameter = word.substr(1);
            std::string inlineValue;
            bool hasInline = false;
            if (std::size_t colon = parameter.find(':'); colon != std::string::npos) {
                inlineValue = tokens[k].text.substr(colon + 2);
                hasInline = true;
                parameter.resize(colon);
            }
            std::string_view full;
            for (std::string_view p : kValued)
                if (full.empty() && abbreviates(parameter, p)) full = p;
            if (full.empty()) {
                bool known = false;
                for (std::string_view p : kSwitches) known = known || abbreviates(parameter, p);
                if (!known) return unsure("it gives Start-Process an option I don't know");
                continue;
            }
            std::string value;
            if (hasInline) {
                value = inlineValue;
            } else {
                ++k;
                value = take(k);
            }
            if (isOneOf(full, {"filepath", "path", "pspath"})) {
                program = value;
                haveProgram = true;
            } else if (isOneOf(full, {"argumentlist", "args"})) {
                arguments = value;
                haveArguments = true;
            } else if (isOneOf(full, {"redirectstandarderror", "rse", "redirectstandardoutput", "rso"})) {
                out.writes.push_back(lowerAscii(value));
                unsure("it writes its output into a file");
            }
        }
        if (!haveProgram) return unsure("it starts a program I can't name");
        cmdLine(quotedArgument(program) + (arguments.empty() ? "" : " " + arguments), depth + 1, true);
    }
};

}  // namespace

CommandReading readCommandLine(std::string_view line) {
    CommandReading out;
    Reader reader{out};
    reader.addTexts(line);
    if (std::string why = unusualCharacter(line); !why.empty()) reader.unsure(std::move(why));
    // A line that sets variables may set any name a %...% then fills in.
    reader.anyVariableName = lowerAscii(line).find("set") != std::string::npos;
    // The line itself goes to "cmd.exe /c", whose rule for outer quotes
    // applies to it as to any nested one.
    reader.handOnQuoted(line, 0, false);
    if (reader.setsVariables && reader.variableReadAgain)
        reader.unsure("a command read again holds a variable the line itself may set");
    if (reader.changesSearch && reader.runsProgram)
        reader.unsure("it changes where programs are found, then runs one");
    return out;
}

CommandReading readPowerShellLine(std::string_view line) {
    CommandReading out;
    Reader reader{out};
    reader.addTexts(line);
    if (std::string why = unusualCharacter(line); !why.empty()) reader.unsure(std::move(why));
    reader.psScript(line, 0);
    return out;
}

}  // namespace tamsel
