/*
 * Windows side of hardware detection and tool opening: adapters come from the kept adapter list,
 * paths are resolved under the Program Files known folder, and the shell opens programs and pages.
 */
#include "sysinfo/hardware_win.h"

#include <shlobj.h>
#include <shellapi.h>

#include <vector>

#include "base/known_folder_win.h"
#include "base/text_win.h"
#include "sysinfo/adapters_win.h"
#include "sysinfo/hardware.h"

namespace tamsel {

std::wstring programFilesFolder() {
    std::wstring folder = knownFolderPath(FOLDERID_ProgramFiles);
    return folder.empty() ? std::wstring(L"C:\\Program Files") : folder;
}

void detectPrimaryGpu(std::string& vendor, std::string& name) {
    // Set first, so it stays "unknown" when the list is empty or the callback does not run; name
    // is then left untouched.
    vendor = "unknown";
    withKeptAdapters([&](const KeptAdapters& list) {
        std::vector<std::uint64_t> dedicated;
        dedicated.reserve(list.adapters.size());
        for (const VitalsAdapter& a : list.adapters) dedicated.push_back(a.dedicatedBytes);
        int chosen = choosePrimaryAdapter(dedicated);
        if (chosen < 0) return;
        const VitalsAdapter& main = list.adapters[static_cast<std::size_t>(chosen)];
        vendor = gpuVendorWord(main.vendorId);
        name = main.name;
    });
}

bool existsUnderProgramFiles(const std::string& relative) {
    std::wstring path = programFilesFolder() + L"\\" + utf8ToWide(relative);
    // Any existing file or folder counts as present, which is why tool folders as well as program
    // paths can be checked here.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OcToolSeams systemOcToolSeams() {
    OcToolSeams seams;
    seams.existsUnderProgramFiles = existsUnderProgramFiles;
    seams.openProgram = [](const std::string& relative) {
        std::wstring path = programFilesFolder() + L"\\" + utf8ToWide(relative);
        // ShellExecuteW's result is not checked, so openOcTool reports 0 or 1 even when nothing
        // starts.
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
    seams.openPage = [](const std::string& url) {
        ShellExecuteW(nullptr, L"open", utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
    return seams;
}

int openOcTool(const std::string& id) { return openOcTool(id, systemOcToolSeams()); }

}  // namespace tamsel
