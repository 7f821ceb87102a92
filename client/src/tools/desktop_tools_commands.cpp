// The clipboard and the command line: clip.write, clip.read and dev.run.
#include "tools/desktop_tool_rules.h"

#include <string>

#include "base/text.h"

namespace tamsel {

using nlohmann::json;
using namespace desktop_rules;

namespace desktop_rules {

ToolResult clipWriteToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"text", ArgKind::text}})) return *bad;
    const std::string text = argString(args, "text", "");
    if (text.size() > kClipWriteMaxBytes) return failedResult("that's too much text for the clipboard (1 MiB at most)");
    const DesktopPort p = ports();
    if (!p.writeClipboard) return unavailable();
    if (!p.writeClipboard(utf8ToWideText(text))) return failedResult("clipboard busy");
    return succeeded("copied to the clipboard");
}

ToolResult clipReadToolRun(const json& args) {
    if (auto bad = badArguments(args, {})) return *bad;
    const DesktopPort p = ports();
    if (!p.readClipboard) return unavailable();
    ClipboardText clip = p.readClipboard();
    if (!clip.opened) return failedResult("clipboard busy");
    // A password manager marks what it copies; that text is not the
    // assistant's to send to the service.
    if (clip.excluded) return succeeded("(the clipboard holds private text, such as a password - I didn't read it)");
    const std::string text = wideTextToUtf8(clip.text);
    if (text.empty()) return succeeded("(clipboard is empty)");
    if (text.size() <= kClipReadMaxBytes) return succeeded(text);
    return succeeded(cutUtf8(text, kClipReadMaxBytes) + "\n(cut: the clipboard holds " + std::to_string(text.size()) +
                     " bytes of text)");
}

ToolResult devRunToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"command", ArgKind::line}})) return *bad;
    const std::string command = argString(args, "command", "");
    if (command.empty()) return failedResult("no command");
    if (command.size() > kDevRunCommandMaxBytes) return failedResult("that command is too long");
    const DesktopPort p = ports();
    if (!p.runCommand) return unavailable();
    CommandRun run = p.runCommand(command, kDevRunLimitMs);
    if (!run.started) return failedResult("couldn't start the command");
    std::string output = cutUtf8(run.output, kDevRunOutputMaxBytes);
    if (output.empty()) output = "(no output)";
    if (run.timedOut)
        return failedResult(output + "\n(still running after " + std::to_string(kDevRunLimitMs / 1000) +
                            " s - I ended it and everything it started)");
    if (!run.exit) return failedResult(output + "\n(couldn't read how it ended)");
    if (*run.exit != 0) return failedResult(output);
    return succeeded(output);
}

}  // namespace desktop_rules

}  // namespace tamsel
