// Stands in for powershell.exe in the Windows tests (Wine's is a stub that
// exits 0 for any script): it keeps the script it was given and exits with the
// code the test asked for.
//
//   script_recorder.exe ... -EncodedCommand <base64 of UTF-16LE script>
//
// TAMSEL_SCRIPT_LOG: file the decoded script is appended to, as UTF-8
// followed by one NUL byte. TAMSEL_SCRIPT_EXIT: the exit code (default 0).
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/text.h"

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring encoded;
    for (int i = 1; i + 1 < argc; ++i)
        if (_wcsicmp(argv[i], L"-EncodedCommand") == 0) encoded = argv[i + 1];
    std::string bytes = tamsel::base64Decode(std::string(encoded.begin(), encoded.end()));
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    std::string script = tamsel::utf16ToUtf8(units);
    script.push_back('\0');

    std::wstring log = environment(L"TAMSEL_SCRIPT_LOG");
    if (FILE* f = log.empty() ? nullptr : _wfopen(log.c_str(), L"ab")) {
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }
    return _wtoi(environment(L"TAMSEL_SCRIPT_EXIT").c_str());
}
