// The security status scan over a Downloads folder full of downloaded,
// unsigned programs, timed under Wine or Windows; scripts/bench-security.sh
// runs it in a fresh prefix.
//
//   security_winbench.exe <files> [repetitions]
//
// Plants the files (each with a zone stream, as a browser leaves it) in a
// fresh folder of the profile's Downloads, times the whole "securityScan"
// reply and removes the folder again.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "load_average_win.h"
#include "base/known_folder_win.h"
#include "maintenance/security.h"

namespace {

using Clock = std::chrono::steady_clock;

bool writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(h);
    return ok;
}

using tamsel::bench::loadAverage;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int files = argc > 1 ? std::max(1, _wtoi(argv[1])) : 300;
    int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    std::wstring downloads = tamsel::knownFolderPath(FOLDERID_Downloads);
    if (downloads.empty()) {
        std::fprintf(stderr, "no Downloads folder\n");
        return 2;
    }
    const std::wstring folder = downloads + L"\\security-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::string program = "MZ" + std::string(64 * 1024 - 2, '\x90');
    for (int i = 0; i < files; ++i) {
        std::wstring path = folder + L"\\setup" + std::to_wstring(i) + L".exe";
        if (!writeFile(path, program) || !writeFile(path + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n")) {
            std::fprintf(stderr, "could not plant %d files\n", files);
            return 2;
        }
    }

    double best = std::numeric_limits<double>::max(), worst = 0;
    std::size_t listed = 0, bytes = 0;
    for (int r = 0; r < reps; ++r) {
        auto start = Clock::now();
        std::string status = tamsel::securityScan();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = std::min(best, ms);
        worst = std::max(worst, ms);
        bytes = status.size();
        listed = 0;
        for (std::size_t at = status.find("\"fromWeb\":true"); at != std::string::npos;
             at = status.find("\"fromWeb\":true", at + 1))
            ++listed;
    }
    std::printf("securityScan\tbest %.1f ms\tworst %.1f ms\t%d planted, %zu listed, %zu bytes\tload %s\n", best,
                worst, files, listed, bytes, loadAverage().c_str());

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
