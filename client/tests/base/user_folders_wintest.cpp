#include "base/user_folders.h"

#include <gtest/gtest.h>

#include "base/case_fold.h"
#include "base/text.h"

namespace tamsel {
namespace {

// This machine's folders come from the system under their own names, each a
// full path, so a path inside one is named by the right one.
TEST(WinUserFolders, TheSystemsFoldersAreNamedByWhatTheyAre) {
    const std::vector<UserFolder> folders = platformUserFolders();
    std::vector<std::string> names;
    for (const UserFolder& f : folders) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}));
    for (const UserFolder& f : folders) {
        SCOPED_TRACE(f.name);
        ASSERT_GE(f.path.size(), 3u);
        EXPECT_EQ(f.path.substr(1, 2), L":\\");
        // The test prefix keeps each folder under its English name.
        const std::wstring leaf = f.path.substr(f.path.find_last_of(L'\\') + 1);
        EXPECT_TRUE(equalsNoCase(leaf, utf8ToWideText(f.name))) << wideTextToUtf8(f.path);
        EXPECT_EQ(pathInWords(wideTextToUtf8(f.path) + "\\notes.txt"), "notes.txt " + userFolderInWords(f.name));
    }
}

}  // namespace
}  // namespace tamsel
