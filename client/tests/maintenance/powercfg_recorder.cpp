// Stands in for powercfg.exe in the power-plan tests: appends its arguments
// to the file named by TAMSEL_POWERCFG_LOG (one UTF-8 line per run) and
// answers /list and /getactivescheme from what the log says was done. Plan
// names are French and written in the console code page, as a localized
// powercfg writes them.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void print(const std::wstring& text) {
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetOEMCP();
    int n = WideCharToMultiByte(cp, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

const wchar_t kBalanced[] = L"381b4222-f694-41f0-9685-ff5bb260df2e";
const wchar_t kOwn[] = L"8e497ab3-56e7-4e29-9efa-cf5f89d89d1d";

std::wstring planName(const std::wstring& guid) {
    return guid == kBalanced ? L"\u00c9quilibr\u00e9" : L"Performances optimales";
}

}  // namespace

int wmain() {
    const wchar_t* line = GetCommandLineW();
    // The arguments: everything after the program's own (quoted or not) name.
    std::wstring all(line);
    std::size_t start = 0;
    if (!all.empty() && all[0] == L'"') {
        start = all.find(L'"', 1);
        start = start == std::wstring::npos ? all.size() : start + 1;
    } else {
        start = all.find(L' ');
        if (start == std::wstring::npos) start = all.size();
    }
    std::wstring args = all.substr(start);
    args.erase(0, args.find_first_not_of(L' '));

    wchar_t logPath[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"TAMSEL_POWERCFG_LOG", logPath, MAX_PATH)) return 1;
    std::string before;
    {
        std::ifstream in(logPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        before = s.str();
    }
    // A command the test names in TAMSEL_POWERCFG_REFUSE fails as powercfg
    // fails (exit 1), changing nothing.
    wchar_t refuse[256] = {};
    if (GetEnvironmentVariableW(L"TAMSEL_POWERCFG_REFUSE", refuse, 256) && args == refuse) {
        std::ofstream out(logPath, std::ios::binary | std::ios::app);
        out << "refused " << utf8(args) << "\n";
        print(L"Unable to perform operation.\r\n");
        return 1;
    }
    {
        std::ofstream out(logPath, std::ios::binary | std::ios::app);
        out << utf8(args) << "\n";
    }

    if (args.rfind(L"-duplicatescheme ", 0) == 0 && before.find("-duplicatescheme") != std::string::npos) {
        // As powercfg: a copy to a GUID that exists already is refused.
        print(L"Unable to perform operation. The specified GUID already exists.\r\n");
        return 183;
    }
    if (args == L"/list") {
        std::wstring text = L"Existing Power Schemes (* Active)\r\n-----------------------------------\r\n";
        text += L"Power Scheme GUID: " + std::wstring(kBalanced) + L"  (" + planName(kBalanced) + L")\r\n";
        if (before.find("-duplicatescheme") != std::string::npos)
            text += L"Power Scheme GUID: " + std::wstring(kOwn) + L"  (" + planName(kOwn) + L")\r\n";
        print(text);
    } else if (args == L"/getactivescheme") {
        std::wstring active = kBalanced;
        // The last line that is a switch (a refused one is logged as such).
        std::size_t at = before.rfind("\n/setactive ");
        if (at != std::string::npos)
            ++at;
        else if (before.rfind("/setactive ", 0) == 0)
            at = 0;
        if (at != std::string::npos) {
            std::string guid = before.substr(at + 11, 36);
            active.assign(guid.begin(), guid.end());
        }
        print(L"Power Scheme GUID: " + active + L"  (" + planName(active) + L")\r\n");
    }
    return 0;
}
