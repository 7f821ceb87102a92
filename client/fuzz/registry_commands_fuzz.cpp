// libFuzzer target: the readers of command lines and names as the registry
// holds them (uninstall entries, startup values). The input is up to three
// lines: a command, a second command or name, an icon. Any text reads
// without fault, and each reader keeps its promise: a product code is a
// braced GUID, a resolved launch quotes the program it found, an expanded
// path has no quote left, a quiet installer line names the code it read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "maintenance/startup.h"
#include "maintenance/uninstall.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    using fuzz::check;
    fuzz::Input in = fuzz::input(data, size);
    const std::string first(in.line()), second(in.line()), third(in.rest);
    const std::wstring command = utf8ToWideText(first), other = utf8ToWideText(second), icon = utf8ToWideText(third);

    (void)classifyUninstallCommand(command);
    const std::wstring trimmed = trimUninstallIcon(icon);
    check(trimmed.size() <= icon.size() && icon.compare(0, trimmed.size(), trimmed) == 0);

    const std::wstring code = extractProductCode(command);
    if (!code.empty()) {
        check(code.size() == 38 && code.front() == L'{' && code.back() == L'}');
        check(command.find(code) != std::wstring::npos);
    }
    const std::wstring quiet = uninstallCommandLine(command, true);
    check(quiet == command || (!code.empty() && quiet.find(code) != std::wstring::npos));
    check(uninstallCommandLine(command, false) == command);

    // Every path named ".exe" is a program, as long as it could be a Windows
    // name at all (no quote in it).
    auto probe = [&](const std::wstring& path) {
        return path.size() >= 4 && path.find(L'"') == std::wstring::npos &&
                       lowerAscii(wideTextToUtf8(path.substr(path.size() - 4))) == ".exe"
                   ? PathKind::file
                   : PathKind::missing;
    };
    if (auto launch = resolveUninstallLaunch(command, probe, L"C:\\Windows\\System32")) {
        if (!launch->application.empty()) {
            check(launch->application.find(L'"') == std::wstring::npos);
            check(launch->commandLine.rfind(L"\"" + launch->application + L"\"", 0) == 0);
        }
    }
    check(!isRegisteredUninstallCommand(command, {}));
    InstalledApp listed;
    listed.uninstall = other;
    if (isRegisteredUninstallCommand(command, {listed})) check(command == other);

    const std::string expanded = expandCommandPath(first, [](const std::string& v) -> std::optional<std::string> {
        return v.size() % 2 ? std::optional<std::string>("C:\\Exp") : std::nullopt;
    });
    check(expanded.find('"') == std::string::npos || first.find('"') != std::string::npos);
    (void)browserAutoLaunchName(second);
    (void)startupApprovedIsOn(third.empty() ? std::nullopt : std::optional<std::string>(third));
    return 0;
}
