/*
 * Turns an exit code of a Windows tool into an ExitMeaning by looking it up in one constant table
 * per tool. exitToolOf reduces a command line to the lower-cased program name that keys those
 * tables. exitMeaning finds the table by that name and the row by the code. When no row matches,
 * it builds a generic sentence from the table's doing text and codeText. withExitWords applies
 * this to a finished uninstaller's JSON status reply, adding the verdict, the words and the
 * advice.
 */
#include "maintenance/exit_words.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {

namespace {

// One known exit code of one tool: the code as a 32-bit value, whether it means success, and the
// sentence and next step a user sees, both held as string literals.
struct ExitRow {
    std::uint32_t code;
    // Also true for codes that finish the job but ask for a restart (1641, 3010), and for codes
    // that find the asked-for state already in place, as sc's 1056 and 1062 do.
    bool ok;
    const char* words;
    // Empty when the user has nothing to do; exitMeaning copies it into ExitMeaning::advice as it
    // stands.
    const char* advice;
};

// Shared advice for every access-denied row (5 and 740), so all of them read the same.
constexpr const char* kRunAsAdmin = "Run Tamsel as administrator and try again.";

// Windows Installer's own codes; the ones an uninstall meets.
constexpr std::array kMsiexec = {
    ExitRow{0, true, "The uninstaller finished.", ""},
    ExitRow{1601, false, "The Windows Installer service could not be reached.", "Restart the PC and try again."},
    ExitRow{1602, false, "The uninstall was cancelled before it finished.", "Run it again and let it finish."},
    ExitRow{1603, false, "Windows Installer hit a fatal error while removing the program.",
            "Restart the PC and run the uninstall again."},
    ExitRow{1605, false, "Windows Installer says this program is not installed any more.",
            "Nothing is left to uninstall: refresh the list, and remove the entry if it is still shown."},
    ExitRow{1612, false, "The program's original installer files are missing, so Windows Installer cannot remove it.",
            "Reinstall the same version from its maker, then uninstall it."},
    ExitRow{1618, false, "Another installation is already running.", "Wait for it to finish, then try again."},
    ExitRow{1619, false, "Windows Installer could not open this program's installer package.",
            "Reinstall the same version from its maker, then uninstall it."},
    ExitRow{1625, false, "A policy on this PC forbids this uninstall.", "Ask whoever manages this PC to remove it."},
    ExitRow{1641, true, "The uninstaller finished and Windows is restarting to complete it.", ""},
    ExitRow{3010, true, "The uninstaller finished; a restart completes it.", "Restart the PC when convenient."},
};

// The service controller answers with the Windows error it met.
constexpr std::array kSc = {
    ExitRow{0, true, "The service did what was asked.", ""},
    ExitRow{5, false, "Windows refused: changing services needs administrator rights.", kRunAsAdmin},
    ExitRow{1051, false, "Other running services depend on this one, so it was not stopped.",
            "Restart the PC instead."},
    ExitRow{1053, false, "The service did not answer in time.", "Restart the PC and try again."},
    ExitRow{1056, true, "The service is already running.", ""},
    ExitRow{1058, false, "The service is disabled, so it cannot start.",
            "Set it back to Manual or Automatic in Windows Services, then try again."},
    ExitRow{1060, false, "That service is not installed on this PC.", ""},
    ExitRow{1062, true, "The service was not running.", ""},
    ExitRow{1072, false, "The service is being removed and cannot be changed now.", "Restart the PC, then look again."},
};

// Only three codes are known; any other powercfg code gets the generic sentence headed "The power
// plan change".
constexpr std::array kPowercfg = {
    ExitRow{0, true, "Windows changed the power plan.", ""},
    ExitRow{1, false, "Windows' power settings refused the change (the plan may be missing or locked by a policy).",
            "Choose a plan in Windows Settings > System > Power instead."},
    ExitRow{5, false, "Windows refused: changing power plans here needs administrator rights.", kRunAsAdmin},
};

// 1 and 5 are the only failures named; in a chain joined by cmd.exe's "&", the line is keyed by
// its last command, which exitToolOf picks out.
constexpr std::array kIpconfig = {
    ExitRow{0, true, "The network command finished.", ""},
    ExitRow{1, false,
            "Windows could not finish the network command: the DNS Client service is stopped, or a network adapter "
            "refused it.",
            "Restart the PC and try again; that restarts both."},
    ExitRow{5, false, "Windows refused: this network command needs administrator rights.", kRunAsAdmin},
};

// Mixes small Win32 codes with HRESULT-style values above 0xFFFF; those carry a u suffix to fit
// ExitRow's uint32 code, and codeText prints any unlisted one in hexadecimal.
constexpr std::array kDism = {
    ExitRow{0, true, "The Windows image check finished with nothing left to fix.", ""},
    ExitRow{5, false, "Windows refused: repairing the Windows image needs administrator rights.", kRunAsAdmin},
    ExitRow{87, false, "This version of Windows does not know one of the repair's options.",
            "Install the latest Windows updates, then run it again."},
    ExitRow{740, false, "Repairing the Windows image needs administrator rights.", kRunAsAdmin},
    ExitRow{1726, false, "The Windows servicing service stopped in the middle of the repair.",
            "Restart the PC and run it again."},
    ExitRow{3010, true, "The Windows image was repaired; a restart completes it.", "Restart the PC."},
    ExitRow{0x800F081Fu, false, "Windows could not find the files it needs to repair its image.",
            "Connect to the internet (Windows Update supplies the files) and run it again."},
    ExitRow{0x800F0906u, false, "Windows could not download the files it needs to repair its image.",
            "Check the internet connection and run it again."},
    ExitRow{0x800F0907u, false, "A policy on this PC keeps Windows from downloading the repair files.",
            "Ask whoever manages this PC to allow Windows Update repairs."},
    ExitRow{0x800F0954u, false, "Windows could not reach Windows Update for the repair files (a policy sends it elsewhere).",
            "Ask whoever manages this PC to allow Windows Update repairs."},
};

// Both 5 and 740 lead to the administrator advice; a file it cannot repair sends the user to the
// DISM repair, whose codes are in kDism.
constexpr std::array kSfc = {
    ExitRow{0, true, "System File Checker found nothing to repair, or repaired what it found.", ""},
    ExitRow{1, false, "System File Checker found damaged files it could not repair, or could not finish its check.",
            "Run “Repair Windows image (DISM)” first, then run this again."},
    ExitRow{5, false, "Windows refused: System File Checker needs administrator rights.", kRunAsAdmin},
    ExitRow{740, false, "System File Checker needs administrator rights.", kRunAsAdmin},
};

// chkdsk documents its four codes; with /scan, 1 and 2 are no failure.
constexpr std::array kChkdsk = {
    ExitRow{0, true, "Check Disk found no problems.", ""},
    ExitRow{1, true, "Check Disk found errors and fixed them.", ""},
    ExitRow{2, true, "Check Disk finished; it tidied up the disk's records.", ""},
    ExitRow{3, false, "Check Disk found errors it cannot fix while Windows is running.",
            "Back up your files, then restart the PC so Windows can repair the disk while it starts."},
};

// An uninstaller of its own maker's: only its success is known.
constexpr std::array kUninstaller = {
    ExitRow{0, true, "The uninstaller finished.", ""},
};

// Erases each table's array length so tables of different sizes fit in the one std::array kTables;
// rows and count describe the same span as the array they came from.
struct ToolTable {
    std::string_view tool;
    const ExitRow* rows;
    std::size_t count;
    const char* doing;  // what was run, for a code no row knows
};

// Takes N from the array's type, so a row added to a table is counted without touching kTables;
// the pointer stays valid because every table is a namespace-scope constexpr array.
template <std::size_t N>
constexpr ToolTable table(std::string_view tool, const std::array<ExitRow, N>& rows, const char* doing) {
    return {tool, rows.data(), N, doing};
}

// The eight names are distinct, so exitMeaning matches at most one table; they must be lower case,
// as the lookup lower-cases the tool before comparing.
constexpr std::array kTables = {
    table("msiexec", kMsiexec, "The uninstaller"),   table("sc", kSc, "The service change"),
    table("powercfg", kPowercfg, "The power plan change"), table("ipconfig", kIpconfig, "The network command"),
    table("dism", kDism, "The Windows image repair"),  table("sfc", kSfc, "System File Checker"),
    table("chkdsk", kChkdsk, "Check Disk"),           table("uninstaller", kUninstaller, "The uninstaller"),
};

// Codes below 0x10000 print in decimal (1603 stays "1603"). From 0x10000 up, all eight hex digits
// are written, so 0x800F081F prints as "0x800F081F" and 65536 as "0x00010000".
std::string codeText(std::uint32_t code) {
    // The large codes are HRESULTs, which Windows prints in hexadecimal.
    if (code < 0x10000u) return std::to_string(code);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "0x";
    // Walks the nibbles from the most significant (shift 28) down to shift 0, in upper-case digits
    // and keeping leading zeros.
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xFu];
    return out;
}

}  // namespace

