#pragma once
// The program's own start at sign-in: a scheduled task of the current user
// that runs it with the highest available rights and "--tray". The task is
// registered through the Task Scheduler with its definition as text; the old
// Run value named after the product is removed whichever way the setting goes.
#include <string>
#include <string_view>

namespace tamsel {

inline constexpr std::string_view kLogonTaskName = "Tamsel";

// "DOMAIN\user", or the bare user name when the domain is empty.
std::string logonTaskUserId(std::string_view domain, std::string_view user);

// "&", "<" and ">" as entities; nothing else is touched, as the values only
// ever stand in element text.
std::string escapeTaskXmlText(std::string_view text);

// The task definition (UTF-8, CR LF line ends, final CR LF); userId and
// programPath are escaped here.
std::string logonTaskXml(std::string_view userId, std::string_view programPath);

// The file schtasks reads: the byte-order mark FF FE, then the text as
// UTF-16 little-endian.
std::string logonTaskFileBytes(std::string_view xml);

// The command line of schtasks started directly from program (its full
// path) to delete the task; every argument quoted by the Windows rules.
std::string schtasksDeleteCommandLine(std::string_view program);

}  // namespace tamsel
