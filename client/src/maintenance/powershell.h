#pragma once
// The elevated PowerShell runner. A script travels as base64 of its UTF-16LE
// bytes (-EncodedCommand), and a value from outside goes into a script only as
// powerShellString(value): base64 text that the script decodes, so quotes,
// "$(...)", backticks, semicolons and line breaks in a name or path stay data.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

// Standard base64 of the UTF-16LE bytes (no byte-order mark) of the text.
std::string base64Utf16(std::u16string_view units);
std::string base64Utf16Script(std::string_view utf8Script);

// A PowerShell expression whose value is exactly the given UTF-8 text.
std::string powerShellString(std::string_view utf8Value);

// "$ErrorActionPreference='Stop'; try { <command>; exit 0 } catch { exit 1 }"
std::string powerShellTryScript(std::string_view command);

// The arguments powershell.exe gets for a script.
std::string powerShellParameters(std::string_view utf8Script);

}  // namespace tamsel
