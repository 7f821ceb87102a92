// The data stores on Windows: the real roaming folder, DPAPI, atomic
// replacement, and the page services that read the drives.
#include <windows.h>
#include <shlobj.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include "app/drives.h"
#include "base/app_data.h"
#include "base/app_data_win.h"
#include "base/json_store.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/text_win.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

std::wstring roamingFolder() {
    PWSTR p = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p)));
    std::wstring s = p ? p : L"";
    CoTaskMemFree(p);
    return s;
}

TEST(WinStores, RealRoamingFolderHoldsTheSettings) {
    // The expected path is built from the shell's answer, so both appDataDir and appDataPath must
    // resolve to the Tamsel folder under the real roaming folder; the folder must also exist as a
    // directory by the time those calls return.
    std::wstring expected = roamingFolder() + L"\\Tamsel\\automation.json";
    EXPECT_EQ(appDataDir(L"automation.json"), expected);
    EXPECT_EQ(appDataPath("automation.json").wstring(), expected);
    DWORD attrs = GetFileAttributesW((roamingFolder() + L"\\Tamsel").c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);

    std::filesystem::path settings = settingsFilePath();
    std::error_code ec;
    // The settings file is removed first so settingSet starts from no file; the error_code absorbs
    // the case where it is already absent.
    std::filesystem::remove(settings, ec);
    ASSERT_EQ(settingSet("mic_device", "\xC3\xA9-mic"), 0);
    std::string text = test::readFileText(settings);
    EXPECT_NE(text.find("\"mic_device\":\"\xC3\xA9-mic\","), std::string::npos);
    EXPECT_EQ(loadAssistantSettings().mic_device, "\xC3\xA9-mic");
    // This test writes to the real roaming folder rather than a scoped one, so it removes its file
    // again.
    std::filesystem::remove(settings, ec);
}

