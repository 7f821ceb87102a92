/*
 * Answers the page's drive and icon commands on Windows. The system drive's space and each
 * removable, fixed or network drive's label and space are read into DriveSpace and DriveRow, then
 * passed to formatDiskFree and formatDriveList for their JSON. appIcon turns a file's shell icon
 * into a PNG data URL through GDI+, finding the PNG encoder by its MIME type.
 */
#include <windows.h>
#include <objidl.h>
#include <shellapi.h>
#include <gdiplus.h>

#include <vector>

#include "app/drives.h"
#include "base/com_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/delete_guard.h"

namespace tamsel {

std::string getDiskFree() {
    ULARGE_INTEGER total{}, totalFree{};
    // The third and fourth outputs are the volume's total and total free bytes; on failure the
    // reply carries nulls.
    if (!GetDiskFreeSpaceExW(L"C:\\", nullptr, &total, &totalFree)) return formatDiskFree(std::nullopt);
    return formatDiskFree(DriveSpace{total.QuadPart, totalFree.QuadPart});
}

std::string listDrives() {
    wchar_t roots[512] = {};
    // The count excludes the final null and exceeds the buffer when it is too small, so both cases
    // give an empty list.
    DWORD n = GetLogicalDriveStringsW(511, roots);
    std::vector<DriveRow> rows;
    if (n == 0 || n > 511) return formatDriveList(rows);
    // The roots sit one after another, each ending in its own null, with an empty string after the
    // last.
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        UINT type = GetDriveTypeW(root);
        // CD drives, RAM disks and unknown types are left out.
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED && type != DRIVE_REMOTE) continue;
        DriveRow row;
        std::wstring path = root;
        // "C:\" becomes "C:", the form DriveRow.path holds.
        if (!path.empty() && path.back() == L'\\') path.pop_back();
        row.path = wideToUtf8(path);
        wchar_t label[MAX_PATH + 1] = {};
        if (GetVolumeInformationW(root, label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0))
            row.label = wideToUtf8(label);
        ULARGE_INTEGER total{}, totalFree{};
        // On failure the row keeps zero sizes.
        if (GetDiskFreeSpaceExW(root, nullptr, &total, &totalFree))
            row.space = DriveSpace{total.QuadPart, totalFree.QuadPart};
        rows.push_back(std::move(row));
    }
    return formatDriveList(rows);
}

namespace {

bool pngEncoderClsid(CLSID& clsid) {
    UINT count = 0, bytes = 0;
    if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    // The codec strings are stored after the array in the same block, so the buffer is sized in
    // bytes rather than entries.
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::DllExports::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string appIcon(const std::string& path) {
    if (!isPagePath(path)) return "";
    SHFILEINFOW info{};
    // SHGFI_ICON hands back an icon this function must destroy, which it does below.
    if (!SHGetFileInfoW(utf8ToWide(path).c_str(), 0, &info, sizeof(info), SHGFI_ICON) || !info.hIcon)
        return "";
    std::string result;
    Gdiplus::GpBitmap* bitmap = nullptr;
    Released<IStream> stream;
    CLSID png{};
    // Each step runs only if the previous one succeeded; the stream allocates its own memory and
    // frees it on release.
    if (Gdiplus::DllExports::GdipCreateBitmapFromHICON(info.hIcon, &bitmap) == Gdiplus::Ok &&
        pngEncoderClsid(png) && SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p)) &&
        Gdiplus::DllExports::GdipSaveImageToStream(bitmap, stream.p, &png, nullptr) == Gdiplus::Ok) {
        HGLOBAL memory = nullptr;
        if (SUCCEEDED(GetHGlobalFromStream(stream.p, &memory)) && memory) {
            SIZE_T size = GlobalSize(memory);
            if (const void* data = GlobalLock(memory)) {
                // The stream's block can be larger than what was written.
                STATSTG stat{};
                if (SUCCEEDED(stream.p->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart <= size)
                    size = static_cast<SIZE_T>(stat.cbSize.QuadPart);
                // An empty encoding leaves the result "".
                if (size > 0)
                    result = "data:image/png;base64," +
                             base64Encode(std::string_view(static_cast<const char*>(data), size));
                GlobalUnlock(memory);
            }
        }
    }
    // Runs whether or not encoding succeeded.
    if (bitmap) Gdiplus::DllExports::GdipDisposeImage(bitmap);
    DestroyIcon(info.hIcon);
    return result;
}

}  // namespace tamsel
