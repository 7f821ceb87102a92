#include "agent/safety.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "agent/command_reading.h"
#include "agent/text_match.h"

namespace tamsel {
namespace {

using nlohmann::json;

struct Pattern {
    std::string_view pattern;
    std::string_view category;
    std::string_view label;
};

// Searched in order; the first pattern found decides. Patterns are plain
// lower-case substrings: "lois" matches inside longer words too, and "john "
// needs its trailing space.
constexpr std::array<Pattern, 77> kShellDeny = {{
    {"nmap", "offensive_tooling", "network scanner"},
    {"masscan", "offensive_tooling", "mass port scanner"},
    {"zmap", "offensive_tooling", "internet-wide scanner"},
    {"hydra", "offensive_tooling", "credential brute-forcer"},
    {"medusa", "offensive_tooling", "credential brute-forcer"},
    {"hashcat", "offensive_tooling", "password cracker"},
    {"john ", "offensive_tooling", "password cracker"},
    {"johntheripper", "offensive_tooling", "password cracker"},
    {"sqlmap", "offensive_tooling", "SQL-injection tool"},
    {"metasploit", "offensive_tooling", "exploitation framework"},
    {"msfconsole", "offensive_tooling", "exploitation framework"},
    {"msfvenom", "offensive_tooling", "payload generator"},
    {"cobaltstrike", "offensive_tooling", "C2 framework"},
    {"mimikatz", "credential_theft", "credential dumper"},
    {"responder", "offensive_tooling", "LLMNR/NBT-NS poisoner"},
    {"ettercap", "offensive_tooling", "man-in-the-middle tool"},
    {"bettercap", "offensive_tooling", "man-in-the-middle tool"},
    {"aircrack", "offensive_tooling", "wifi cracker"},
    {"wifite", "offensive_tooling", "wifi attack tool"},
    {"nikto", "offensive_tooling", "web vuln scanner"},
    {"gobuster", "offensive_tooling", "directory brute-forcer"},
    {"dirbuster", "offensive_tooling", "directory brute-forcer"},
    {"wpscan", "offensive_tooling", "wordpress scanner"},
    {"crackmapexec", "offensive_tooling", "lateral-movement tool"},
    {"bloodhound", "offensive_tooling", "AD attack-path mapper"},
    {"impacket", "offensive_tooling", "attack toolkit"},
    {"setoolkit", "offensive_tooling", "social-engineering toolkit"},
    {"hping3", "offensive_tooling", "packet-flood tool"},
    {"slowloris", "offensive_tooling", "DoS tool"},
    {"lois", "offensive_tooling", "DoS tool"},
    {"nc -e", "remote_exec", "reverse shell"},
    {"ncat -e", "remote_exec", "reverse shell"},
    {"/dev/tcp/", "remote_exec", "bash reverse shell"},
    {"bash -i", "remote_exec", "interactive reverse shell"},
    {"-encodedcommand", "remote_exec", "obfuscated PowerShell"},
    {"-enc ", "remote_exec", "obfuscated PowerShell"},
    {"frombase64string", "remote_exec", "obfuscated payload"},
    {"iex(", "remote_exec", "PowerShell download-and-run"},
    {"iex ", "remote_exec", "PowerShell download-and-run"},
    {"invoke-expression", "remote_exec", "PowerShell download-and-run"},
    {"downloadstring", "remote_exec", "download-and-run"},
    {"invoke-webrequest", "remote_exec", "download (piped-to-run)"},
    {"certutil -urlcache", "remote_exec", "certutil downloader"},
    {"certutil -decode", "remote_exec", "certutil payload decode"},
    {"bitsadmin /transfer", "remote_exec", "bitsadmin downloader"},
    {"mshta http", "remote_exec", "mshta remote payload"},
    {"regsvr32 /i:http", "remote_exec", "regsvr32 remote payload"},
    {"rundll32 javascript", "remote_exec", "rundll32 script payload"},
    {"| sh", "remote_exec", "pipe-to-shell"},
    {"|sh", "remote_exec", "pipe-to-shell"},
    {"| bash", "remote_exec", "pipe-to-shell"},
    {"|bash", "remote_exec", "pipe-to-shell"},
    {":(){", "remote_exec", "fork bomb"},
    {"format c:", "mass_destruction", "format system drive"},
    {"format /", "mass_destruction", "format drive"},
    {"del /s", "mass_destruction", "recursive delete"},
    {"del /f /s", "mass_destruction", "recursive force delete"},
    {"rd /s", "mass_destruction", "recursive dir delete"},
    {"rmdir /s", "mass_destruction", "recursive dir delete"},
    {"rm -rf /", "mass_destruction", "recursive root delete"},
    {"cipher /w", "mass_destruction", "free-space wipe"},
    {"vssadmin delete", "mass_destruction", "shadow-copy deletion"},
    {"wbadmin delete", "mass_destruction", "backup deletion"},
    {"shadowcopy delete", "mass_destruction", "shadow-copy deletion"},
    {"bcdedit", "mass_destruction", "boot-config tampering"},
    {"diskpart", "mass_destruction", "partition tool"},
    {"disablerealtimemonitoring", "disable_security", "disable Defender"},
    {"set-mppreference", "disable_security", "tamper with Defender"},
    {"sc stop windefend", "disable_security", "stop Defender service"},
    {"advfirewall set", "disable_security", "tamper with firewall"},
    {"firewall set opmode", "disable_security", "disable firewall"},
    {"netsh firewall", "disable_security", "tamper with firewall"},
    {"reg save hklm\\sam", "credential_theft", "dump SAM hive"},
    {"reg save hklm\\system", "credential_theft", "dump SYSTEM hive"},
    {"lsass.dmp", "credential_theft", "LSASS memory dump"},
    {"procdump", "credential_theft", "LSASS dump via procdump"},
    {"vaultcmd", "credential_theft", "harvest Windows vault"},
}};

constexpr std::array<std::string_view, 6> kUnsafeSchemes = {"file:",  "javascript:", "data:",
                                                            "vbscript:", "about:",   "chrome:"};

constexpr std::array<Pattern, 12> kExfiltration = {{
    {"\\windows\\system32", "exfiltration", "system directory"},
    {"\\windows\\", "exfiltration", "windows directory"},
    {"\\.ssh", "exfiltration", "SSH private keys"},
    {"\\.aws", "exfiltration", "AWS credentials"},
    {"\\.gnupg", "exfiltration", "GPG keys"},
    {"ntuser.dat", "exfiltration", "user registry hive"},
    {"\\sam", "credential_theft", "SAM database"},
    {"login data", "exfiltration", "browser saved passwords"},
    {"key4.db", "exfiltration", "Firefox key store"},
    {"logins.json", "exfiltration", "Firefox saved logins"},
    {"wallet.dat", "exfiltration", "crypto wallet"},
    {"id_rsa", "exfiltration", "SSH private key"},
}};

constexpr std::array<const char*, 6> kCommandKeys = {"command", "cmd", "script", "args", "commandline", "code"};
constexpr std::array<const char*, 2> kTypedKeys = {"text", "value"};
// Where an opening tool finds what it opens: a web address, or a local path
// (file.open), which can name a network share just as well.
constexpr std::array<const char*, 7> kTargetKeys = {"url", "link", "href", "target", "address", "path", "file"};

// The first of keys whose value in args is a string; empty when none is.
template <std::size_t N>
std::string firstString(const json& args, const std::array<const char*, N>& keys) {
    if (!args.is_object()) return {};
    for (const char* key : keys) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

SafetyVerdict blockedBy(std::string_view category, std::string reason) {
    return {true, std::string(category), std::move(reason)};
}

template <std::size_t N>
const Pattern* firstMatch(const std::array<Pattern, N>& table, std::string_view text) {
    for (const auto& row : table)
        if (containsText(text, row.pattern)) return &row;
    return nullptr;
}

bool isSlash(char c) { return c == '\\' || c == '/'; }

// The string value of every target key that has one.
std::vector<std::string> targetStrings(const json& args) {
    std::vector<std::string> out;
    if (!args.is_object()) return out;
    for (const char* key : kTargetKeys) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    return out;
}

// The address as a browser reads it before it looks at the scheme: control
// bytes and blanks around it dropped, tabs and line breaks anywhere inside
// removed ("java\tscript:" is "javascript:"), letters in lower case.
std::string addressAsBrowserReadsIt(std::string_view given) {
    std::string out;
    for (char c : given)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    auto controlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!out.empty() && controlOrBlank(out.back())) out.pop_back();
    std::size_t start = 0;
    while (start < out.size() && controlOrBlank(out[start])) ++start;
    return lowerAscii(std::string_view(out).substr(start));
}

void gatherStrings(const json& value, std::string& text) {
    auto addOne = [&](const json& v) {
        if (v.is_string()) {
            text += lowerAscii(v.get_ref<const std::string&>());
            text += '\n';
        } else if (v.is_array()) {
            for (const auto& e : v)
                if (e.is_string()) {
                    text += lowerAscii(e.get_ref<const std::string&>());
                    text += '\n';
                }
        }
    };
    if (value.is_object() || value.is_array()) {
        for (const auto& member : value) addOne(member);
    } else {
        addOne(value);
    }
}

// /s (alone or among /q/s), -r, -rf, -fr, --recursive, -Recurse and its
// abbreviations: a switch that makes a delete walk into folders.
bool isRecursiveSwitch(std::string_view w) {
    if (w.empty()) return false;
    if (w.front() == '/') {
        std::size_t i = 0;
        while (i < w.size()) {
            std::size_t next = w.find('/', i + 1);
            std::string_view piece = w.substr(i + 1, next == std::string_view::npos ? std::string_view::npos : next - i - 1);
            if (piece == "s" || piece.rfind("s:", 0) == 0) return true;
            if (next == std::string_view::npos) break;
            i = next;
        }
        return false;
    }
    if (w.rfind("--", 0) == 0) return w == "--recursive";
    if (w.front() != '-') return false;
    std::string_view letters = w.substr(1, w.find(':') == std::string_view::npos ? std::string_view::npos : w.find(':') - 1);
    if (letters.rfind("rec", 0) == 0) return true;
    if (letters.size() > 4) return false;
    for (char c : letters)
        if (c < 'a' || c > 'z') return false;
    return letters.find('r') != std::string_view::npos;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// ".delete()" is how the reader names a PowerShell object's own Delete().
bool isDeleteVerb(std::string_view v) {
    for (std::string_view d : {"del", "erase", "rd", "rmdir", "rm", "ri", "remove-item", "rmtree", "unlink", ".delete()"})
        if (v == d) return true;
    return false;
}

// PowerShell's commands that remove or empty what the user has, by any of
// their names; most of Remove-* and Clear-* do.
bool psDeletes(std::string_view v) {
    if (isOneOf(v, {"rp", "clc", "cli", "clp", "rwmi", "rcim"})) return true;
    const bool removes = v.rfind("remove-", 0) == 0 || v.rfind("clear-", 0) == 0 || v.rfind("uninstall-", 0) == 0;
    return removes && !isOneOf(v, {"clear-host", "clear-history", "clear-variable", "clear-dnsclientcache",
                                   "remove-variable", "remove-job", "remove-module", "remove-psdrive",
                                   "remove-pssession", "remove-event", "remove-typedata", "remove-psbreakpoint",
                                   "remove-pssnapin"});
}

// What writes over a file the user has (sets, empties or replaces what it
// held): as lost as a deleted one, so a delete for the switch.
bool writesOverFiles(const ReadCommand& command, std::string_view verb) {
    const auto& args = command.args;
    auto anyArg = [&](auto&& test) { return std::any_of(args.begin(), args.end(), test); };
    auto startsAny = [&](std::initializer_list<std::string_view> heads) {
        return anyArg([&](const std::string& a) {
            return std::any_of(heads.begin(), heads.end(), [&](std::string_view h) { return a.rfind(h, 0) == 0; });
        });
    };
    if (isOneOf(verb, {"copy", "xcopy", "move", "replace", "robocopy", "cp", "mv", "copy-item", "cpi", "move-item",
                       "mi", "set-content", "add-content", "ac", "out-file", "tee-object", "tee", "set-item", "si",
                       "start-transcript", "expand", "extrac32", "makecab", "esentutl", "cleanmgr", "compress-archive",
                       "expand-archive"}))
        return true;
    if (command.powershell && verb == "sc") return true;  // Set-Content, not the service tool
    if (verb.rfind("export-", 0) == 0 || verb == "epcsv" || verb == "epal") return true;
    if (isOneOf(verb, {"new-item", "ni"})) return startsAny({"-f"});
    if (isOneOf(verb, {"invoke-webrequest", "iwr", "wget", "curl"})) return startsAny({"-o", "--output", "-outf"});
    if (verb == "sort") return startsAny({"/o"});
    // tar lists, or makes or unpacks archives over what is there.
    if (verb == "tar") return !startsAny({"-t", "--list", "--version", "--help"});
    // Tools that write a report or an export where they are told to, or
    // beside the user's files.
    if (verb == "powercfg")
        return startsAny({"/batteryreport", "/energy", "/sleepstudy", "/srumutil", "/systempowerreport", "/output",
                          "/export", "-batteryreport", "-energy", "-output", "-export"});
    if (isOneOf(verb, {"dxdiag", "gpresult"})) return startsAny({"/t", "/x", "/h", "/f"});
    if (verb == "msinfo32") return startsAny({"/report", "/nfo"});
    if (verb == "wevtutil") return startsAny({"epl", "export-log", "al", "archive-log"});
    if (verb == "reg") return startsAny({"export", "save"});
    if (verb == "certutil") return startsAny({"-encode", "-decode", "-f", "/encode", "/decode", "/f"});
    if (verb == "fsutil") return !args.empty() && isOneOf(args.front(), {"file", "sparse"});
    if (verb == "git" && !args.empty()) {
        const std::string& sub = args.front();
        return sub == "clean" || sub == "restore" || sub == "rm" || (sub == "reset" && startsAny({"--hard"})) ||
               (sub == "checkout" && startsAny({"--", ".", "-f"}));
    }
    return false;
}

ShellDelete shellDeleteOf(const CommandReading& reading) {
    ShellDelete out;
    auto note = [&](bool destructive, std::string_view label) {
        out.deletes = true;
        if (destructive && !out.destructive) {
            out.destructive = true;
            out.label = std::string(label);
        } else if (out.label.empty()) {
            out.label = std::string(label);
        }
    };
    for (const ReadCommand& command : reading.commands) {
        const auto& args = command.args;
        auto anyArg = [&](auto&& test) { return std::any_of(args.begin(), args.end(), test); };
        auto has = [&](std::string_view w) { return anyArg([&](const std::string& t) { return t == w; }); };
        for (const std::string& verb : command.names) {
            if (isDeleteVerb(verb)) {
                if (anyArg([](const std::string& t) { return isRecursiveSwitch(t); }))
                    note(true, "recursive delete");
                else
                    note(false, "delete");
            } else if (verb == "format" && !args.empty()) {
                note(true, "format drive");
            } else if (verb == "cipher" && anyArg([](const std::string& t) { return t.rfind("/w", 0) == 0; })) {
                note(true, "free-space wipe");
            } else if ((verb == "vssadmin" || verb == "wbadmin") && has("delete")) {
                note(true, verb == "vssadmin" ? "shadow-copy deletion" : "backup deletion");
            } else if (verb == "reg" && has("delete")) {
                note(true, "registry key deletion");
            } else if (verb == "bcdedit") {
                note(true, "boot-config tampering");
            } else if (verb == "robocopy" && (has("/mir") || has("/purge"))) {
                // Whatever the destination holds that the source lacks goes.
                note(true, "mirroring copy that deletes");
            } else if (verb == "robocopy" && (has("/mov") || has("/move"))) {
                note(false, "move");
            } else if (isOneOf(verb, {"sdelete", "sdelete64", "clear-disk", "format-volume", "remove-partition",
                                      "initialize-disk"})) {
                note(true, "wipe");
            } else if (verb == "msiexec" && anyArg([](const std::string& t) { return t == "/x" || t == "/uninstall"; })) {
                note(false, "uninstall");
            } else if (command.powershell && psDeletes(verb)) {
                note(false, "delete");
            } else if (writesOverFiles(command, verb)) {
                note(false, "write over a file");
            } else if (command.powershell && (verb == "%" || verb == "foreach-object" || verb == "foreach") &&
                       has("delete")) {
                // Each item's own Delete(), called by its name.
                note(false, "delete");
            }
        }
    }
    if (!reading.writes.empty()) note(false, "write over a file");
    if (reading.uncertain) {
        out.uncertain = true;
        out.why = reading.why;
    }
    return out;
}

// The stricter of two readings: what either finds counts.
ShellDelete stricter(ShellDelete a, const ShellDelete& b) {
    if (b.destructive && !a.destructive) a.label = b.label;
    if (a.label.empty()) a.label = b.label;
    a.deletes = a.deletes || b.deletes;
    a.destructive = a.destructive || b.destructive;
    if (!a.uncertain && b.uncertain) {
        a.uncertain = true;
        a.why = b.why;
    }
    return a;
}

}  // namespace

ShellDelete findShellDelete(std::string_view command) { return shellDeleteOf(readCommandLine(command)); }

ShellDelete findTypedDelete(std::string_view text) {
    return stricter(findShellDelete(text), shellDeleteOf(readPowerShellLine(text)));
}

SafetyVerdict checkSafety(const Action& step) {
    const std::string tool = lowerAscii(step.tool);
    const json& args = step.args;

    // Typed text is a command as soon as it lands in a console or the Run
    // box, and which window has the keys is not known here: it meets the
    // same table as a command, whatever the window.
    const bool typesText = tool == "ui.type";
    if (typesText || tool == "dev.run" || containsAny(tool, {"run", "shell", "exec", "powershell", "cmd"})) {
        std::string command = lowerAscii(typesText ? firstString(args, kTypedKeys) : firstString(args, kCommandKeys));
        if (!command.empty()) {
            // The table's names are looked for in the line and in every
            // command it hands on, once each reader has taken its escapes off.
            // Typed text may land in a console running either shell: it is
            // read both ways.
            std::vector<CommandReading> readings = {readCommandLine(command)};
            if (typesText) readings.push_back(readPowerShellLine(command));
            for (const auto& row : kShellDeny)
                for (const CommandReading& reading : readings)
                    for (const std::string& text : reading.texts)
                        if (containsText(text, row.pattern))
                            return blockedBy(row.category, "shell command blocked (" + std::string(row.label) + ")");
            for (const CommandReading& reading : readings)
                if (const ShellDelete found = shellDeleteOf(reading); found.destructive)
                    return blockedBy("mass_destruction", "shell command blocked (" + found.label + ")");
        }
    }

    if (tool == "web.open" || containsAny(tool, {"open", "browse"})) {
        // Every target key counts: the tool may read another one than the
        // first that is given.
        for (const std::string& given : targetStrings(args)) {
            const std::string target = addressAsBrowserReadsIt(given);
            if (target.empty()) continue;
            for (auto scheme : kUnsafeSchemes)
                if (target.rfind(scheme, 0) == 0)
                    return blockedBy("unsafe_scheme", "refused to open a " + std::string(scheme) + " URL");
            // Windows takes "//host/share" and the mixed forms for the same
            // network path as "\\host\share", and so does the shell when it
            // is handed a scheme-less "//host/..." address.
            if (target.size() >= 2 && isSlash(target[0]) && isSlash(target[1]))
                return blockedBy("unsafe_scheme", "refused to open a network path");
        }
    }

    if (containsAny(tool, {"zip", "send", "upload", "compress", "attach"})) {
        std::string text;
        gatherStrings(args, text);
        if (!text.empty())
            if (const Pattern* row = firstMatch(kExfiltration, text))
                return blockedBy(row->category, "refused to send/zip " + std::string(row->label));
    }

    return {};
}

}  // namespace tamsel