// Trace: "\"C:\\Tools\\SC.EXE\" stop x & ipconfig /flushdns" keeps " ipconfig /flushdns" after the
// last unquoted "&", strips the blank and gives "ipconfig". With no "&", "\"C:\\Tools\\SC.EXE\"
// stop x" gives "sc".
std::string exitToolOf(std::wstring_view commandLine) {
    std::wstring_view last = commandLine;
    // quoted flips at each double quote, so an "&" inside quotes does not split the chain; only
    // the text after the last unquoted one is kept.
    for (std::size_t at = 0, quoted = 0; at < commandLine.size(); ++at) {
        if (commandLine[at] == L'"') quoted ^= 1;
        else if (commandLine[at] == L'&' && !quoted) last = commandLine.substr(at + 1);
    }
    while (!last.empty() && (last.front() == L' ' || last.front() == L'\t')) last.remove_prefix(1);
    std::wstring_view program;
    // A quoted program runs to the next quote, blanks included; an unclosed quote takes the rest
    // of the text, as find then answers npos.
    if (!last.empty() && last.front() == L'"') {
        last.remove_prefix(1);
        program = last.substr(0, last.find(L'"'));
    } else {
        // An unquoted program ends at the first blank or tab, or at the end of the text.
        program = last.substr(0, last.find_first_of(L" \t"));
    }
    const std::size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) program.remove_prefix(slash + 1);
    std::string name = lowerAscii(wideTextToUtf8(program));
    // Only a ".exe" suffix is dropped, and only when something precedes it, so a name of just
    // ".exe" stays; ".com" or ".bat" names keep their suffix and match no table.
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

