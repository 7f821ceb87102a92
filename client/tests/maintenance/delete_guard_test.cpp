/*
 * Tests the delete guard: which raw paths may be deleted as files, which folders may be emptied,
 * which listed entries the explorer flags as protected, and which page paths are accepted. Checks
 * are made against a fixed ProtectedPlaces set and a Canonicalize function that stands in for path
 * resolution. Each path is refused or allowed on its raw form first and then on its resolved form,
 * and on success the resolved form is what the caller receives. Trees protect everything inside
 * them, while places protect only themselves and the folders above them. Any direct child of a
 * profile parent counts as a profile root.
 */
#include <gtest/gtest.h>

#include <map>

#include "maintenance/delete_guard.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/fake_tree.h"
#include "maintenance/walk.h"

namespace tamsel {
namespace {

// Trees guard all they contain, places guard only themselves, and any folder directly under a
// profileParents entry is a profile root.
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
    // Raw spellings mapped to the form the guard must go on. Two of them resolve to a share and to
    // a volume path, so a path that looks like a drive path on its face is still refused once it
    // is resolved.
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

// The explorer flags the rows the guard would refuse, so the page offers no
// delete control that can only end in a refusal.
TEST(DeleteGuard, ListedEntriesTheGuardRefuses) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        bool dir;
        bool refused;
    } cases[] = {
        {L"C:\\", L"Windows", true, true},           // a protected place
        {L"C:\\", L"Program Files", true, true},     // a protected tree
        {L"C:\\", L"Users", true, true},
        {L"C:\\", L"Games", true, false},
        {L"C:\\", L"notes.txt", false, false},
        {L"C:\\Windows", L"System32", true, true},
        {L"C:\\Windows", L"setup.log", false, false},  // files in the Windows folder itself may go
        {L"C:\\Windows", L"Temp", true, false},
        {L"C:\\Program Files\\App", L"app.exe", false, true},
        {L"C:\\Users", L"Ann", true, true},            // a profile root
        {L"C:\\Users\\Ann", L"old.zip", false, false},
        {L"", L"x.txt", false, true},                  // a folder that could not be made canonical
    };
    // An empty folder means no canonical form could be found, so the guard refuses the entry
    // instead of judging its name.
    for (const Case& c : cases)
        EXPECT_EQ(guardRefusesEntry(c.folder, c.name, c.dir, places()), c.refused) << c.folder << L" " << c.name;

    test::FakeTree tree;
    tree.folders[L"C:\\"];
    tree.addFolder(L"C:\\", L"Windows");
    tree.addFile(L"C:\\", L"notes.txt", 5, 0);
    // The guard callback is given full paths such as "C:\Windows"; substr(3) cuts "C:\" back off
    // to leave the entry name.
    nlohmann::json reply = diskListReply(L"C:\\", tree.lister(), [](const std::wstring& path, bool dir) {
        return guardRefusesEntry(L"C:\\", path.substr(3), dir, places());
    });
    ASSERT_EQ(reply["items"].size(), 2u);
    // Only Windows is a protected place; notes.txt, a file directly under the drive root, is not
    // flagged.
    for (const auto& item : reply["items"]) EXPECT_EQ(item["protected"], item["name"] == "Windows") << item.dump();
    // Without a guard nothing is flagged.
    const nlohmann::json unguarded = diskListReply(L"C:\\", tree.lister());
    for (const auto& item : unguarded["items"]) EXPECT_EQ(item["protected"], false);
}

TEST(DeleteGuard, FileRefusals) {
    // "C:\Users\Ann\" is 13 characters, so this name is 263 long and is refused. Its first 259
    // characters, used in the last case, are allowed.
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
        {L"C:\\Users\\Ann\\CON", PathRefusal::deviceForm},
        {L"C:\\Users\\Ann\\nul.txt\\x", PathRefusal::deviceForm},
        {L"C:\\Users\\Ann\\com1 .log", PathRefusal::deviceForm},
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
    // The refusal kinds are told apart by the raw text before anything is resolved: empty, drive
    // root, share, device or stream form, wildcard, reserved device name (with or without an
    // extension or trailing space) and relative. Then the resolved path is checked: a short name
    // or a link that leads into a tree is refused, as is a path that leads to a share or a volume,
    // or that cannot be resolved.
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
    // Emptying is refused for a drive root, any place, any profile root (Bob is not listed, yet he
    // sits directly under C:\Users) and anything inside a tree. A trailing backslash makes no
    // difference.
    for (const auto& c : cases)
        EXPECT_EQ(checkFolderToEmpty(c.raw, places(), fakeFileSystem()).ok(), c.allowed)
            << std::string(c.raw, c.raw + std::wcslen(c.raw));
    // A folder above a protected place is refused even when not itself listed.
    ProtectedPlaces deep = places();
    // C:\Data is not itself protected, but it holds a protected place, and emptying it would empty
    // that place too.
    deep.places.push_back(L"C:\\Data\\Profiles\\Ann");
    EXPECT_FALSE(checkFolderToEmpty(L"C:\\Data", deep, fakeFileSystem()).ok());
}

