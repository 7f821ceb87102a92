/*
 * Builds a known tree on a fixture drive named by an environment variable, indexes every drive
 * through the search entry points, and checks their JSON replies against that tree. The two
 * helpers create folders and files through the extended-length prefix, so the chain deeper than
 * MAX_PATH can be made as well. The order matters: the tree is made, old indexes are cleared, all
 * drives are built, and only then are queries and status read from the built index.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/text_win.h"
#include "sysinfo/file_search.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Succeeds when the folder already exists, so a rerun on the same fixture drive still passes; the
// prefix lets paths past MAX_PATH be created.
bool makeFolder(const std::wstring& path) {
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool makeFile(const std::wstring& path, std::size_t bytes) {
    HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string data(bytes, 'x');
    DWORD written = 0;
    // Success needs WriteFile to report success and every requested byte to be written; the handle
    // is closed in both cases.
    const bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == bytes;
    CloseHandle(h);
    return ok;
}

// The fixture drive (a drive letter mapped to an empty folder by the test
// script) gets a generated tree; the real volume code then indexes every fixed
// drive of the prefix and finds the tree's files by name.
TEST(FileIndexOnWine, BuildAllThenQueryAllFindsFixtureFiles) {
    const char* drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    if (!drive || !*drive) GTEST_SKIP() << "TAMSEL_FIXTURE_DRIVE is not set: no fixture drive to walk";
    const std::wstring root = utf8ToWide(drive);
    const std::wstring base = root + L"\\tree";
    ASSERT_TRUE(makeFolder(base));
    // Counts every folder and file made, starting with tree itself: 1 + 8 + 96 + 1 + 2 + 3 + 1 =
    // 112, which the drive's file count from the build and from status must equal.
    std::size_t made = 1;
    for (int a = 0; a < 8; ++a) {
        const std::wstring folder = base + L"\\dir" + std::to_wstring(a);
        ASSERT_TRUE(makeFolder(folder));
        ++made;
        for (int f = 0; f < 12; ++f) {
            ASSERT_TRUE(makeFile(folder + L"\\file-" + std::to_wstring(a) + L"-" + std::to_wstring(f) + L".dat", 10));
            ++made;
        }
    }
    ASSERT_TRUE(makeFile(base + L"\\dir3\\Needle-Report-2025.PDF", 4321));
    ++made;
    const std::wstring resume = base + L"\\R\u00e9sum\u00e9s";
    ASSERT_TRUE(makeFolder(resume));
    ASSERT_TRUE(makeFile(resume + L"\\CV \u00c9t\u00e9.txt", 7));
    made += 2;
    // A folder chain longer than MAX_PATH: walked through the extended form.
    std::wstring deep = base;
    for (int level = 0; level < 3; ++level) {
        // Three names of 120 units each, added to the base path, run past the 260-unit MAX_PATH.
        deep += L"\\" + std::wstring(120, static_cast<wchar_t>(L'a' + level));
        ASSERT_TRUE(makeFolder(deep));
        ++made;
    }
    ASSERT_TRUE(makeFile(deep + L"\\deep-needle.txt", 3));
    ++made;

    // Dropped first, so the build and queries see only indexes made here.
    clearDriveIndexes();
    const json built = json::parse(searchBuildAll());
    ASSERT_EQ(built["ok"], true) << built.dump();
    bool sawFixture = false;
    for (const json& d : built["drives"]) {
        if (d["drive"] != drive) continue;
        sawFixture = true;
        ASSERT_EQ(d["ok"], true) << d.dump();
        EXPECT_EQ(d["files"], made) << d.dump();
    }
    EXPECT_TRUE(sawFixture) << built.dump();

    // Both words must match for the expected single hit; deep-needle.txt has no "report".
    const json hit = json::parse(searchQueryAll("needle report", 10));
    ASSERT_EQ(hit["ok"], true) << hit.dump();
    ASSERT_EQ(hit["items"].size(), 1u) << hit.dump();
    const json& item = hit["items"][0];
    EXPECT_EQ(item["path"], std::string(drive) + "\\tree\\dir3\\Needle-Report-2025.PDF");
    EXPECT_EQ(item["name"], "Needle-Report-2025.PDF");
    EXPECT_EQ(item["bytes"], 4321);
    EXPECT_EQ(item["dir"], false);
    EXPECT_GT(item["modified"].get<std::int64_t>(), 1600000000);

    // Lower-case UTF-8 "été" is expected to find the name written with a capital É.
    const json cv = json::parse(searchQuery(drive, "\xC3\xA9t\xC3\xA9", 10));
    ASSERT_EQ(cv["items"].size(), 1u) << cv.dump();
    EXPECT_EQ(cv["items"][0]["path"], std::string(drive) + "\\tree\\R\xC3\xA9sum\xC3\xA9s\\CV \xC3\x89t\xC3\xA9.txt");

    const json deepHit = json::parse(searchQuery(drive, "deep-needle", 10));
    ASSERT_EQ(deepHit["items"].size(), 1u) << deepHit.dump();
    EXPECT_EQ(deepHit["items"][0]["path"], wideToUtf8(deep + L"\\deep-needle.txt"));
    EXPECT_EQ(deepHit["items"][0]["bytes"], 3);

    // 8 folders of 12 generated files give the expected total of 96.
    const json many = json::parse(searchQuery(drive, "file-", 0));
    EXPECT_EQ(many["total"], 96);
    EXPECT_EQ(many["capped"], false);

    const json status = json::parse(searchStatus(drive));
    EXPECT_EQ(status["indexed"], true);
    EXPECT_EQ(status["files"], made);
}

}  // namespace
}  // namespace tamsel