// Scans kTables for the table named like tool, then that table's rows for the code; the first
// matching row comes back with known set.
ExitMeaning exitMeaning(std::string_view tool, std::int64_t code) {
    // Only the low 32 bits count: 4294967296 reads as 0, and a negative code reads as its
    // two's-complement value.
    const auto value = static_cast<std::uint32_t>(code);
    const std::string name = lowerAscii(tool);
    // Stays "The command" when no table has tool's name; otherwise the matching table's doing text
    // heads the fallback sentence.
    const char* doing = "The command";
    for (const ToolTable& t : kTables) {
        if (t.tool != name) continue;
        for (std::size_t i = 0; i < t.count; ++i)
            if (t.rows[i].code == value) return {true, t.rows[i].ok, t.rows[i].words, t.rows[i].advice};
        // Reached only when the tool's table has no row for the code; the loop goes on, but no
        // other table carries the same name.
        doing = t.doing;
    }
    // Every table has a row for 0, so this only answers codes of a tool no table names: success,
    // but with known false.
    if (value == 0) return {false, true, "It finished.", ""};
    // Example: dism with code 2 gives "The Windows image repair did not finish: it stopped with
    // code 2, which it does not explain.", with ok false and the restart advice.
    return {false, false,
            std::string(doing) + " did not finish: it stopped with code " + codeText(value) + ", which it does not explain.",
            "Restart the PC and run it again."};
}

// Adds the exit words only to a finished JSON object carrying an integer code; any other text goes
// back as it came.
std::string withExitWords(std::string_view statusJson, std::string_view tool) {
    // Parses without exceptions: bad JSON yields a discarded value, which is not an object, so the
    // check below returns the text unchanged.
    nlohmann::ordered_json reply = nlohmann::ordered_json::parse(statusJson, nullptr, false);
    if (!reply.is_object() || reply.value("state", "") != "done") return std::string(statusJson);
    const auto code = reply.find("code");
    // A code given as a string or a fraction is not an integer and leaves the reply untouched.
    if (code == reply.end() || !code->is_number_integer()) return std::string(statusJson);
    // Only "msiexec" keeps its own table; every other tool, including an empty name when no run
    // was recorded, is read with the uninstaller table, where only 0 is known.
    const ExitMeaning meaning = exitMeaning(tool == "msiexec" ? tool : std::string_view("uninstaller"), code->get<std::int64_t>());
    // ordered_json keeps insertion order, so these keys follow the reply's own; a key already
    // present is overwritten in place.
    reply["ok"] = meaning.ok;
    reply["words"] = meaning.words;
    reply["advice"] = meaning.advice;
    return dumpOrdered(reply);
}

}  // namespace tamsel
