// The profile's own folders against every delete the page can ask for, on
// the test prefix's real profile: the application-data folders and their
// parent, every known folder of the user (one of them redirected to another
// drive), and this program's own data folders go neither to the Recycle Bin
// nor for good, whatever their spelling, and the disk explorer offers no
// delete on their rows; a program's own folder inside them still may go.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/windows_path.h"
#include "maintenance/deep_scan.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/security_fixes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

bool inFixturePrefix() { return std::getenv("TAMSEL_FIXTURE_DRIVE") != nullptr; }

std::wstring tag() { return L"TamselGuardTest-" + std::to_wstring(GetCurrentProcessId()); }

// The folder, made when the prefix has none yet, as Windows would have it.
std::wstring knownFolderMade(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path) out = path;
    CoTaskMemFree(path);
    return out;
}

// Whether the explorer's listing of the folder's parent flags its row.
bool rowIsProtected(const std::wstring& folder) {
    const std::wstring parent(parentOf(folder));
    const nlohmann::json listing = nlohmann::json::parse(diskList(wideToUtf8(parent)));
    const std::string name = lowerAscii(wideToUtf8(folder.substr(folder.find_last_of(L'\\') + 1)));
    for (const auto& item : listing["items"])
        if (lowerAscii(item["name"].get<std::string>()) == name) return item["protected"].get<bool>();
    ADD_FAILURE() << "no row for " << wideToUtf8(folder) << " in " << listing.dump();
    return false;
}

// Every way the page can ask for a folder to go, each refused, and the
// folder still there. The guard is asked first: a recycle it would let
// through moves the prefix's own folders away, so none is asked for then.
void expectKept(const std::wstring& folder, const std::vector<std::wstring>& spellings) {
    const std::string shown = wideToUtf8(folder);
    ASSERT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << shown;
    EXPECT_TRUE(rowIsProtected(folder)) << shown;
    for (const std::wstring& spelling : spellings) {
        const std::string asked = wideToUtf8(spelling);
        const bool fileRefused = !guardFileForDeletion(spelling).ok();
        const bool emptyingRefused = !guardFolderToEmpty(spelling).ok();
        EXPECT_TRUE(fileRefused) << asked;
        EXPECT_TRUE(emptyingRefused) << asked;
        if (fileRefused || emptyingRefused) {
            EXPECT_EQ(recycleFile(asked), kRecycleProtected) << asked;
        }
    }
    EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << shown << " went";
}

std::vector<std::wstring> spellingsOf(const std::wstring& folder) {
    std::wstring upper = folder, lower = folder, slashed = folder;
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
    for (auto& c : slashed)
        if (c == L'\\') c = L'/';
    const std::wstring leaf = folder.substr(folder.find_last_of(L'\\') + 1);
    return {folder, upper + L"\\", lower, slashed, folder + L"\\..\\" + leaf};
}

TEST(ProfileGuard, TheApplicationDataFoldersAndEveryKnownFolderOfTheUserStay) {
    if (!inFixturePrefix()) GTEST_SKIP() << "recycles in the user's profile when a guard fails: runs only in the test prefix";
    const std::wstring local = knownFolderMade(FOLDERID_LocalAppData);
    const std::wstring roaming = knownFolderMade(FOLDERID_RoamingAppData);
    const std::wstring low = knownFolderMade(FOLDERID_LocalAppDataLow);
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(roaming.empty());
    const std::wstring appData(parentOf(roaming));
    for (const std::wstring& folder : {appData, local, roaming, low}) {
        SCOPED_TRACE(wideToUtf8(folder));
        expectKept(folder, spellingsOf(folder));
    }
    // Reached through a known folder beside it.
    const std::wstring favorites = knownFolderMade(FOLDERID_Favorites);
    ASSERT_FALSE(favorites.empty());
    expectKept(local, {favorites + L"\\..\\AppData\\Local", favorites + L"\\..\\APPDATA\\roaming\\..\\Local\\"});

    for (REFKNOWNFOLDERID id : {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Music, FOLDERID_Videos,
                                FOLDERID_Desktop, FOLDERID_Downloads, FOLDERID_Favorites, FOLDERID_Contacts,
                                FOLDERID_Links, FOLDERID_SavedGames, FOLDERID_StartMenu,
                                FOLDERID_Programs, FOLDERID_Templates, FOLDERID_SendTo, FOLDERID_Recent}) {
        const std::wstring folder = knownFolderMade(id);
        if (folder.empty()) continue;  // a folder this system does not have
        SCOPED_TRACE(wideToUtf8(folder));
        expectKept(folder, spellingsOf(folder));
    }

    // This program's own data folders, with the settings in them.
    for (const std::wstring& base : {local, roaming}) {
        const std::wstring own = base + L"\\Tamsel";
        CreateDirectoryW(own.c_str(), nullptr);
        SCOPED_TRACE(wideToUtf8(own));
        expectKept(own, spellingsOf(own));
    }

    // A program's folder inside them is that program's, and may go.
    const fs::path program = fs::path(roaming) / tag();
    fs::create_directories(program / "cache");
    test::writeFileText(program / "cache" / "a.bin", "12345");
    EXPECT_FALSE(rowIsProtected(program.wstring()));
    EXPECT_TRUE(guardFileForDeletion(program.wstring()).ok());
    EXPECT_TRUE(guardFolderToEmpty(program.wstring()).ok());
    EXPECT_EQ(deepDelete((program / "cache" / "a.bin").string(), false), "{\"count\":1,\"freedBytes\":5}");
    std::error_code ec;
    fs::remove_all(program, ec);
}

// Puts the user's Documents somewhere else for the scope's length, as a
// redirection does: the user's shell folder value names the new place.
struct RedirectedDocuments {
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    std::wstring old;
    bool had = false;
    bool moved = false;
    explicit RedirectedDocuments(const std::wstring& to) {
        wchar_t value[MAX_PATH * 2] = {};
        DWORD size = sizeof(value), type = 0;
        had = RegGetValueW(HKEY_CURRENT_USER, kKey, L"Personal", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                           &type, value, &size) == ERROR_SUCCESS;
        if (had) old = value;
        moved = write(to) && samePath(knownFolderPath(FOLDERID_Documents), to);
    }
    ~RedirectedDocuments() {
        if (had)
            write(old);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Personal");
    }
    static bool write(const std::wstring& path) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Personal", REG_EXPAND_SZ, path.c_str(),
                               static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    RedirectedDocuments(const RedirectedDocuments&) = delete;
    RedirectedDocuments& operator=(const RedirectedDocuments&) = delete;
};

TEST(ProfileGuard, ARedirectedDocumentsFolderIsKeptWhereItIsNow) {
    if (!inFixturePrefix()) GTEST_SKIP() << "moves the user's Documents: runs only in the test prefix";
    const char* drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    const fs::path elsewhere = fs::path(std::string(drive) + "\\") / wideToUtf8(tag() + L"-Documents");
    fs::create_directories(elsewhere);
    test::writeFileText(elsewhere / "letter.txt", "dear");
    {
        RedirectedDocuments documents(elsewhere.wstring());
        if (!documents.moved) GTEST_SKIP() << "this system does not redirect known folders";
        expectKept(elsewhere.wstring(), spellingsOf(elsewhere.wstring()));
        EXPECT_TRUE(fs::exists(elsewhere / "letter.txt"));
    }
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

}  // namespace
}  // namespace tamsel