TEST(WinStores, TokenRoundTripsThroughDpapiAndIsNeverWrittenPlain) {
    test::ScopedAppData data;
    ASSERT_EQ(settingSet("auth_token", "secret-\xE2\x82\xAC-token"), 0);
    std::string text = test::readFileText(settingsFilePath());
    EXPECT_EQ(text.find("secret-"), std::string::npos);
    auto file = nlohmann::json::parse(text);
    std::string stored = file["auth_token"];
    ASSERT_EQ(stored.rfind("dpapi:", 0), 0u);
    // substr(6) skips the six characters of "dpapi:"; every remaining character must be a
    // lower-case hex digit.
    for (char c : stored.substr(6)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(loadAssistantSettings().auth_token, "secret-\xE2\x82\xAC-token");
    // getSettings hands the token back decoded, just as loadAssistantSettings does.
    EXPECT_EQ(nlohmann::json::parse(getSettings())["auth_token"], "secret-\xE2\x82\xAC-token");

    // Upper-case digits decode too; a blob that is not DPAPI's gives "".
    std::string upper = stored;
    // Only the hex part, from index 6 on, is upper-cased; the "dpapi:" prefix stays as it was.
    for (std::size_t i = 6; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_EQ(unprotectSecret(upper), "secret-\xE2\x82\xAC-token");
    // The hex here is well formed but is not a protected blob, so decoding must still yield an
    // empty string.
    EXPECT_EQ(unprotectSecret("dpapi:00112233"), "");
    EXPECT_EQ(unprotectSecret(stored.substr(0, stored.size() - 1)), "");  // odd length
}

TEST(WinStores, AtomicSaveLeavesNoTemporaryFileAndReplacesWholeFiles) {
    test::ScopedAppData data;
    const JsonStore store{data.file("a.json")};
    auto set = [](nlohmann::json value) {
        // Each call returns an updater that replaces the whole document with value and ignores the
        // JsonFileState.
        return [value](nlohmann::json& file, JsonFileState) {
            file = value;
            return true;
        };
    };
    nlohmann::json big;
    // 1 << 20 gives 1,048,576 'x' characters, so the next save shrinks the file from over a
    // megabyte to seven bytes; any tail of the old bytes would break the exact match below.
    big["text"] = std::string(1 << 20, 'x');
    ASSERT_EQ(store.update(set(big)), StoreWrite::Saved);
    ASSERT_EQ(store.update(set({{"v", 1}})), StoreWrite::Saved);
    EXPECT_EQ(test::readFileText(store.path), "{\"v\":1}");
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));

    // A reader that shares reading but not writing: the read works and the
    // replace waits the hold out, or fails and keeps the old content.
    HANDLE h = CreateFileW(store.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(store.update(set({{"v", 2}})), StoreWrite::Failed);
    CloseHandle(h);
    // The failed replace left the earlier document, {"v":1}, in place.
    EXPECT_EQ(store.read().value, (nlohmann::json{{"v", 1}}));
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
}

TEST(WinStores, LockedSettingsFileIsNotReplacedByDefaults) {
    test::ScopedAppData data;
    ASSERT_EQ(settingSet("auth_token", "keep-me"), 0);
    ASSERT_EQ(settingSet("careful_mode", "1"), 0);
    HANDLE h = CreateFileW(settingsFilePath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // With the file opened without sharing, the call must not return 0. The values written before
    // must survive, and paused stays off.
    EXPECT_EQ(settingSet("paused", "1"), 3);
    CloseHandle(h);
    AssistantSettings s = loadAssistantSettings();
    EXPECT_EQ(s.auth_token, "keep-me");
    EXPECT_TRUE(s.careful_mode);
    EXPECT_FALSE(s.paused);
}

TEST(WinText, SystemConversionsAgreeWithThePortableOnes) {
    // The samples are: empty, ASCII, a two-byte sequence, a four-byte sequence, stray FF FE bytes,
    // a truncated sequence (E2 82), an overlong encoding (C0 AF) and an embedded NUL kept by the
    // explicit length of 10.
    const std::string samples[] = {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 x", "bad\xFF\xFEz",
                                   "\xE2\x82", "\xC0\xAF", std::string("nul\0inside", 10)};
    // Not compared: an encoded surrogate (ED A0 80), where Wine emits two
    // replacement characters and Windows, like the portable conversion, three.
    for (const std::string& s : samples) {
        std::wstring w = utf8ToWide(s);
        std::u16string u = utf8ToUtf16(s);
        // wchar_t is 16 bits on Windows, so copying it element by element gives a u16string that
        // can be compared directly.
        EXPECT_EQ(std::u16string(w.begin(), w.end()), u) << s;
        EXPECT_EQ(wideToUtf8(w), utf16ToUtf8(u)) << s;
    }
    // A lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(wideToUtf8(L"x\xD800y"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(utf8ToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(wideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(WinDrives, SystemDriveAndListAreWellFormed) {
    auto free = nlohmann::json::parse(getDiskFree());
    ASSERT_TRUE(free["totalGB"].is_number_unsigned()) << getDiskFree();
    EXPECT_LE(free["freeGB"].get<std::uint64_t>(), free["totalGB"].get<std::uint64_t>());

    auto drives = nlohmann::json::parse(listDrives());
    ASSERT_TRUE(drives.is_array());
    bool sawC = false;
    for (const auto& d : drives) {
        // Each drive entry has exactly four keys, and its path is two characters, such as "C:".
        EXPECT_EQ(d.size(), 4u);
        EXPECT_EQ(d["path"].get<std::string>().size(), 2u);
        if (d["path"] == "C:") {
            sawC = true;
            // The C: entry must report the same sizes as getDiskFree, which the test treats as the
            // system drive.
            EXPECT_EQ(d["totalGB"], free["totalGB"]);
            EXPECT_EQ(d["freeGB"], free["freeGB"]);
        }
    }
    EXPECT_TRUE(sawC) << listDrives();
}

TEST(WinDrives, AppIconOfARealProgramIsAPngDataUrl) {
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus, &input, nullptr), Gdiplus::Ok);
    // GDI+ is started and COM is initialized on this thread before appIcon is called.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    for (const std::wstring& exe : {std::wstring(system) + L"\\notepad.exe", std::wstring(self)}) {
        std::string url = appIcon(wideToUtf8(exe));
        ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << wideToUtf8(exe);
        // "\x89PNG" in base64.
        EXPECT_EQ(url.substr(22, 6), "iVBORw");
        // 22 is the length of "data:image/png;base64,". Base64 text after the prefix always comes
        // in groups of four characters.
        EXPECT_EQ((url.size() - 22) % 4, 0u);
    }
    // An empty path and a missing program both yield an empty string rather than a data URL.
    EXPECT_EQ(appIcon(""), "");
    EXPECT_EQ(appIcon("C:\\no\\such\\program.exe"), "");
}

}  // namespace
}  // namespace tamsel
