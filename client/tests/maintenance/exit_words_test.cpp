/*
 * Tests how a tool's exit code is put into words. exitMeaning takes a tool name and a code and
 * returns whether the code is known, whether it counts as success, the words, and the advice.
 * exitToolOf picks the tool whose code a command line returns. withExitWords adds ok and words to
 * a finished status JSON, reading its code against that tool. The tests expect tool names to match
 * in any letter case, so "MsiExec" and "DISM" count as known.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "maintenance/exit_words.h"
#include "maintenance/repair.h"

namespace tamsel {
namespace {

// Every code a screen may meet from the tools the program runs is said in
// words, with advice that fits that code (never a restart-and-Check-Disk
// for everything).
TEST(ExitWords, KnownCodesOfEachToolAreSaidWithFittingAdvice) {
    // Each row gives a tool, a code, whether that code counts as success, and a piece the words
    // must contain and one the advice must contain.
    struct Case {
        const char* tool;
        std::int64_t code;
        bool ok;
        const char* wordsHave;
        const char* adviceHas;  // "" when nothing is left to do
    };
    const Case cases[] = {
        {"msiexec", 1602, false, "cancelled", "Run it again"},
        {"msiexec", 1603, false, "fatal error", "Restart the PC"},
        {"msiexec", 1605, false, "not installed any more", "refresh the list"},
        {"msiexec", 1618, false, "Another installation", "Wait for it to finish"},
        {"msiexec", 1625, false, "policy", "whoever manages this PC"},
        {"MsiExec", 3010, true, "a restart completes it", "Restart the PC"},
        {"msiexec", 1641, true, "restarting", ""},
        {"sc", 5, false, "administrator rights", "as administrator"},
        {"sc", 1060, false, "not installed", ""},
        {"sc", 1058, false, "disabled", "Manual or Automatic"},
        {"sc", 1053, false, "did not answer in time", "Restart the PC"},
        {"powercfg", 1, false, "refused the change", "Windows Settings > System > Power"},
        {"ipconfig", 1, false, "DNS Client service", "Restart the PC"},
        {"dism", 740, false, "administrator rights", "as administrator"},
        {"DISM", 0x800F081F, false, "could not find the files", "Connect to the internet"},
        {"dism", -2146498529, false, "could not find the files", "Connect to the internet"},  // the same code, signed
        {"dism", 0x800F0906, false, "could not download", "internet connection"},
        {"dism", 87, false, "does not know one of the repair's options", "latest Windows updates"},
        {"sfc", 1, false, "could not repair", "Repair Windows image (DISM)"},
        {"sfc", 0, true, "found nothing to repair", ""},
        {"chkdsk", 1, true, "fixed them", ""},
        {"chkdsk", 3, false, "cannot fix while Windows is running", "restart the PC"},
    };
    // Every row must be known, so a code missing from a tool's table fails here rather than
    // falling through to the generic wording.
    for (const Case& c : cases) {
        // Labels each failure with the row's tool and code, since all rows share one set of
        // expectations.
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.code));
        const ExitMeaning m = exitMeaning(c.tool, c.code);
        EXPECT_TRUE(m.known);
        EXPECT_EQ(m.ok, c.ok);
        EXPECT_NE(m.words.find(c.wordsHave), std::string::npos) << m.words;
        // An empty advice piece demands advice that is exactly empty, not merely containing "",
        // which every string would.
        if (*c.adviceHas == '\0') EXPECT_EQ(m.advice, "");
        else EXPECT_NE(m.advice.find(c.adviceHas), std::string::npos) << m.advice;
        // No known code, successful or not, may carry the generic Check Disk wording in its words
        // or advice.
        EXPECT_EQ(m.words.find("Check Disk first"), std::string::npos);
        EXPECT_EQ(m.advice.find("Check Disk"), std::string::npos);
    }
}

// A code no row knows still says what failed, its code and one next step;
// a large code is written the way Windows prints it.
TEST(ExitWords, UnknownCodesSayWhatFailedTheCodeAndOneStep) {
    struct Case {
        const char* tool;
        std::int64_t code;
        const char* words;
    };
    // The last row has no tool and code -1. The words fall back to "The command", and -1 is
    // printed as its 32-bit unsigned form, 0xFFFFFFFF.
    const Case cases[] = {
        {"ipconfig", 7, "The network command did not finish: it stopped with code 7, which it does not explain."},
        {"msiexec", 1234, "The uninstaller did not finish: it stopped with code 1234, which it does not explain."},
        {"dism", 0x800F0922, "The Windows image repair did not finish: it stopped with code 0x800F0922, which it does not explain."},
        {"netsh", 1, "The command did not finish: it stopped with code 1, which it does not explain."},
        {"", -1, "The command did not finish: it stopped with code 0xFFFFFFFF, which it does not explain."},
    };
    for (const Case& c : cases) {
        const ExitMeaning m = exitMeaning(c.tool, c.code);
        EXPECT_FALSE(m.known) << c.tool;
        EXPECT_FALSE(m.ok) << c.tool;
        EXPECT_EQ(m.words, c.words);
        // Every unknown code gets this one restart step, whatever the tool.
        EXPECT_EQ(m.advice, "Restart the PC and run it again.");
    }
    // A code of 0 still counts as ok for a tool with no table of its own.
    EXPECT_TRUE(exitMeaning("netsh", 0).ok);
}

// The folder and ".exe" are dropped and the name is lower-cased. When commands are joined by
// unquoted "&", the last one counts. An empty line gives an empty tool.
TEST(ExitWords, TheToolIsTheLastProgramACommandLineRuns) {
    struct Case {
        const wchar_t* line;
        const char* tool;
    };
    const Case cases[] = {
        {L"\"C:\\Windows\\system32\\ipconfig.exe\" /flushdns", "ipconfig"},
        {L"\"C:\\W\\system32\\ipconfig.exe\" /release & \"C:\\W\\system32\\ipconfig.exe\" /renew & \"C:\\W\\sys\\Dism.exe\" /x",
         "dism"},
        {L"MsiExec.exe /X{23170F69-40C1-2702-1900-000001000000}", "msiexec"},
        {L"\"C:\\Program Files\\A & B\\unins000.exe\" /SILENT", "unins000"},  // "&" inside quotes is a name
        {L"C:\\Windows\\System32\\sfc.exe", "sfc"},
        {L"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(exitToolOf(c.line), c.tool);
    // Every repair's code is read against the tool that ends it.
    for (const RepairAction& a : repairCatalogue()) {
        // Only these repairs are checked. Others in the catalogue pass without any expectation.
        if (a.id == "flushdns" || a.id == "netrenew") {
            EXPECT_EQ(exitToolOf(a.command), "ipconfig") << a.id;
        } else if (a.id == "dism" || a.id == "dism_check") {
            EXPECT_EQ(exitToolOf(a.command), "dism") << a.id;
        } else if (a.id == "sfc" || a.id == "chkdsk") {
            EXPECT_EQ(exitToolOf(a.command), a.id);
        }
    }
}

// withExitWords parses the status and, only when state is "done" and code is a number, adds ok and
// words from exitMeaning.
TEST(ExitWords, AFinishedUninstallersStatusCarriesItsWords) {
    auto parsed = [](const std::string& text) { return nlohmann::json::parse(text); };
    nlohmann::json done = parsed(withExitWords(R"({"state":"done","code":1605})", "msiexec"));
    EXPECT_EQ(done["code"], 1605);
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["words"], "Windows Installer says this program is not installed any more.");
    // Another maker's uninstaller: its codes are its own.
    done = parsed(withExitWords(R"({"state":"done","code":1605})", "unins000"));
    EXPECT_EQ(done["words"], "The uninstaller did not finish: it stopped with code 1605, which it does not explain.");
    // A status still running, an empty text, and a non-numeric code all come back unchanged, byte
    // for byte.
    EXPECT_EQ(withExitWords(R"({"state":"running"})", "msiexec"), R"({"state":"running"})");
    EXPECT_EQ(withExitWords("", "msiexec"), "");
    EXPECT_EQ(withExitWords(R"({"state":"done","code":"x"})", "msiexec"), R"({"state":"done","code":"x"})");
}

}  // namespace
}  // namespace tamsel
