#include <gtest/gtest.h>

#include "base/windows_path.h"

namespace tamsel {
namespace {

TEST(WindowsPath, UnderSameAndParentByWholeComponentsIgnoringCase) {
    EXPECT_TRUE(pathIsUnder(L"C:\\Windows\\System32\\x", L"c:\\windows\\system32"));
    EXPECT_TRUE(pathIsUnder(L"C:\\Windows\\System32", L"C:\\Windows\\System32\\"));
    EXPECT_FALSE(pathIsUnder(L"C:\\Windows\\System32x", L"C:\\Windows\\System32"));
    EXPECT_TRUE(pathIsUnder(L"C:\\anything", L"C:\\"));
    // An empty base contains nothing, not even a full path.
    EXPECT_FALSE(pathIsUnder(L"C:\\x", L""));
    EXPECT_TRUE(pathIsUnder(L"C:\\Users\\\u00c9LO\\a", L"C:\\Users\\\u00e9lo"));
    EXPECT_TRUE(pathIsUnder(L"C:\\Users\\\u0416\u0415\u041d\u042f", L"c:\\users\\\u0436\u0435\u043d\u044f"));
    // Dotted capital I is not i to Windows.
    EXPECT_FALSE(pathIsUnder(L"C:\\\u0130\\a", L"C:\\i"));

    EXPECT_TRUE(samePath(L"C:\\Users\\\u00c9lo\\\\", L"c:\\users\\\u00e9LO"));
    EXPECT_TRUE(samePath(L"C:\\", L"c:\\\\"));
    EXPECT_FALSE(samePath(L"C:\\Users", L"C:\\Users\\a"));
    // ß is not folded to "ss", so the two names are different paths.
    EXPECT_FALSE(samePath(L"C:\\Stra\u00dfe", L"C:\\Strasse"));

    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
    } parents[] = {
        {L"C:\\Users\\Ann", L"C:\\Users"}, {L"C:\\Users\\Ann\\\\", L"C:\\Users"}, {L"C:\\Users", L"C:\\"},
        {L"C:\\", L"C:\\"},                {L"Users", L""},
    };
    // A relative single name has no parent and gives an empty string; the parent of a drive root
    // is that root.
    for (const Case& c : parents) EXPECT_EQ(parentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(trimTrailingSeparators(L"C:\\\\\\"), L"C:\\");
    EXPECT_EQ(withBackslashes(L"d:/data/x.txt"), L"d:\\data\\x.txt");
}

}  // namespace
}  // namespace tamsel
