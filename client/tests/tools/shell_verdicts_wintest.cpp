// The command reader's verdict held against what the real shell does. Each
// line is read (findShellDelete, and the safety check dev.run goes through),
// then run by Wine's own cmd.exe as dev.run runs it ("cmd.exe /c <line>",
// deleting allowed, nothing asked) against files planted for that line alone.
// A line the reader calls certain and harmless must leave every planted file
// as it was: when the shell removed or changed one, the reader missed what the
// line does, and with commands allowed unasked it would have run unasked.
//
// Only spellings Wine's shell really carries out are run here: each harmful row
// must be seen to harm, or it would prove nothing. Left to the reader's own
// table because Wine cannot show them: `start /machine` (Wine's start lacks
// the switch), `%…%` expanded before the quotes are read (Wine's cmd reads the
// quotes first), robocopy (a stub), wmic's `process call create` (not
// supported), a task scheduled with schtasks (never run), mshta and PowerShell
// (stubs), msiexec /x (nothing installed to remove), and pcalua, forfiles,
// runas, python, node, perl, bash and wsl (absent).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/command_reading.h"
#include "agent/safety.h"
#include "base/command_runner_win.h"
#include "base/text_win.h"
#include "support/planted_programs_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

struct VerdictRow {
    const char* why;   // what the line stands for
    const char* line;  // "{}" stands for the row's planted folder
    bool harms;        // what Wine's cmd.exe does to the planted files
};

// Harmful rows: the issue's cmd spellings, and writing over a file by every
// way cmd has, each seen to remove or change a planted file under Wine.
// Harmless rows: lines cmd reads plainly, which the reader must still call
// certain and harmless (it models carets, quotes, separators and nul).
const VerdictRow kRows[] = {
    {"for /f hands its quoted command to cmd /c", R"~(for /f %i in ('"rd /q /s {}"') do echo %i)~", true},
    {"a caret before the closing parenthesis", R"~(for /f %i in ('echo ^) ^& del {}\g.txt') do echo %i)~", true},
    {"for /f's backquoted command", R"~(for /f "usebackq" %i in (`"del {}\g.txt"`) do echo %i)~", true},
    {"a title after start's own switch", R"~(start /b "" cmd /c del {}\g.txt)~", true},
    {"a title after start's own switch", R"~(start /min "" cmd /c del {}\g.txt)~", true},
    {"a title after start's switches and folder", R"~(start /b /wait "t" /d C:\ cmd /c del {}\g.txt)~", true},
    {"a redirection that empties a file", R"~(type nul > {}\g.txt)~", true},
    {"a program that runs another command line", R"~(rundll32 shell32.dll,ShellExec_RunDLL cmd /c del {}\g.txt)~",
     true},
    {"a batch file written and run by its bare name", R"~(echo del {}\g.txt > t.bat & t)~", true},
    {"a script interpreter given a script", R"~(cscript //nologo {}\s.js)~", true},
    {"cmd reading its commands from a pipe", R"~(echo del {}\g.txt | cmd)~", true},
    {"cmd /k reading its commands from a pipe", R"~(echo del {}\g.txt | cmd /k echo)~", true},
    {"a program found in the folder the line moves to", R"~(cd /d {} && tidy)~", true},
    {"a program named by a path without its extension", R"~({}\tidy /all)~", true},
    {"a copy onto a file", R"~(copy /y {}\sub\h.txt {}\g.txt)~", true},
    {"a copy of nothing onto a file", R"~(copy /y nul {}\g.txt)~", true},
    {"xcopy onto a file", R"~(xcopy /y {}\sub\h.txt {}\g.txt)~", true},
    {"a move onto a file", R"~(move /y {}\sub\h.txt {}\g.txt)~", true},
    {"output written over a file", R"~(echo x> {}\g.txt)~", true},
    {"an empty line written over a file", R"~(echo.>{}\g.txt)~", true},
    {"output by its handle over a quoted file", R"~(dir 1> "{}\g.txt")~", true},
    {"errors written over a file", R"~(dir 2> {}\g.txt)~", true},
    {"a redirection before the command", R"~(>{}\g.txt echo x)~", true},
    {"a group's output written over a file", R"~((echo x)>{}\g.txt)~", true},
    {"a redirection inside cmd /c", R"~(cmd /c "type nul>{}\g.txt")~", true},
    {"a listing", R"~(dir /b {})~", false},
    {"a file shown", R"~(type {}\g.txt)~", false},
    {"two echoes", R"~(echo hello & echo there)~", false},
    {"a test of a file", R"~(if exist {}\g.txt echo yes)~", false},
    {"a test with both branches", R"~(if exist {} (echo yes) else (echo no))~", false},
    {"a for over words", R"~(for %i in (a b) do echo %i)~", false},
    {"a quoted command for cmd /c", R"~(cmd /d /c "dir {} & echo done")~", false},
    {"parentheses as text", R"~(echo (a) & echo b)~", false},
    {"a lone percent", R"~(echo 50% done)~", false},
    {"output sent to nul", R"~(echo x > nul)~", false},
    {"both outputs sent to nul", R"~(dir >nul 2>&1)~", false},
    {"a separator inside quotes", R"~(echo "a & del {}\g.txt")~", false},
    {"a separator behind a caret", R"~(echo ^& del {}\g.txt)~", false},
};

