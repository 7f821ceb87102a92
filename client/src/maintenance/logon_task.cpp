/*
 * Builds the text pieces for the sign-in task: the user id, the task definition, the bytes of its
 * file, and the schtasks command line that deletes it. logonTaskUserId's result and the program
 * path go into logonTaskXml, which escapes both itself, so callers pass them raw.
 * logonTaskFileBytes then turns that UTF-8 text into the UTF-16 form its XML declaration names.
 */
#include "maintenance/logon_task.h"

#include "base/command_line.h"
#include "base/text.h"

namespace tamsel {

std::string logonTaskUserId(std::string_view domain, std::string_view user) {
    // An empty domain gives the bare name, so no leading backslash reaches the task's UserId.
    if (domain.empty()) return std::string(user);
    return std::string(domain) + "\\" + std::string(user);
}

std::string escapeTaskXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte, so UTF-8 sequences pass through untouched; "a&b" becomes "a&amp;b".
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The same escaped user id fills both the logon trigger and the principal, so the task starts at
// that user's sign-in and runs as that user.
std::string logonTaskXml(std::string_view userId, std::string_view programPath) {
    const std::string user = escapeTaskXmlText(userId);
    const std::string program = escapeTaskXmlText(programPath);
    const char* settings[] = {
        "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
        "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
        "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
        "<AllowHardTerminate>false</AllowHardTerminate>",
        "<StartWhenAvailable>true</StartWhenAvailable>",
        "<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
        "<IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>",
        "<AllowStartOnDemand>true</AllowStartOnDemand>",
        "<Enabled>true</Enabled>",
        "<Hidden>false</Hidden>",
        "<RunOnlyIfIdle>false</RunOnlyIfIdle>",
        "<WakeToRun>false</WakeToRun>",
        "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
        "<Priority>7</Priority>",
    };
    std::string xml;
    auto line = [&xml](std::string_view indent, std::string_view text) {
        xml.append(indent).append(text).append("\r\n");
    };
    // The declaration says UTF-16 while this string is UTF-8; it matches once the text is
    // converted, as logonTaskFileBytes does.
    line("", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    line("", "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">");
    line("  ", "<RegistrationInfo><Description>Starts Tamsel so scheduled maintenance can run.</Description>"
               "</RegistrationInfo>");
    line("  ", "<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" + user +
                   "</UserId></LogonTrigger></Triggers>");
    line("  ", "<Principals><Principal id=\"Author\"><UserId>" + user +
                   "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel>"
                   "</Principal></Principals>");
    line("  ", "<Settings>");
    for (const char* setting : settings) line("    ", setting);
    line("  ", "</Settings>");
    // The program path is element text, so blanks in it need no quoting; --tray is the only
    // argument.
    line("  ", "<Actions Context=\"Author\"><Exec><Command>" + program +
                   "</Command><Arguments>--tray</Arguments></Exec></Actions>");
    line("", "</Task>");
    return xml;
}

std::string logonTaskFileBytes(std::string_view xml) {
    std::u16string units = utf8ToUtf16(xml);
    // FF FE first, then each UTF-16 unit low byte first: "A" (U+0041) adds 41 00, so the size is 2
    // plus 2 per unit.
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xffu));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::string schtasksDeleteCommandLine(std::string_view program) {
    // Both the program and the task name go through the Windows quoting rules; /F deletes without
    // asking for confirmation.
    return quoteWindowsArgument(program) + " /Delete /TN " + quoteWindowsArgument(kLogonTaskName) + " /F";
}

}  // namespace tamsel
