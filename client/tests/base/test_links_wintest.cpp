// The tests' own link helpers (support/links.h), which every program that
// plants links in a walked, served or deleted folder goes through. Under Wine
// they start /bin/ln and /bin/rm, and for a Linux program Wine's
// CreateProcessW fills in no handles: the process information keeps what
// Wine's own stack held there, which depends on how the caller was compiled
// (at -Og, a handle of this process). A helper that closed those closed a
// handle it was never given: the interface host's completion port, in one
// run of the application's tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/links.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// The handles of this process among the first few thousand values: those of
// its start and of the tests before this one, which live on.
std::vector<HANDLE> openHandles() {
    std::vector<HANDLE> out;
    for (std::uintptr_t v = 4; v < 0x4000; v += 4) {
        DWORD flags = 0;
        HANDLE h = reinterpret_cast<HANDLE>(v);
        if (GetHandleInformation(h, &flags)) out.push_back(h);
    }
    return out;
}

TEST(TestLinks, MakingAndRemovingLinksClosesNoHandleOfTheProcess) {
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    {
        std::ofstream(dir / "file.txt") << "x";
    }
    const std::vector<HANDLE> before = openHandles();
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* link;
        bool directory;
    };
    for (const Case& c : {Case{"to-folder", true}, Case{"to-file.txt", false}}) {
        SCOPED_TRACE(c.link);
        const fs::path link = dir / c.link;
        const std::string why = c.directory ? test::makeDirectoryLink(link, dir / "folder")
                                            : test::makeFileLink(link, dir / "file.txt");
        if (!why.empty()) GTEST_SKIP() << "no links here: " << why;
        EXPECT_TRUE(fs::exists(link));
        test::removeLink(link);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        // What the link pointed to is still there.
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        EXPECT_TRUE(fs::exists(dir / "file.txt"));
    }
    for (HANDLE h : before) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(h, &flags))
            << "handle " << h << " of the process was closed by making or removing a link";
    }
}

}  // namespace
}  // namespace tamsel