// A cache folder that is a link is emptied where it leads: that place must
// not be, hold or lie in one of the user's own folders.
TEST(DeleteGuard, CacheRootsThatLeadIntoTheUsersFolders) {
    ProtectedPlaces p = places();
    p.userFolders = {L"C:\\Users\\Ann\\Documents", L"C:\\Users\\Ann\\Pictures", L"C:\\Users\\Ann\\Music",
                     L"C:\\Users\\Ann\\Videos",    L"C:\\Users\\Ann\\Desktop",  L"D:\\Downloads"};
    const std::map<std::wstring, std::wstring> links = {
        {L"C:\\Users\\Ann\\AppData\\Local\\AMD\\DxCache", L"C:\\Users\\Ann\\Pictures"},
        {L"C:\\Users\\Ann\\AppData\\Local\\NVIDIA\\DXCache", L"C:\\Users\\Ann\\Music\\albums"},
        {L"C:\\Users\\Ann\\AppData\\Local\\D3DSCache", L"D:\\"},
        {L"C:\\Users\\Ann\\AppData\\Local\\NVIDIA\\GLCache", L"D:\\Data"},
        {L"C:\\Users\\Ann\\AppData\\Local\\Temp", L"C:\\Users\\Ann\\Desktop\\tmp"},
        {L"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", L"E:\\Caches\\Chrome"},
        {L"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\Explorer", L"C:\\Users\\Ann\\Videos2"},
    };
    // Links resolve to their targets; every other path resolves to itself, so here no path is
    // unresolved.
    Canonicalize resolve = [&](const std::wstring& raw) -> std::optional<std::wstring> {
        auto it = links.find(raw);
        return it != links.end() ? it->second : raw;
    };
    struct Case {
        const wchar_t* raw;
        bool allowed;
    } cases[] = {
        {L"C:\\Users\\Ann\\AppData\\Local\\AMD\\DxCache", false},      // is Pictures
        {L"C:\\Users\\Ann\\AppData\\Local\\NVIDIA\\DXCache", false},   // lies in Music
        {L"C:\\Users\\Ann\\AppData\\Local\\D3DSCache", false},          // a drive root
        {L"C:\\Users\\Ann\\AppData\\Local\\Temp", false},                // lies on the Desktop
        {L"C:\\Users\\Ann\\Documents\\cache", false},
        {L"C:\\Users\\Ann\\Pictures", false},
        {L"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", true},  // moved to E:
        {L"C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\Explorer", true},  // Videos2 is not Videos
        {L"C:\\Users\\Ann\\AppData\\Local\\AMD\\GLCache", true},
        {L"C:\\Users\\Ann\\AppData\\Local\\NVIDIA\\GLCache", true},  // D:\\Data holds no user folder
    };
    // The resolved target is refused if it is a drive root, or if it is, holds or lies inside a
    // user folder. Matching goes by whole path parts, so Videos2 is not Videos. A target on
    // another drive that holds no user folder is allowed.
    for (const auto& c : cases)
        EXPECT_EQ(checkFolderToEmpty(c.raw, p, resolve).ok(), c.allowed) << std::string(c.raw, c.raw + std::wcslen(c.raw));
    // ...until a user folder lies in D:\\Data.
    ProtectedPlaces deep = p;
    deep.userFolders.push_back(L"D:\\Data\\Downloads");
    // Adding D:\Data\Downloads as a user folder means D:\Data now holds one, so the GLCache link
    // is refused.
    EXPECT_FALSE(checkFolderToEmpty(L"C:\\Users\\Ann\\AppData\\Local\\NVIDIA\\GLCache", deep, resolve).ok());
    // Files in the user's folders stay deletable one by one.
    EXPECT_TRUE(checkFileForDeletion(L"C:\\Users\\Ann\\Pictures\\big.mov", p, resolve).ok());
}

TEST(DeleteGuard, PagePathsAreDriveLetterPathsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\", true},  {"C:\\Users\\Ann", true}, {"d:/data/x.txt", true}, {"C:\\a\\..\\b", true},
        {"", false},     {"C:", false},            {"C:x", false},          {"relative\\x", false},
        {"\\\\server\\share", false}, {"//server/share", false}, {"\\\\?\\unix\\home", false},
        {"\\\\.\\C:\\x", false}, {"\\??\\C:\\x", false}, {"C:\\x\\CON", false}, {"C:\\x\\lpt1.txt", false},
        {"C:\\x:stream", false}, {"C:\\*", false},
    };
    // Only absolute drive-letter paths pass. Forward slashes and ".." parts are allowed. A bare
    // drive, a drive-relative path, shares, device prefixes, reserved device names and streams are
    // refused, and so are wildcards.
    for (const auto& [path, ok] : cases) EXPECT_EQ(isPagePath(path), ok) << path;
}

}  // namespace
}  // namespace tamsel
