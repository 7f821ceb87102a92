/*
 * Tests shell helpers that work on plain values: finding the tray switch in a command line,
 * choosing a centred window origin, cutting balloon texts to buffer size, building browser command
 * lines, keeping the record of opened addresses bounded, and quoting Windows arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell.h"
#include "base/command_line.h"
#include "base/text.h"

namespace tamsel {
namespace {

// The switch counts with two dashes or a slash, in any case and anywhere, even joined to the
// program name; a single dash or a shortened word does not.
TEST(Shell, TraySwitchInAnyCaseAnywhere) {
    struct Case { const char* line; bool tray; };
    const Case cases[] = {
        {"tamsel.exe --tray", true},       {"tamsel.exe --TRAY", true},
        {"tamsel.exe /Tray", true},        {"\"C:\\P\\tamsel.exe\" -x --TrAy -y", true},
        {"tamsel.exe/tray", true},         {"tamsel.exe", false},
        {"tamsel.exe -tray", false},       {"tamsel.exe --tra", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(commandLineWantsTray(c.line), c.tray) << c.line;
}

// 1920 gives (1920 - 1180) / 2 = 370 and 1080 gives (1080 - 780) / 2 = 150, so the window is 1180
// by 780; one extra pixel gives origin 0, and an axis too small to fit is left to the system.
TEST(Shell, MainWindowCentredOrLeftToTheSystem) {
    WindowOrigin big = centredWindowOrigin(1920, 1080);
    EXPECT_EQ(big.left, 370);
    EXPECT_EQ(big.top, 150);
    WindowOrigin odd = centredWindowOrigin(1181, 781);
    EXPECT_EQ(odd.left, 0);
    EXPECT_EQ(odd.top, 0);
    WindowOrigin small = centredWindowOrigin(1024, 768);
    EXPECT_FALSE(small.left.has_value());
    EXPECT_FALSE(small.top.has_value());
    WindowOrigin narrow = centredWindowOrigin(1000, 1000);
    EXPECT_FALSE(narrow.left.has_value());
    EXPECT_EQ(narrow.top, 110);
}

TEST(Shell, BalloonTextsAreCutToTheirBuffers) {
    EXPECT_EQ(cutToCapacity(u"short", 64), u"short");
    // The capacity includes the terminator, so 64 units hold 63 characters.
    EXPECT_EQ(cutToCapacity(std::u16string(100, u'a'), 64).size(), 63u);
    EXPECT_EQ(cutToCapacity(std::u16string(300, u'b'), 256).size(), 255u);
    // A pair that would be split at the end is dropped whole.
    std::u16string pairAtEnd = std::u16string(61, u'c') + u"\U0001F600";
    // 61 units plus a surrogate pair make 63 and fit, while with 62 units the pair would be split
    // at the limit and is dropped whole.
    EXPECT_EQ(cutToCapacity(pairAtEnd, 64), pairAtEnd);
    std::u16string pairAcross = std::u16string(62, u'c') + u"\U0001F600" + u"d";
    EXPECT_EQ(cutToCapacity(pairAcross, 64), std::u16string(62, u'c'));
    EXPECT_EQ(cutToCapacity(u"x", 0), u"");
}

// Every {url} is replaced, a setting with none gets the address appended after a space, and an
// empty setting or "none" select the other modes.
TEST(Shell, BrowserSettingAndCommandLine) {
    EXPECT_EQ(browserMode(""), BrowserMode::System);
    EXPECT_EQ(browserMode("none"), BrowserMode::None);
    EXPECT_EQ(browserMode("chromium --app={url}"), BrowserMode::Command);
    const std::string url = "http://127.0.0.1:5000/index.html?key=ab12";
    EXPECT_EQ(browserCommandLine("Z:\\usr\\bin\\chromium --app={url} --x", url),
              "Z:\\usr\\bin\\chromium --app=" + url + " --x");
    EXPECT_EQ(browserCommandLine("\"C:\\Program Files\\b.exe\"", url), "\"C:\\Program Files\\b.exe\" " + url);
    EXPECT_EQ(browserCommandLine("b {url} {url}", "u"), "b u u");
    // An address with a blank or a quote stays one argument where it is placed.
    EXPECT_EQ(browserCommandLine("b --app={url}", "http://h/a b\"c"), "b --app=\"http://h/a b\\\"c\"");
    EXPECT_EQ(browserCommandLine("b", "http://h/a b"), "b \"http://h/a b\"");
}

// Hidden danger: the record of opened addresses grows for as long as the
// program runs.
TEST(Shell, TheOpenedAddressRecordKeepsItsLastLines) {
    struct Case {
        std::string text, line;
        std::size_t keep;
        std::string out;
    } cases[] = {
        {"", "a", 3, "a\n"},
        {"a\nb\n", "c", 3, "a\nb\nc\n"},
        {"a\nb\nc\n", "d", 3, "b\nc\nd\n"},
        {"a\nb\nc", "d", 3, "b\nc\nd\n"},  // a last line cut short still counts
        {"a\nb\nc\nd\ne\n", "f", 2, "e\nf\n"},
        {"\n\n\n", "x", 2, "\nx\n"},
        {"a\n", "b", 0, ""},
    };
    // When text does not end in a newline, a newline is added before the new line; keep 0 gives an
    // empty record.
    for (const auto& c : cases) EXPECT_EQ(appendKeepingLastLines(c.text, c.line, c.keep), c.out) << c.text;
    std::string record;
    // After 250 appends with kOpenedUrlLines, only the last 100 lines, u151 to u250, remain.
    for (int i = 1; i <= 250; ++i) {
        std::string line = "u";
        line += std::to_string(i);
        record = appendKeepingLastLines(record, line, kOpenedUrlLines);
    }
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 100);
    EXPECT_EQ(record.rfind("u151\n", 0), 0u);
    EXPECT_TRUE(record.ends_with("\nu250\n"));
}

// An argument gets quotes only when it is empty or has a blank or a quote; backslashes are doubled
// only where they precede a quote or the closing quote.
TEST(Shell, WindowsArgumentQuoting) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
        {"C:\\no\\space", "C:\\no\\space"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoteWindowsArgument(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsel
