#include "sysinfo/hardware_win.h"
#include "base/com_win.h"

#include <dxgi.h>
#include <shlobj.h>
#include <shellapi.h>

#include <vector>

#include "base/known_folder_win.h"
#include "base/text_win.h"
#include "sysinfo/hardware.h"

namespace tamsel {

std::wstring programFilesFolder() {
    std::wstring folder = knownFolderPath(FOLDERID_ProgramFiles);
    return folder.empty() ? std::wstring(L"C:\\Program Files") : folder;
}

void detectPrimaryGpu(std::string& vendor, std::string& name) {
    vendor = "unknown";
    std::vector<DXGI_ADAPTER_DESC> descs;
    {
        Released<IDXGIFactory> factory;
        if (FAILED(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory.p))) || !factory.p) return;
        for (UINT i = 0;; ++i) {
            Released<IDXGIAdapter> adapter;
            if (factory.p->EnumAdapters(i, &adapter.p) == DXGI_ERROR_NOT_FOUND || !adapter.p) break;
            DXGI_ADAPTER_DESC desc{};
            if (SUCCEEDED(adapter.p->GetDesc(&desc))) descs.push_back(desc);
        }
    }
    std::vector<std::uint64_t> dedicated;
    for (const auto& d : descs) dedicated.push_back(d.DedicatedVideoMemory);
    int chosen = choosePrimaryAdapter(dedicated);
    if (chosen < 0) return;
    const DXGI_ADAPTER_DESC& main = descs[static_cast<std::size_t>(chosen)];
    vendor = gpuVendorWord(main.VendorId);
    name = wideToUtf8(std::wstring_view(main.Description, wcsnlen(main.Description, std::size(main.Description))));
}

bool existsUnderProgramFiles(const std::string& relative) {
    std::wstring path = programFilesFolder() + L"\\" + utf8ToWide(relative);
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OcToolSeams systemOcToolSeams() {
    OcToolSeams seams;
    seams.existsUnderProgramFiles = existsUnderProgramFiles;
    seams.openProgram = [](const std::string& relative) {
        std::wstring path = programFilesFolder() + L"\\" + utf8ToWide(relative);
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
    seams.openPage = [](const std::string& url) {
        ShellExecuteW(nullptr, L"open", utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
    return seams;
}

int openOcTool(const std::string& id) { return openOcTool(id, systemOcToolSeams()); }

}  // namespace tamsel
