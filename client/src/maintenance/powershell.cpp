/*
 * Builds PowerShell command lines: text is turned into UTF-16, split into little-endian byte pairs
 * and base64-encoded, both for whole scripts passed through -EncodedCommand and for values
 * embedded as self-decoding expressions.
 */
#include "maintenance/powershell.h"

#include "base/text.h"

namespace tamsel {

std::string base64Utf16(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first: 'A' (0x0041) becomes the bytes 0x41, 0x00.
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    }
    return base64Encode(bytes);
}

std::string base64Utf16Script(std::string_view utf8Script) { return base64Utf16(utf8ToUtf16(utf8Script)); }

std::string powerShellString(std::string_view utf8Value) {
    // The base64 alphabet has no single quote, so the literal cannot be closed early;
    // Unicode.GetString reverses the UTF-16LE encoding.
    return "([Text.Encoding]::Unicode.GetString([Convert]::FromBase64String('" + base64Utf16Script(utf8Value) +
           "')))";
}

std::string powerShellTryScript(std::string_view command) {
    // 'Stop' makes non-terminating errors terminating as well, so any error the command raises
    // ends in catch and exit code 1.
    return "$ErrorActionPreference='Stop'; try { " + std::string(command) + "; exit 0 } catch { exit 1 }";
}

std::string powerShellParameters(std::string_view utf8Script) {
    // -NonInteractive: a prompt inside a hidden window would wait unseen until
    // the runner's time limit.
    return "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand " +
           base64Utf16Script(utf8Script);
}

}  // namespace tamsel
