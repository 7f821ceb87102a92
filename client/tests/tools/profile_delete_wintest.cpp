// The assistant's delete tool on the test prefix's real profile: the
// application-data folders, their parent, the user's known folders and this
// program's own data folders are refused as protected and stay where they
// are; a program's folder inside them is not.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/actions.h"
#include "agent/executor.h"
#include "base/text_win.h"
#include "base/windows_path.h"
#include "maintenance/delete_guard_win.h"
#include "support/temp_dir.h"
#include "tools/desktop_tools.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

std::wstring knownFolderMade(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path) out = path;
    CoTaskMemFree(path);
    return out;
}

class ProfileDeleteWin : public ::testing::Test {
protected:
    ProfileDeleteWin() {
        for (auto& spec : desktopToolSpecs()) ToolRegistry::add(spec);
        desktopSeam().reset();
    }
    ToolResult remove(const std::wstring& path) {
        std::string code;
        return executeAction(GuardrailSettings{}, test::act("file.delete", {{"path", wideToUtf8(path)}}), code);
    }
    test::ScopedToolRegistry registry;
};

TEST_F(ProfileDeleteWin, TheProfilesOwnFoldersAreRefusedAsProtected) {
    if (!std::getenv("TAMSEL_FIXTURE_DRIVE")) GTEST_SKIP() << "recycles in the user's profile when a guard fails: runs only in the test prefix";
    const std::wstring local = knownFolderMade(FOLDERID_LocalAppData);
    const std::wstring roaming = knownFolderMade(FOLDERID_RoamingAppData);
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(roaming.empty());
    CreateDirectoryW((roaming + L"\\Tamsel").c_str(), nullptr);
    std::vector<std::wstring> kept = {std::wstring(parentOf(roaming)), local, roaming,
                                      knownFolderMade(FOLDERID_LocalAppDataLow), roaming + L"\\Tamsel",
                                      local + L"\\..\\Roaming\\"};
    for (REFKNOWNFOLDERID id : {FOLDERID_Contacts, FOLDERID_Favorites, FOLDERID_Links, FOLDERID_SavedGames,
                                FOLDERID_Documents})
        kept.push_back(knownFolderMade(id));
    for (const std::wstring& folder : kept) {
        if (folder.empty()) continue;
        const std::string shown = wideToUtf8(folder);
        // A guard that let it through would have the tool move the prefix's
        // own folders away: the tool is asked only once the guard refuses.
        const bool refused = !guardFileForDeletion(folder).ok() || !guardFolderToEmpty(folder).ok();
        EXPECT_TRUE(refused) << shown;
        if (!refused) continue;
        ToolResult r = remove(folder);
        EXPECT_FALSE(r.ok) << shown;
        EXPECT_NE(r.detail.find("protected system location"), std::string::npos) << shown << ": " << r.detail;
        EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << shown;
    }

    // Another program's folder in Roaming is the user's to remove.
    const fs::path program = fs::path(roaming) / ("TamselToolTest-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(program);
    test::writeFileText(program / "settings.ini", "x=1");
    ToolResult r = remove(program.wstring());
    if (!r.ok && r.detail.find("wouldn't keep") != std::string::npos) GTEST_SKIP() << r.detail;
    EXPECT_TRUE(r.ok) << r.detail;
    EXPECT_FALSE(fs::exists(program));
    std::error_code ec;
    fs::remove_all(program, ec);
}

}  // namespace
}  // namespace tamsel
