#include <gtest/gtest.h>

#include <map>

#include "maintenance/delete_guard.h"
#include "maintenance/walk.h"

namespace tamsel {
namespace {

ProtectedPlaces places() {
    ProtectedPlaces p;
    p.trees = {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64", L"C:\\Program Files", L"C:\\Program Files (x86)"};
    p.places = {L"C:\\Windows", L"C:\\ProgramData", L"C:\\Users", L"C:\\Users\\Ann", L"C:\\Users\\Public"};
    p.profileParents = {L"C:\\Users"};
    return p;
}

// Stands in for the file system: short names, links and case resolve to
// their final long form; anything not listed does not exist.
Canonicalize fakeFileSystem() {
    static const std::map<std::wstring, std::wstring> names = {
        {L"C:\\PROGRA~1\\x", L"C:\\Program Files\\x"},
        {L"C:\\PROGRA~2\\app\\a.dll", L"C:\\Program Files (x86)\\app\\a.dll"},
        {L"C:\\Users\\Ann\\link-to-system\\x", L"C:\\Windows\\System32\\x"},
        {L"C:\\Users\\Ann\\..\\Ann\\a.txt", L"C:\\Users\\Ann\\a.txt"},
        {L"C:/Users/Ann/b.txt", L"C:\\Users\\Ann\\b.txt"},
        {L"c:\\windows\\system32", L"C:\\Windows\\System32"},
        {L"Z:\\share-mapped\\f.txt", L"\\\\server\\share\\f.txt"},
        {L"C:\\Users\\Ann\\vol\\f.txt", L"\\\\?\\Volume{0123}\\f.txt"},
    };
    return [](const std::wstring& raw) -> std::optional<std::wstring> {
        auto it = names.find(raw);
        if (it != names.end()) return it->second;
        // Existing, already-canonical paths name themselves.
        return raw.find(L'~') == std::wstring::npos && raw.rfind(L"C:\\", 0) == 0 ? std::optional(raw) : std::nullopt;
    };
}

TEST(DeleteGuard, FileRefusals) {
    const std::wstring longName = L"C:\\Users\\Ann\\" + std::wstring(250, L'a');
    struct Case {
        std::wstring raw;
        PathRefusal refusal;
    } cases[] = {
        {std::wstring(), PathRefusal::empty},
        {L"C:\\", PathRefusal::driveRoot},
        {L"C:", PathRefusal::driveRoot},
        {L"\\\\server\\share", PathRefusal::share},
        {L"\\\\server\\share\\f.txt", PathRefusal::share},
        {L"\\\\server\\C$\\f.txt", PathRefusal::share},
        {L"//server/share/f.txt", PathRefusal::share},
        {L"\\\\?\\C:\\Windows\\System32\\x", PathRefusal::deviceForm},
        {L"\\\\.\\C:\\x", PathRefusal::deviceForm},
        {L"\\??\\C:\\x", PathRefusal::deviceForm},
        {L"C:\\Users\\Ann\\a.txt:secret", PathRefusal::deviceForm},
        {L"C:\\Users\\Ann\\*.txt", PathRefusal::wildcard},
        {L"C:\\Users\\Ann\\a?.txt", PathRefusal::wildcard},
        {L"a.txt", PathRefusal::relative},
        {L"C:a.txt", PathRefusal::relative},
        {L"\\Users\\Ann\\a.txt", PathRefusal::relative},
        {L"C:\\Windows\\System32\\drivers\\etc\\hosts", PathRefusal::protectedPlace},
        {L"c:\\windows\\system32", PathRefusal::protectedPlace},
        {L"C:\\Windows\\SysWOW64\\x.dll", PathRefusal::protectedPlace},
        {L"C:\\PROGRA~1\\x", PathRefusal::protectedPlace},
        {L"C:\\PROGRA~2\\app\\a.dll", PathRefusal::protectedPlace},
        {L"C:\\Program Files (x86)\\x", PathRefusal::protectedPlace},
        {L"C:\\Users\\Ann\\link-to-system\\x", PathRefusal::protectedPlace},
        {L"Z:\\share-mapped\\f.txt", PathRefusal::share},
        {L"C:\\Users\\Ann\\vol\\f.txt", PathRefusal::deviceForm},
        {L"C:\\Users\\Ann\\missing~1.txt", PathRefusal::unresolved},
        {longName, PathRefusal::tooLong},
        // Allowed.
        {L"C:\\Windows\\System32x\\a.txt", PathRefusal::none},
        {L"C:\\Windows\\notepad.exe", PathRefusal::none},
        {L"C:\\Users\\Ann\\..\\Ann\\a.txt", PathRefusal::none},
        {L"C:/Users/Ann/b.txt", PathRefusal::none},
        {L"C:\\Program Filesx\\a", PathRefusal::none},
        {longName.substr(0, 259), PathRefusal::none},
    };
    for (const auto& c : cases) {
        CheckedPath checked = checkFileForDeletion(c.raw, places(), fakeFileSystem());
        EXPECT_EQ(checked.refusal, c.refusal) << std::string(c.raw.begin(), c.raw.end());
    }
    // The checked, canonical form is what the caller deletes.
    EXPECT_EQ(checkFileForDeletion(L"C:\\Users\\Ann\\..\\Ann\\a.txt", places(), fakeFileSystem()).path,
              L"C:\\Users\\Ann\\a.txt");
}

TEST(DeleteGuard, FoldersToEmpty) {
    struct Case {
        const wchar_t* raw;
        bool allowed;
    } cases[] = {
        {L"C:\\", false},                            // TMP=C:\ must not cost the drive
        {L"C:\\Windows", false},
        {L"C:\\Windows\\", false},
        {L"C:\\Users", false},
        {L"C:\\Users\\Ann", false},
        {L"C:\\Users\\Bob", false},                  // any profile root
        {L"C:\\Users\\Public", false},
        {L"C:\\ProgramData", false},
        {L"C:\\Windows\\System32\\spool", false},
        {L"C:\\PROGRA~1\\x", false},
        {L"C:\\Windows\\Temp", true},
        {L"C:\\Windows\\SoftwareDistribution\\Download", true},
        {L"C:\\Users\\Ann\\AppData\\Local\\Temp\\", true},
        {L"C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue", true},
        {L"C:\\Users\\Bob\\AppData\\Local\\Temp", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkFolderToEmpty(c.raw, places(), fakeFileSystem()).ok(), c.allowed)
            << std::string(c.raw, c.raw + std::wcslen(c.raw));
    // A folder above a protected place is refused even when not itself listed.
    ProtectedPlaces deep = places();
    deep.places.push_back(L"C:\\Data\\Profiles\\Ann");
    EXPECT_FALSE(checkFolderToEmpty(L"C:\\Data", deep, fakeFileSystem()).ok());
}

TEST(DeleteGuard, PathIsUnderWholeComponentsIgnoringCase) {
    EXPECT_TRUE(pathIsUnder(L"C:\\Windows\\System32\\x", L"c:\\windows\\system32"));
    EXPECT_TRUE(pathIsUnder(L"C:\\Windows\\System32", L"C:\\Windows\\System32\\"));
    EXPECT_FALSE(pathIsUnder(L"C:\\Windows\\System32x", L"C:\\Windows\\System32"));
    EXPECT_TRUE(pathIsUnder(L"C:\\anything", L"C:\\"));
    EXPECT_FALSE(pathIsUnder(L"C:\\x", L""));
    EXPECT_TRUE(pathIsUnder(L"C:\\Users\\\u00c9LO\\a", L"C:\\Users\\\u00e9lo"));
}

}  // namespace
}  // namespace tamsel
