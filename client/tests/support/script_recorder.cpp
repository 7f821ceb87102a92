// A stand-in for a script host in the Windows tests: planted where the
// program looks for the host, it keeps what it was asked to run and exits with
// the code the test picked.
//
// Beside itself it appends to "recorded.txt" the script of -EncodedCommand
// (base64 of UTF-16LE), or its whole command line when there is none, as
// UTF-8 followed by one NUL byte; it exits with the number in "exit_code.txt"
// (0 when that file is missing). When "hold_event.txt" names an event, it
// first waits for that event (at most five minutes), so a test decides when
// it ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/handles_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "script_data.h"  // beside this file: the program is built without the tests' include path

namespace {

std::wstring ownFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::string decodedScript(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (_wcsicmp(argv[i], L"-EncodedCommand") != 0) continue;
        return tamsel::test::decodeUtf16Base64(tamsel::wideToUtf8(argv[i + 1]));
    }
    return tamsel::wideToUtf8(GetCommandLineW());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring folder = ownFolder();
    std::string record = decodedScript(argc, argv);
    record.push_back('\0');
    if (FILE* out = _wfopen((folder + L"\\recorded.txt").c_str(), L"ab")) {
        std::fwrite(record.data(), 1, record.size(), out);
        std::fclose(out);
    }
    if (FILE* in = _wfopen((folder + L"\\hold_event.txt").c_str(), L"rb")) {
        char name[128] = {};
        std::size_t n = std::fread(name, 1, sizeof(name) - 1, in);
        std::fclose(in);
        tamsel::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, tamsel::utf8ToWide(std::string(name, n)).c_str()));
        if (event) WaitForSingleObject(event.get(), 300000);
    }
    int code = 0;
    if (FILE* in = _wfopen((folder + L"\\exit_code.txt").c_str(), L"rb")) {
        if (std::fscanf(in, "%d", &code) != 1) code = 0;
        std::fclose(in);
    }
    return code;
}
