/*
 * Supplies the Windows side of StartupPlatform: reading Run values, listing Startup-folder
 * shortcuts, reading and writing StartupApproved binary values, expanding environment variables
 * and sizing files. Text crosses into the shared code as UTF-8 and is turned back into wide
 * strings at each Win32 call. windowsStartupPlatform fills a fresh platform on every call, and
 * startupList and startupSet each build one and pass it to the shared list and switch code.
 */
#include <windows.h>
#include <shlobj.h>

#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/startup_win.h"
#include "maintenance/walk.h"

namespace tamsel {
namespace {

HKEY rootKey(StartupRoot root) { return root == StartupRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Default adds no WOW64 flag, so the key is read in the process's own view; Only64 and Only32
// force the 64-bit or 32-bit view.
REGSAM viewFlag(RegistryView view) {
    switch (view) {
        case RegistryView::Only64: return KEY_WOW64_64KEY;
        case RegistryView::Only32: return KEY_WOW64_32KEY;
        default: return 0;
    }
}

std::vector<RunValue> readRunValues(const StartupSource& source) {
    std::vector<RunValue> values;
    UniqueRegKey run;
    if (RegOpenKeyExW(rootKey(source.root), utf8ToWide(kStartupRunKey).c_str(), 0, KEY_READ | viewFlag(source.view),
                      run.put()) != ERROR_SUCCESS)
        return values;
    // The buffers are fixed. A name over 512 characters or data over 2048 bytes makes
    // RegEnumValueW fail for that index, and the value is skipped without stopping the walk.
    constexpr DWORD kNameChars = 512, kDataBytes = 2048;
    std::wstring name(kNameChars, L'\0');
    std::wstring data(kDataBytes / sizeof(wchar_t), L'\0');
    for (DWORD index = 0;; ++index) {
        // The lengths are reset on every pass because RegEnumValueW overwrites them with the sizes
        // it actually used.
        DWORD nameLen = kNameChars, dataLen = kDataBytes, type = 0;
        LONG rc = RegEnumValueW(run.get(), index, name.data(), &nameLen, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &dataLen);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // Non-string types are skipped. REG_EXPAND_SZ text is passed on unexpanded, and
        // expandCommandPath expands it later.
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // dataLen is in bytes and may or may not include a terminating NUL; cutting at the first
        // NUL gives the same command either way.
        std::wstring_view command(data.data(), dataLen / sizeof(wchar_t));
        command = command.substr(0, command.find(L'\0'));
        values.push_back({wideToUtf8(std::wstring_view(name.data(), nameLen)), wideToUtf8(command)});
    }
    return values;
}

StartupFolderListing readStartupFolder(const StartupSource& source) {
    StartupFolderListing listing;
    // The "common" source reads the all-users Startup folder; every other source reads the user's.
    std::wstring folder = knownFolderPath(source.key == "common" ? FOLDERID_CommonStartup : FOLDERID_Startup);
    if (folder.empty()) return listing;
    listing.folder = wideToUtf8(folder);
    const std::wstring pattern = joinPath(folder, L"*.lnk");
    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW(pattern.c_str(), &found));
    // When nothing matches or the search fails, the folder path is still returned with no files,
    // so the folder counts as present.
    if (!search) return listing;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) listing.files.push_back(wideToUtf8(found.cFileName));
    } while (FindNextFileW(search.get(), &found));
    return listing;
}

std::optional<std::string> readApprovedValue(StartupRoot root, const std::string& key, const std::string& name) {
    UniqueRegKey approved;
    // A missing key or value returns nullopt, which startupApprovedIsOn reads as on.
    if (RegOpenKeyExW(rootKey(root), utf8ToWide(key).c_str(), 0, KEY_QUERY_VALUE, approved.put()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring value = utf8ToWide(name);
    DWORD size = 0;
    // The first query asks only for the size; the second fills a buffer of that size, and resize
    // keeps just the bytes it reports.
    if (RegQueryValueExW(approved.get(), value.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string bytes(size, '\0');
    if (RegQueryValueExW(approved.get(), value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

bool writeApprovedValue(StartupRoot root, const std::string& key, const std::string& name, const std::string& bytes) {
    UniqueRegKey approved;
    // Opens the key, creating it when missing, then writes exactly the given bytes as REG_BINARY,
    // replacing any value of that name.
    if (RegCreateKeyExW(rootKey(root), utf8ToWide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, approved.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(approved.get(), utf8ToWide(name).c_str(), 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

std::optional<std::string> expandEnvironment(const std::string& path) {
    constexpr DWORD kChars = 520;
    std::wstring out(kChars, L'\0');
    DWORD n = ExpandEnvironmentStringsW(utf8ToWide(path).c_str(), out.data(), kChars);
    // The return counts characters including the NUL. Zero means failure, and more than 520 means
    // the result did not fit; both give nullopt, so the caller keeps the unexpanded path.
    if (n == 0 || n > kChars) return std::nullopt;
    out.resize(n - 1);  // n counts the terminating NUL
    return wideToUtf8(out);
}

std::optional<std::uint64_t> fileSizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Any failure to get attributes, such as a missing file or no access, gives nullopt, which
    // startupImpact shows as "missing".
    if (!GetFileAttributesExW(utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// The platform is assembled fresh on each call; nothing is cached between requests.
StartupPlatform windowsStartupPlatform() {
    StartupPlatform p;
    p.runValues = readRunValues;
    p.folderFiles = readStartupFolder;
    p.readApproved = readApprovedValue;
    p.writeApproved = writeApprovedValue;
    p.expand = expandEnvironment;
    p.fileSize = fileSizeOf;
    return p;
}

std::string startupList() { return dumpCompact(startupListJson(collectStartupEntries(windowsStartupPlatform()))); }

int startupSet(const std::string& id, bool on) { return startupSetWith(windowsStartupPlatform(), id, on); }

}  // namespace tamsel
