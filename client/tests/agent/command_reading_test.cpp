#include "agent/command_reading.h"

#include <gtest/gtest.h>

#include "agent/safety.h"

namespace tamsel {
namespace {

using nlohmann::json;

// What the reader makes of a line, as the safety check and the executor act
// on it.
enum class Verdict {
    harmless,     // read whole, and nothing in it deletes or writes over a file
    deletes,      // read whole; it deletes or writes over a file
    destructive,  // read; it deletes recursively or wipes: refused outright
    uncertain,    // part of it is not read for certain: never run unasked
    unsureDelete,  // not read for certain, and a delete in what was read (a redirection into a file is one)
};

const char* nameOf(Verdict v) {
    switch (v) {
        case Verdict::harmless: return "harmless";
        case Verdict::deletes: return "deletes";
        case Verdict::destructive: return "destructive";
        case Verdict::uncertain: return "uncertain";
        case Verdict::unsureDelete: return "unsure delete";
    }
    return "?";
}

Verdict verdictOf(const ShellDelete& d) {
    if (d.destructive) return Verdict::destructive;
    if (d.uncertain) return d.deletes ? Verdict::unsureDelete : Verdict::uncertain;
    return d.deletes ? Verdict::deletes : Verdict::harmless;
}

struct Row {
    const char* command;
    Verdict verdict;
};

// A line counts as harmless only where every construct in it is one the
// reader models exactly; what it does not model makes the line uncertain,
// and whatever writes over a file the user has counts as a delete.
TEST(CommandReading, CertainOnlyWhereEveryConstructIsModelled) {
    using enum Verdict;
    const std::vector<Row> rows = {
        // for /f hands its command to cmd /c, which takes the outer quotes
        // off; a caret keeps a parenthesis from closing the set.
        {R"~(for /f %i in ('"rd /q /s C:\x"') do echo %i)~", destructive},
        {R"~(for /f %i in ('echo ^) ^& del C:\x\a.txt') do echo %i)~", deletes},
        {R"~(for /f "usebackq" %i in (`"del C:\x\a.txt"`) do echo %i)~", deletes},
        {R"~(for/f %i in ('del C:\x\a.txt') do echo %i)~", deletes},
        // start: a title may come after start's own switches.
        {R"~(start /b "" cmd /c del C:\x\a.txt)~", deletes},
        {R"~(start /min "" cmd /c del C:\x\a.txt)~", deletes},
        {R"~(start /machine amd64 cmd /c del C:\x\a.txt)~", deletes},
        {R"~(start /b /wait "t" /d C:\ cmd /c del C:\x\a.txt)~", deletes},
        {R"~(start /unknownswitch cmd /c echo hi)~", uncertain},
        // cmd fills in %...% and !...! before it reads quotes and operators.
        {R"~(echo %windir:"=%& rd /q /s C:\x & echo ")~", uncertain},
        {R"~(dir "%USERPROFILE%")~", uncertain},
        {R"~(echo !x:a=b! & echo done)~", uncertain},
        {R"~(cmd /z /c echo hi)~", uncertain},
        {R"~(echo del C:\x\a.txt | cmd /k echo)~", uncertain},
        {R"~(echo del C:\x\a.txt | cmd)~", uncertain},
        {R"~(echo print(1) | python)~", uncertain},
        // Redirections: to a device the line is read whole; to a file it
        // writes over what the user had.
        {R"~(type nul > C:\x\a.txt)~", unsureDelete},
        {R"~(echo.>C:\x\a.txt)~", unsureDelete},
        {R"~(dir 1> "C:\x\a.txt")~", unsureDelete},
        {R"~(echo a >> C:\x\log.txt)~", unsureDelete},
        {R"~(echo del C:\x\a.txt > t.bat & t)~", unsureDelete},
        {R"~(cmd /c "echo hi 2>C:\x\a.txt")~", unsureDelete},
        {R"~(dir >nul 2>&1)~", harmless},
        {R"~(dir 2>NUL)~", harmless},
        {R"~(echo hello > CON)~", harmless},
        {R"~(ping -n 1 127.0.0.1 >nul && echo up)~", harmless},
        // Copies and moves land on files: a delete for this switch.
        {R"~(copy /y C:\a.txt C:\x\a.txt)~", deletes},
        {R"~(copy nul C:\x\a.txt)~", deletes},
        {R"~(move C:\a.txt C:\x)~", deletes},
        {R"~(xcopy /y C:\a C:\x)~", deletes},
        {R"~(robocopy C:\a C:\x a.txt)~", deletes},
        {R"~(robocopy C:\empty C:\x /MIR)~", destructive},
        {R"~(robocopy C:\empty C:\x /purge)~", destructive},
        {R"~(robocopy C:\a C:\x /MOV)~", deletes},
        {R"~(robocopy C:\a C:\x /move)~", deletes},
        {R"~(tar -cf C:\x\a.txt C:\y)~", deletes},
        {R"~(powercfg /batteryreport /output C:\x\a.txt)~", deletes},
        {R"~(reg export HKCU\Software\App C:\x\a.txt /y)~", deletes},
        {R"~(tar -tf C:\x\a.tar)~", harmless},
        {R"~(powercfg /list)~", harmless},
        // Programs that run another command line or code.
        {R"~(wmic process call create "cmd /c del C:\x\a.txt")~", unsureDelete},
        {R"~(schtasks /create /sc once /st 00:00 /tn t /tr "cmd /c del C:\x\a.txt")~", unsureDelete},
        {R"~(rundll32 shell32.dll,ShellExec_RunDLL cmd /c del C:\x\a.txt)~", uncertain},
        {R"~(pcalua -a cmd -c "/c del C:\x\a.txt")~", uncertain},
        {R"~(mshta vbscript:Execute("x"))~", uncertain},
        {R"~(cscript //nologo C:\x\a.vbs)~", uncertain},
        {R"~(msiexec /x {11111111-2222-3333-4444-555555555555} /qn)~", unsureDelete},
        {R"~(python -c "import shutil; shutil.rmtree('C:/x')")~", uncertain},
        {R"~(node -e "require('fs').rmSync('C:/x', {recursive: true})")~", uncertain},
        {R"~(perl -e "unlink 'C:/x/a.txt'")~", uncertain},
        {R"~(bash -c "rm C:/x/a.txt")~", uncertain},
        {R"~(wsl rm /mnt/c/x/a.txt)~", uncertain},
        {R"~(forfiles /p C:\x /c "cmd /c echo 0x26 del @path")~", uncertain},
        {R"~(forfiles /p C:\x /m *.txt /c "cmd /c del @path")~", deletes},
        // PowerShell: strings that run code, Unicode blanks, member and
        // static calls, script blocks made from text, aliases, writers.
        {R"~(powershell -c "\"$(echo \"a\"; ri C:\x\a.txt)\"")~", deletes},
        {"powershell -c \"ri\xC2\xA0" R"~(C:\x\a.txt")~", uncertain},
        {"ri\xC2\xA0" R"~(C:\x\a.txt)~", uncertain},
        {R"~(powershell -c "(New-Object -ComObject Scripting.FileSystemObject).DeleteFile('C:\x\a.txt')")~", uncertain},
        {R"~(powershell -c "(New-Object -ComObject Scripting.FileSystemObject).DeleteFolder('C:\x')")~", uncertain},
        {R"~(powershell -c "[Microsoft.VisualBasic.FileIO.FileSystem]::DeleteDirectory('C:\x', 'DeleteAllFiles')")~",
         uncertain},
        {R"~(powershell -c "(gi C:\x\a.txt).'Delete'()")~", uncertain},
        {R"~(powershell -c "(gi C:\x\a.txt).Delete.Invoke()")~", uncertain},
        {R"~(powershell -c "[ScriptBlock]::Create('ri C:\x\a.txt').Invoke()")~", uncertain},
        {R"~(powershell -c "$ExecutionContext.InvokeCommand.InvokeScript('ri C:\x\a.txt')")~", uncertain},
        {R"~(powershell -c "[Diagnostics.Process]::Start('cmd','/c del C:\x\a.txt')")~", uncertain},
        {R"~(powershell -c "[IO.StreamWriter]'C:\x\a.txt'")~", uncertain},
        {R"~(powershell -c "Start-Process -ArgumentList '/c del C:\x\a.txt' cmd")~", deletes},
        {R"~(powershell -c "Start-Process cmd $args")~", uncertain},
        {R"~(powershell -c "cmd /c (Get-Content C:\x\line.txt)")~", uncertain},
        {R"~(powershell -c "Set-Alias z ri; z C:\x\a.txt")~", uncertain},
        {R"~(powershell -c "sal z ri; z C:\x\a.txt")~", uncertain},
        {R"~(powershell -c "Get-Item C:\x\a.txt | ForEach-Object Delete")~", unsureDelete},
        {R"~(powershell -c "Remove-ItemProperty -Path HKCU:\Software\App -Name x")~", deletes},
        {R"~(powershell -c "Clear-RecycleBin -Force")~", deletes},
        {R"~(powershell -c "Clear-Content C:\x\a.txt")~", deletes},
        {R"~(powershell -c "clc C:\x\a.txt")~", deletes},
        {R"~(powershell -c "Set-Content C:\x\a.txt ''")~", deletes},
        {R"~(powershell -c "sc C:\x\a.txt ''")~", deletes},
        {R"~(powershell -c "'' | Out-File C:\x\a.txt")~", deletes},
        {R"~(powershell -c "Copy-Item C:\a.txt C:\x\a.txt -Force")~", deletes},
        {R"~(powershell -c "Get-Date > C:\x\a.txt")~", unsureDelete},
        {R"~(powershell -c "Get-Date > $null")~", harmless},
        // Values that become a program's switches or a cmdlet's parameters
        // unseen.
        {R"~(powershell -c "$p = @{Path='C:\x'; Recurse=$true}; Remove-Item @p")~", unsureDelete},
        {R"~(powershell -c "$PSDefaultParameterValues['Remove-Item:Recurse'] = $true; ri C:\x")~", unsureDelete},
        {R"~(powershell -c "$m = '/MIR'; robocopy C:\empty C:\x $m")~", unsureDelete},
        {R"~(powershell -c "Get-ChildItem $env:TEMP")~", harmless},
        // Tools that run what they were set up with, or install.
        {R"~(git -c alias.st="!del C:\x\a.txt" st)~", uncertain},
        {R"~(git st)~", uncertain},
        {R"~(git rm C:\x\a.txt)~", deletes},
        {R"~(git log --oneline -5)~", harmless},
        {R"~(npm run clean)~", uncertain},
        {R"~(winget install SomeApp)~", uncertain},
        {R"~(start "" C:\x\a.lnk)~", uncertain},
        {R"~(cd /d C:\x && tidy)~", uncertain},
        {R"~(C:\x\tidy /all)~", uncertain},
        {R"~(powershell -c "& C:\x\tidy")~", uncertain},
        {R"~(powershell -c "$env:PATH = 'C:\x'; ipconfig")~", uncertain},
        {R"~(doskey d=del $*)~", uncertain},
        {R"~(reg add HKCU\Software\Microsoft\Windows\CurrentVersion\Run /v x /d "cmd /c del C:\x\a.txt")~", uncertain},
        {R"~(regedit /s C:\x\a.reg)~", uncertain},
        {R"~(reg add HKCU\Software\App /v Size /t REG_DWORD /d 2 /f)~", harmless},
        {R"~(C:\Windows\System32\ipconfig.exe /all)~", harmless},
        {R"~(cd\ & dir)~", harmless},
        // Known programs with plain literal arguments stay read whole.
        {R"~(ipconfig /all)~", harmless},
        {R"~(dir C:\x)~", harmless},
        {R"~(git status)~", harmless},
        {R"~(echo hello world)~", harmless},
        {R"~(echo 50% done)~", harmless},
        {R"~(python --version)~", harmless},
        {R"~(wmic os get caption)~", harmless},
        {R"~(schtasks /query /fo list)~", harmless},
        {R"~(start "" notepad)~", harmless},
        {R"~(cmd /d /c "dir C:\x & echo done")~", harmless},
        {R"~(for %i in (a b) do echo %i)~", harmless},
        {R"~(echo (a) & echo b)~", harmless},
        {R"~(if exist C:\x (echo yes) else (echo no))~", harmless},
        {R"~(powershell -c "Get-ChildItem C:\x")~", harmless},
        {R"~(powershell -c "Get-Process | Sort-Object CPU -Descending | Select-Object -First 5")~", harmless},
        {R"~(powershell -c "Get-ChildItem C:\x | Where-Object { $_.Length -gt 1kb } | ForEach-Object { $_.Name }")~",
         harmless},
        {R"~(powershell -c "Write-Output \"user $env:USERNAME\"")~", harmless},
        {R"~(powershell -NoProfile -c "Get-Date -Format yyyy; Get-Service | Where-Object Status -eq Running")~",
         harmless},
    };
    for (const auto& row : rows) {
        const ShellDelete d = findShellDelete(row.command);
        const Verdict got = verdictOf(d);
        EXPECT_EQ(nameOf(got), std::string(nameOf(row.verdict)))
            << row.command << "\n  label: " << d.label << "\n  why: " << d.why;
        if (d.uncertain) {
            EXPECT_FALSE(d.why.empty()) << row.command;
        }
        Action step;
        step.tool = "dev.run";
        step.args = {{"command", row.command}};
        const SafetyVerdict v = checkSafety(step);
        EXPECT_EQ(v.blocked, got == destructive) << row.command << ": " << v.reason;
    }
}

}  // namespace
}  // namespace tamsel
