#include "base/user_folders.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

// A path is named by the user's folder only when the name is what the system
// would reach; anything that could lead elsewhere reads whole.
TEST(UserFolders, PathsInWords) {
    ScopedSeam<UserFolderList> profile(userFoldersSeam(), [] {
        return std::vector<UserFolder>{
            {"Documents", L"C:\\Users\\ana\\Documents"},
            {"Desktop", L"C:\\Users\\ana\\Documents\\Desktop"},  // kept inside Documents
            {"Music", L"D:\\Music\\"},
            {"Pictures", L"relative\\Pictures"},  // not a full path: never matched
        };
    });
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"C:\\Users\\ana\\Documents\\report.pdf", "report.pdf in your Documents"},
        {"c:/users/ANA/documents/Taxes/2024/", "Taxes\\2024 in your Documents"},
        {"C:\\Users\\ana\\Documents\\\\Taxes\\\\a.pdf", "Taxes\\a.pdf in your Documents"},
        {"C:\\Users\\ana\\Documents", "your Documents"},
        {"C:\\Users\\ana\\Documents\\Desktop\\todo.txt", "todo.txt on your Desktop"},
        {"D:\\Music\\Jazz", "Jazz in your Music"},
        // Not below a folder, or not by whole steps.
        {"C:\\Users\\ana\\DocumentsOld\\a.txt", "C:\\Users\\ana\\DocumentsOld\\a.txt"},
        {"C:\\Users\\ana\\AppData\\x.tmp", "C:\\Users\\ana\\AppData\\x.tmp"},
        {"relative\\Pictures\\cat.jpg", "relative\\Pictures\\cat.jpg"},
        // Steps the system reads otherwise than they show.
        {"C:\\Users\\ana\\Documents\\..\\AppData\\x", "C:\\Users\\ana\\Documents\\..\\AppData\\x"},
        {"C:\\Users\\ana\\Documents\\.\\a.txt", "C:\\Users\\ana\\Documents\\.\\a.txt"},
        {"C:\\Users\\ana\\Documents\\a.txt.", "C:\\Users\\ana\\Documents\\a.txt."},
        {"C:\\Users\\ana\\Documents\\a.txt ", "C:\\Users\\ana\\Documents\\a.txt "},
        {"C:\\Users\\ana\\Documents\\a.txt:secret", "C:\\Users\\ana\\Documents\\a.txt:secret"},
        {"C:\\Users\\ana\\Documents\\a\tb", "C:\\Users\\ana\\Documents\\a\tb"},
        // Other forms of the same place reach past the drive letters.
        {"\\\\?\\C:\\Users\\ana\\Documents\\a.txt", "\\\\?\\C:\\Users\\ana\\Documents\\a.txt"},
        {"\\\\server\\C$\\Users\\ana\\Documents\\a.txt", "\\\\server\\C$\\Users\\ana\\Documents\\a.txt"},
        {"", ""},
    };
    for (const auto& [path, words] : rows) EXPECT_EQ(pathInWords(path), words) << path;
}

}  // namespace
}  // namespace tamsel
