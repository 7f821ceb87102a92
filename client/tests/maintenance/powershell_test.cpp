/*
 * Checks the PowerShell encoding helpers. base64Utf16Script must turn UTF-8 into base64 of its
 * UTF-16LE bytes, and powerShellParameters and powerShellTryScript must build the command line and
 * the try/exit wrapper around it. powerShellString must carry any text only as a base64 literal
 * decoded at run time. The two local decoders reverse that encoding, so results can be checked by
 * round trip as well as against fixed vectors.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "maintenance/powershell.h"

namespace tamsel {
namespace {

// Takes 6 bits per character and emits a byte whenever 8 are held. For "YQA=", Y and Q (24, 16)
// give 1552 with 12 bits, so byte 97 'a' is emitted with 4 bits left. A then yields byte 0, and
// '=' ends the loop, leaving "a\0". Only the low bits are read, so bits shifted out of value do
// not matter.
std::string decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        auto at = alphabet.find(c);
        if (at == std::string::npos) ADD_FAILURE() << "not base64: " << c;
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// Joins byte pairs low byte first into UTF-16 units, so surrogate pairs reach utf16ToUtf8 intact.
// An odd last byte is dropped.
std::string fromUtf16Le(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return utf16ToUtf8(units);
}

TEST(PowerShellEncoding, Utf16LeBase64Vectors) {
    // Each character becomes two bytes. So "a" is two bytes with one pad, "ab" is four bytes with
    // two pads, and "abc" is six bytes, a multiple of three, with none.
    EXPECT_EQ(base64Utf16Script(""), "");
    EXPECT_EQ(base64Utf16Script("a"), "YQA=");
    EXPECT_EQ(base64Utf16Script("ab"), "YQBiAA==");
    EXPECT_EQ(base64Utf16Script("abc"), "YQBiAGMA");
    EXPECT_EQ(base64Utf16Script("exit 0"), "ZQB4AGkAdAAgADAA");
    EXPECT_EQ(base64Utf16Script("\xE2\x82\xAC"), "rCA=");       // U+20AC: bytes AC 20
    EXPECT_EQ(base64Utf16Script("\xF0\x9F\x98\x80"), "PdgA3g==");  // U+1F600: surrogates D83D DE00
}

TEST(PowerShellEncoding, ParametersAndTryWrapper) {
    EXPECT_EQ(powerShellParameters("exit 0"),
              "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand ZQB4AGkAdAAgADAA");
    // Even an empty script gets "; exit 0" inside the try, so the run ends with an explicit exit
    // code either way.
    EXPECT_EQ(powerShellTryScript(""), "$ErrorActionPreference='Stop'; try { ; exit 0 } catch { exit 1 }");
    EXPECT_EQ(powerShellTryScript("Stop-Service x;"),
              "$ErrorActionPreference='Stop'; try { Stop-Service x;; exit 0 } catch { exit 1 }");
}

TEST(PowerShellEncoding, OutsideTextStaysData) {
    const std::string nasty[] = {
        "O'Brien's file.txt",
        "C:\\Users\\x\\\xE2\x80\x99quoted\xE2\x80\x98 name",  // typographic quotes close PowerShell strings too
        "back`tick `$(Remove-Item C:\\ -Recurse)",
        "$(Stop-Computer -Force)",
        "a; Remove-Item -Recurse C:\\",
        "line1\r\nline2\nline3\r",
        "\"double\" & | < > %PATH% ^",
        "",
    };
    // For every value, from quotes and subexpressions to line breaks and the empty string, only
    // base64 characters may stand inside the quoted literal, so nothing in the value can close the
    // string.
    for (const auto& value : nasty) {
        std::string expression = powerShellString(value);
        const std::string head = "([Text.Encoding]::Unicode.GetString([Convert]::FromBase64String('";
        const std::string tail = "')))";
        ASSERT_EQ(expression.rfind(head, 0), 0u);
        ASSERT_GE(expression.size(), head.size() + tail.size());
        ASSERT_EQ(expression.substr(expression.size() - tail.size()), tail);
        std::string literal = expression.substr(head.size(), expression.size() - head.size() - tail.size());
        // Only base64 characters stand inside the single-quoted literal.
        EXPECT_EQ(literal.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(fromUtf16Le(decodeBase64(literal)), value);

        // The whole script, as PowerShell receives it, decodes back to the
        // template with the value only inside its literal.
        std::string script = "Remove-Item -LiteralPath " + expression + " -Force";
        // Encodes and decodes the whole wrapped script again, to check that the wrapper adds
        // nothing around the expression.
        std::string decoded = fromUtf16Le(decodeBase64(base64Utf16Script(powerShellTryScript(script))));
        EXPECT_EQ(decoded, "$ErrorActionPreference='Stop'; try { Remove-Item -LiteralPath " + expression +
                               " -Force; exit 0 } catch { exit 1 }");
        // The empty value is skipped, since find("") matches at position 0 in any string.
        if (!value.empty()) {
            EXPECT_EQ(decoded.find(value), std::string::npos) << value;
        }
    }
}

}  // namespace
}  // namespace tamsel
