#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"

namespace tamsel {
namespace {

// Names where folding ASCII alone (all the C library's table does on the
// host) and the Windows rule part ways, then capitals Windows leaves alone.
TEST(CaseFold, NamesLowerAsWindowsLowersThem) {
    struct Case {
        const char* name;
        const char* lower;  // UTF-8
        bool outsideAscii;  // changes a unit outside ASCII: folding ASCII alone gets it wrong
    } cases[] = {
        {"\xC3\x84pfel.TXT", "\xC3\xA4pfel.txt", true},                      // Äpfel
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},                    // ÉTÉ
        {"\xC3\x98RE\xC3\x9E", "\xC3\xB8re\xC3\xBE", true},                  // ØREÞ
        {"\xC5\x81\xC3\x93\xC5\xB9", "\xC5\x82\xC3\xB3\xC5\xBA", true},      // ŁÓŹ
        {"\xC5\xB8", "\xC3\xBF", true},                                      // Ÿ to ÿ
        {"\xD0\x96\xD0\x81\xD0\x9B\xD0\xA2\xD0\xAB\xD0\x99",           // ЖЁЛТЫЙ
         "\xD0\xB6\xD1\x91\xD0\xBB\xD1\x82\xD1\x8B\xD0\xB9", true},
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true},  // ΣΟΦΊΑ
        {"\xD4\xB1\xD5\x8E", "\xD5\xA1\xD5\xBE", true},                      // Armenian ԱՎ
        {"\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBD\x81\xEF\xBD\x9A", true},      // full-width ＡＺ
        {"\xE2\x85\xAB", "\xE2\x85\xBB", true},                              // Roman numeral twelve
        {"\xE2\x92\xB6", "\xE2\x93\x90", true},                              // circled A
        // Left as they are: no simple lower case that goes both ways.
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul", false},                        // İ
        {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e", false},                      // ß
        {"\xE1\xBA\x9E", "\xE1\xBA\x9E", false},                              // capital sharp s
        {"\xE2\x84\xAA" "elvin", "\xE2\x84\xAA" "elvin", false},              // Kelvin sign
        {"\xE2\x84\xA6\xE2\x84\xAB", "\xE2\x84\xA6\xE2\x84\xAB", false},      // Ohm and Angstrom signs
        {"\xC7\x85", "\xC7\x85", false},                                      // title-case Dž
        {"\xC4\xB1\xCF\x82", "\xC4\xB1\xCF\x82", false},                      // ı and final ς, lower already
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80", false},                      // outside the basic plane
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wideTextToUtf8(lowerName(utf8ToWideText(c.name))), c.lower) << c.name;
        EXPECT_EQ(utf16ToUtf8(lowerName(utf8ToUtf16(c.name))), c.lower) << c.name;
        EXPECT_EQ(lowerAscii(c.name) != c.lower, c.outsideAscii) << c.name;
        EXPECT_TRUE(equalsNoCase(utf8ToWideText(c.name), utf8ToWideText(c.lower))) << c.name;
    }
    EXPECT_EQ(lowerName(std::wstring_view(L"C:\\Users\\ANN\\Desktop")), L"c:\\users\\ann\\desktop");
    EXPECT_FALSE(equalsNoCase(L"\u0130", L"i"));
    EXPECT_FALSE(equalsNoCase(L"\u212A", L"k"));
    EXPECT_FALSE(equalsNoCase(L"ab", L"abc"));
}

// The table as a whole: a rule between pairs, never into ASCII, stable.
TEST(CaseFold, TheTableIsOneWayPairsOutsideAsciiAndStable) {
    const char16_t* lower = lowerTable();
    std::vector<int> into(65536, 0);
    std::size_t changed = 0;
    for (std::uint32_t c = 0; c < 65536; ++c) {
        const char16_t l = lower[c];
        if (c < 128) {
            ASSERT_EQ(l, c >= 'A' && c <= 'Z' ? c + 32 : c) << c;
            continue;
        }
        ASSERT_GE(l, 128) << "unit " << c << " lowers into ASCII";
        ASSERT_EQ(lower[l], l) << "unit " << c << " lowers to a unit that lowers again";
        if (c >= 0xD800 && c <= 0xDFFF) {
            ASSERT_EQ(l, c);
        }
        if (l != c) {
            ++changed;
            ASSERT_EQ(++into[l], 1) << "two units lower to " << int(l);
        }
    }
    // Latin, Greek, Cyrillic, Armenian, Georgian, Cherokee, Glagolitic,
    // Coptic, full width and more: about 1,100 capitals.
    EXPECT_GT(changed, 1000u);
}

}  // namespace
}  // namespace tamsel