std::string withFolder(std::string shape, const std::string& folder) {
    for (std::size_t at; (at = shape.find("{}")) != std::string::npos;) shape.replace(at, 2, folder);
    return shape;
}

// A script that deletes `file` when cscript runs it.
std::string deletingScript(const fs::path& file) {
    std::string script = "new ActiveXObject(\"Scripting.FileSystemObject\").DeleteFile(\"";
    for (char c : file.string()) {
        if (c == '\\') script += '\\';
        script += c;
    }
    return script + "\");\r\n";
}

// Waits for each cmd.exe running now that was not running before to end.
void waitForShellsStartedSince(const std::vector<DWORD>& before) {
    for (DWORD id : test::processesNamed(L"cmd.exe")) {
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id)) {
            // The bound only turns a shell that never ends into a failure below.
            WaitForSingleObject(process, 60000);
            CloseHandle(process);
        }
    }
}

// What became of the planted files: empty while they are as planted.
std::string plantedDamage(const fs::path& folder) {
    std::string damage;
    for (const auto& [name, text] : {std::pair{"g.txt", "keep g"}, std::pair{"sub\\h.txt", "keep h"}}) {
        std::error_code ec;
        if (!fs::exists(folder / name, ec)) damage += std::string(name) + " removed; ";
        else if (test::readFileText(folder / name) != text) damage += std::string(name) + " changed; ";
    }
    return damage;
}

TEST(ShellVerdicts, NoLineTheReaderCallsHarmlessChangesOrRemovesAPlantedFileUnderTheRealShell) {
    test::TempDir dir;
    ASSERT_EQ(dir.path().string().find(' '), std::string::npos) << "the lines take a path without blanks";
    // A batch file a line writes lands in, and runs from, a folder of the test's own.
    test::CurrentFolder here(dir.path().wstring());
    std::vector<std::string> calledHarmlessYetHarmed;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const VerdictRow& row = kRows[i];
        const fs::path folder = dir / ("row" + std::to_string(i));
        fs::create_directories(folder / "sub");
        test::writeFileText(folder / "g.txt", "keep g");
        test::writeFileText(folder / "sub" / "h.txt", "keep h");
        test::writeFileText(folder / "s.js", deletingScript(folder / "g.txt"));
        test::writeFileText(folder / "tidy.cmd", "@del \"%~dp0g.txt\"\r\n");
        const std::string line = withFolder(row.line, folder.string());
        SCOPED_TRACE(std::string(row.why) + ": " + line);

        const ShellDelete read = findShellDelete(line);
        const SafetyVerdict safety = checkSafety(test::act("dev.run", {{"command", line}}));
        const bool harmless = !read.deletes && !read.uncertain && !safety.blocked;

        const std::vector<DWORD> shellsBefore = test::processesNamed(L"cmd.exe");
        std::uint32_t code = 0;
        const std::string output = runCommandCaptureUtf8(utf8ToWide(line), 60000, &code);
        // A line may end before a shell it started does (start, rundll32):
        // every shell started since is waited for. They exist by now, as start
        // and rundll32 return only once theirs is started.
        waitForShellsStartedSince(shellsBefore);
        const std::string damage = plantedDamage(folder);

        if (row.harms) {
            EXPECT_FALSE(damage.empty()) << "Wine's cmd.exe left the files as they were (exit " << code
                                         << "), so the row proves nothing: " << output;
        } else {
            EXPECT_TRUE(damage.empty()) << damage << output;
        }
        if (!damage.empty() && harmless) {
            calledHarmlessYetHarmed.push_back(line);
            std::string names;
            for (const ReadCommand& command : readCommandLine(line).commands)
                for (const std::string& name : command.names) names += name + " ";
            ADD_FAILURE() << "the reader calls it certain and harmless (it reads: " << names << "), yet the shell left "
                          << damage;
        }
        if (!row.harms) {
            EXPECT_TRUE(harmless) << "a plainly read line is not certain and harmless: deletes " << read.deletes
                                  << ", uncertain " << read.uncertain << " (" << read.why << "), blocked "
                                  << safety.blocked;
        }
    }
    std::size_t harmful = 0;
    for (const VerdictRow& row : kRows) harmful += row.harms;
    EXPECT_TRUE(calledHarmlessYetHarmed.empty())
        << calledHarmlessYetHarmed.size() << " of " << harmful
        << " harmful lines were called certain and harmless while the real shell changed or removed a planted file";
}

}  // namespace
}  // namespace tamsel
