/*
 * Windows side of the drive index and the search: the volume's file-system name, the
 * change-journal enumeration, the folder listing, the fixed drives and each hit's size and time.
 * windowsVolume bundles three of these into the VolumeAccess that buildDriveIndex receives, and
 * platformSearch bundles the drive list, the build, the stat and the clock. The enumeration's
 * fetch and listFolder both check shutdownRequested on each call, so a running build stops soon
 * after the program starts quitting.
 */
#include <windows.h>
#include <winioctl.h>

#include "base/app_data.h"
#include "base/clock.h"
#include "base/handles_win.h"
#include "base/shutdown.h"
#include "sysinfo/file_search.h"

namespace tamsel {

// The char16_t text is reinterpreted as wchar_t buffers (wide, cFileName, name), which holds only
// when both are two bytes.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

// The pointer stays valid only while `s` lives unchanged.
const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The enumeration's input record (MFT_ENUM_DATA_V0), which mingw-w64's
// headers lack.
struct MftEnumDataV0 {
    std::uint64_t StartFileReferenceNumber;
    std::int64_t LowUsn;
    std::int64_t HighUsn;
};
static_assert(sizeof(MftEnumDataV0) == 24);

// Folder paths past MAX_PATH open only in the extended form.
std::wstring extendedPath(const std::u16string& path) {
    // The prefix goes before the whole path, so "C:\Users" becomes "\\?\C:\Users".
    std::wstring out = L"\\\\?\\";
    out += wide(path);
    return out;
}

bool volumeFileSystem(const std::u16string& root, std::u16string& fsName) {
    wchar_t name[32] = {};
    // On failure fsName is left as it was.
    if (!GetVolumeInformationW(wide(root), nullptr, 0, nullptr, nullptr, nullptr, name, 32)) return false;
    fsName = reinterpret_cast<const char16_t*>(name);
    return true;
}

bool enumNtfsVolume(DriveIndex& index, const std::u16string& drive, std::string& error) {
    // "\\.\C:" opens the volume itself, not its root folder; that open needs rights, so access
    // denied is reported apart from other failures.
    const std::u16string volumePath = u"\\\\.\\" + drive;
    UniqueHandle owned(CreateFileW(wide(volumePath), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!owned) {
        error = GetLastError() == ERROR_ACCESS_DENIED ? "access_denied" : "open_failed";
        return false;
    }
    HANDLE volume = owned.get();
    const UsnFetch fetch = [volume](std::uint64_t start, unsigned char* buffer, std::size_t size,
                                    std::size_t& returned) {
        // Returning false reads as the end of the table, so enumUsnRecords stops with the records
        // read so far.
        if (shutdownRequested()) return false;
        // A USN range from 0 to the largest value takes every record, whatever its USN.
        MftEnumDataV0 input{start, 0, 0x7FFFFFFFFFFFFFFFll};
        DWORD bytes = 0;
        if (!DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &input, sizeof(input), buffer,
                             static_cast<DWORD>(size), &bytes, nullptr))
            return false;
        returned = bytes;
        return true;
    };
    // The file table's size gives the record count: every named record is one
    // of them, so the containers can be sized once.
    std::size_t records = 0;
    NTFS_VOLUME_DATA_BUFFER data{};
    DWORD dataBytes = 0;
    if (DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof(data), &dataBytes, nullptr) &&
        data.BytesPerFileRecordSegment > 0 && data.MftValidDataLength.QuadPart > 0)
        records = static_cast<std::size_t>(data.MftValidDataLength.QuadPart / data.BytesPerFileRecordSegment);
    return enumUsnRecords(index, fetch, error, records);
}

bool listFolder(const std::u16string& folder, const FolderItem& onItem) {
    // The program is quitting: the build unwinds instead of walking on.
    if (shutdownRequested()) return false;
    const std::wstring pattern = extendedPath(folder) + L"\\*";
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return false;
    do {
        // Every item, "." and ".." too, is passed on as the platform gives it.
        onItem(std::u16string_view(reinterpret_cast<const char16_t*>(data.cFileName)), data.dwFileAttributes);
    } while (FindNextFileW(find.get(), &data));
    return true;
}

VolumeAccess windowsVolume() {
    VolumeAccess v;
    v.fileSystemName = volumeFileSystem;
    v.enumNtfs = enumNtfsVolume;
    v.listFolder = listFolder;
    return v;
}

std::vector<std::u16string> fixedDrives() {
    std::vector<std::u16string> drives;
    // Bit i of the mask is drive letter 'A' + i, so bit 2 is C.
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        // The type query takes the root with its backslash; the stored drive is the bare "C:".
        if (GetDriveTypeW(root) == DRIVE_FIXED)
            drives.push_back(std::u16string{static_cast<char16_t>(u'A' + i), u':'});
    }
    return drives;
}

bool fileStat(const std::u16string& path, FileStat& stat) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Paths of MAX_PATH units or more open only in the extended form.
    const std::wstring target = path.size() >= MAX_PATH ? extendedPath(path) : std::wstring(wide(path));
    if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) return false;
    stat.bytes = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // lastWrite stays in 100-ns units since 1601; searchIndex turns it into Unix seconds.
    stat.lastWrite = (std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

}  // namespace

SearchPlatform platformSearch() {
    SearchPlatform p;
    p.fixedDrives = fixedDrives;
    p.buildDrive = [](const std::u16string& drive, DriveIndex& index, std::string& error) {
        // Each build gets a fresh VolumeAccess, and the current time becomes its builtAt.
        return buildDriveIndex(drive, index, error, windowsVolume(), nowUnixSeconds());
    };
    p.fileStat = fileStat;
    p.steadyMs = steadyMilliseconds;
    return p;
}

}  // namespace tamsel
