#include "agent/command_reading.h"

#include <algorithm>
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

bool isScriptFile(std::string_view name) {
    for (std::string_view ext : {".bat", ".cmd", ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".hta"})
        if (endsWith(name, ext)) return true;
    return false;
}

struct Word {
    std::string raw;  // as written, quotes kept
    std::size_t begin = 0, end = 0;
};

struct Reader {
    CommandReading& out;
    std::size_t spent = 0;
    bool setsVariables = false;      // set, path, prompt or for somewhere in the line
    bool variableReadAgain = false;  // a variable in a text a child cmd reads again
    std::unordered_set<std::string> seen;  // texts already in out.texts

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
    // at & && | || and line breaks, at ( and ), redirections dropped; each
    // piece read as one command. readAgain: a child cmd reads this text, so a
    // variable in it is filled in from what the line itself may have set.
    void cmdLine(std::string_view line, int depth, bool readAgain) {
        if (!enter(line, depth)) return;
        std::string processed, cur;
        std::vector<bool> escaped;  // per char of cur: a caret took it
        std::vector<std::size_t> pipes;  // where processed is cut by a pipe
        bool quoted = false;
        const std::size_t n = line.size();
        auto flush = [&] {
            cmdCommand(cur, escaped, depth, readAgain);
            cur.clear();
            escaped.clear();
        };
        auto keep = [&](char c, bool esc) {
            cur.push_back(c);
            escaped.push_back(esc);
            processed.push_back(c);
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
            if (c == '(' && firstWord(cur) == "for") {
                // The set of for: data, or for /f the command whose output it reads.
                std::size_t close = i + 1;
                for (bool q = false; close < n && (q || line[close] != ')'); ++close)
                    if (line[close] == '"') q = !q;
                // The child cmd that runs it gets it with this line's carets taken off.
                std::string set;
                for (std::size_t j = i + 1, q = 0; j < close; ++j) {
                    if (line[j] == '"') q ^= 1;
                    if (line[j] == '^' && !q && j + 1 < close) ++j;
                    set.push_back(line[j]);
                }
                const std::size_t lead = set.find_first_not_of(" \t");
                if (lead != std::string::npos && (set[lead] == '\'' || set[lead] == '`')) {
                    std::string inner = set.substr(lead + 1);
                    if (std::size_t last = inner.rfind(set[lead]); last != std::string::npos) inner.resize(last);
                    cmdLine(inner, depth + 1, true);
                }
                processed.append(line.substr(i, close - i + (close < n ? 1 : 0)));
                keep(' ', false);
                i = close;
                continue;
            }
            if (c == '&' || c == '|' || c == '(' || c == ')') {
                if (c == '|' && !(i + 1 < n && line[i + 1] == '|')) pipes.push_back(processed.size());
                if ((c == '&' || c == '|') && i + 1 < n && line[i + 1] == c) {
                    processed.push_back(c);
                    ++i;
                }
                processed.push_back(c);
                flush();
                continue;
            }
            if (c == '<' || c == '>') {
                // A handle just before it ("2>") belongs to the redirection.
                if (!cur.empty() && cur.back() >= '0' && cur.back() <= '9' && !escaped.back() &&
                    (cur.size() == 1 || isCmdDelimiter(cur[cur.size() - 2]))) {
                    cur.pop_back();
                    escaped.pop_back();
                }
                processed.push_back(c);
                if (i + 1 < n && line[i + 1] == '>') processed.push_back(line[++i]);
                if (i + 2 < n && line[i + 1] == '&' && line[i + 2] >= '0' && line[i + 2] <= '9') {
                    processed.append(line.substr(i + 1, 2));
                    i += 2;
                } else {
                    // Its target: the next word, quotes kept together.
                    while (i + 1 < n && isBlank(line[i + 1])) processed.push_back(line[++i]);
                    bool q = false;
                    while (i + 1 < n) {
                        const char t = line[i + 1];
                        if (!q && (isBlank(t) || t == '&' || t == '|' || t == '<' || t == '>' || t == '(' || t == ')' ||
                                   t == '\r' || t == '\n'))
                            break;
                        if (t == '"') q = !q;
                        if (t == '^' && !q && i + 2 < n) ++i;
                        processed.push_back(line[++i]);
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
            for (std::size_t cut : pipes) {
                cmdLine(std::string_view(processed).substr(from, cut - from), depth + 1, true);
                from = cut + 1;
            }
        }
    }

    static std::string firstWord(std::string_view text) {
        std::size_t from = 0;
        while (from < text.size() && (isCmdDelimiter(text[from]) || text[from] == '@')) ++from;
        std::size_t to = from;
        while (to < text.size() && !isCmdDelimiter(text[to])) ++to;
        return lowerAscii(text.substr(from, to - from));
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
                if (lowerAscii(words[k].raw) == "/c") cmdLine(withoutQuotes(words[k + 1].raw), depth + 1, true);
        }
        if (named({"cscript", "wscript", "mshta"})) unsure("it runs a script file");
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

    // cmd's own switches up to /c, /k (or /r), and the command after it.
    void cmdChild(std::string_view rest, int depth) {
        bool quoted = false;
        for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
            if (rest[i] == '"') quoted = !quoted;
            if (quoted || rest[i] != '/') continue;
            const char s = lowerAscii(rest[i + 1]);
            if (s == 'c' || s == 'k' || s == 'r') {
                handOnQuoted(rest.substr(i + 2), depth + 1);
                return;
            }
        }
        unsure("cmd would read its commands from somewhere else");
    }

    // start ["title"] [/switches] program ...: the program and what follows,
    // read with and without the first quoted word (a title, or the program).
    void startChild(const std::vector<Word>& words, const std::string& text, int depth) {
        std::size_t k = 1;
        if (k < words.size() && words[k].raw.front() == '"') ++k;
        while (k < words.size() && words[k].raw.front() == '/') {
            const std::string sw = lowerAscii(words[k].raw);
            k += isOneOf(sw, {"/d", "/node", "/affinity"}) ? 2 : 1;
        }
        if (k < words.size()) cmdLine(text.substr(words[k].begin), depth + 1, true);
        if (words.size() > 1 && words[1].raw.front() == '"') cmdLine(text.substr(words[1].begin), depth + 1, true);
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
    };

    std::vector<PsToken> psTokens(std::string_view script, int depth) {
        std::vector<PsToken> tokens;
        PsToken cur;
        bool inWord = false;
        const std::size_t n = script.size();
        auto endWord = [&] {
            if (inWord) tokens.push_back(cur);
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
        // The text of a double-quoted string runs what $( ) holds.
        auto expandable = [&](std::string_view content) {
            if (content.find("$(") != std::string_view::npos) psScript(content, depth + 1);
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
            if (c == ' ' || c == '\t' || c == ',') {
                endWord();
                continue;
            }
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
            if ((c == '$' && next == '(') || (c == '@' && (next == '(' || next == '{'))) {
                separate(next);
                ++i;
                continue;
            }
            if (c == '$' && next == '{' && !inWord) {
                // ${name}: a variable whose name is braced.
                std::size_t close = script.find('}', i + 2);
                inWord = true;
                cur.expression = true;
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
            if (c == '>' && next == '&') {
                // 2>&1: a redirection, not the call operator.
                inWord = true;
                cur.text += ">&";
                ++i;
                continue;
            }
            if (c == '@' && (next == '"' || next == '\'') && !inWord) {
                // A here-string: to the quote and @ that start a line.
                const std::string close = std::string("\n") + next + "@";
                std::size_t end = script.find(close, i + 2);
                std::string_view content = script.substr(i + 2, end == std::string_view::npos ? n : end - i - 2);
                if (next == '"') expandable(content);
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
                    content.push_back(script[j]);
                }
                if (c == '"') expandable(std::string_view(script).substr(i + 1, std::min(j, n) - i - 1));
                cur.text += content;
                i = j;
                continue;
            }
            if (!inWord) {
                inWord = true;
                cur.expression = c == '$' || c == '[' || c == '@' || (c >= '0' && c <= '9');
            }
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
            if (called && head.expression && !head.quoted) {
                unsure("it runs a command whose name is worked out as it runs");
            } else if (!head.expression || called) {
                psCommand(tokens, i, end, depth);
            }
            i = end;
        }
    }

    void psCommand(const std::vector<PsToken>& tokens, std::size_t head, std::size_t end, int depth) {
        std::string name = lowerAscii(tokens[head].text);
        if (std::size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name = name.substr(slash + 1);
        for (std::string_view ext : {".exe", ".com"})
            if (name.size() > ext.size() && endsWith(name, ext)) name.resize(name.size() - ext.size());
        if (holdsVariable(name) || name.find('$') != std::string::npos)
            return unsure("a variable stands where the command's name belongs");
        if (isScriptFile(name)) return unsure("it runs a script file");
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
        if (isOneOf(name, {"cmd", "powershell", "pwsh", "powershell_ise", "runas", "conhost", "forfiles", "cscript",
                           "wscript", "mshta"}))
            cmdLine(line, depth + 1, true);
        if (isOneOf(name, {"start-process", "start", "saps"})) {
            // Start-Process program -ArgumentList a,b: the program's command line.
            std::string started;
            for (std::size_t k = head + 1; k < end; ++k) {
                const std::string arg = lowerAscii(tokens[k].text);
                if (!arg.empty() && arg.front() == '-') {
                    const std::string p = arg.substr(1);
                    if (abbreviates(p, "verb") || abbreviates(p, "windowstyle", 2) ||
                        abbreviates(p, "workingdirectory", 2) || abbreviates(p, "credential", 2) ||
                        startsWith(p, "redirectstandard"))
                        ++k;
                    continue;
                }
                if (!started.empty()) started.push_back(' ');
                started += quotedArgument(tokens[k].text);
            }
            cmdLine(started, depth + 1, true);
        }
    }
};

}  // namespace

CommandReading readCommandLine(std::string_view line) {
    CommandReading out;
    Reader reader{out, 0, false, false, {}};
    reader.addTexts(line);
    // The line itself goes to "cmd.exe /c", whose rule for outer quotes
    // applies to it as to any nested one.
    reader.handOnQuoted(line, 0, false);
    if (reader.setsVariables && reader.variableReadAgain)
        reader.unsure("a command read again holds a variable the line itself may set");
    return out;
}

}  // namespace tamsel
