#include "app/commands.h"

#include <limits>
#include <mutex>

#include "app/bridge.h"
#include "app/build_info.h"
#include "app/schedule.h"
#include "app/settings.h"
#include "app/text.h"
#include "assistant/shell_calls.h"
#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/disk_explorer.h"
#include "sysinfo/file_search.h"

namespace tamsel {
namespace {

using K = ArgKind;
using F = ReplyForm;
using A = const CommandArgs&;

// A route whose subsystem is not built yet: the call is written (so it keeps
// compiling against the real signature) but the row answers "" until the
// subsystem lands and the wrapper is removed from its row.
CommandOperation notYet(CommandOperation) { return {}; }

struct ScreenState {
    std::mutex m;
    std::string screen = "home";
};
ScreenState& screenState() {
    static ScreenState s;
    return s;
}

std::mutex& shellHooksMutex() {
    static std::mutex m;
    return m;
}
ShellCommandHooks& shellHooksSlot() {
    static ShellCommandHooks hooks;
    return hooks;
}
ShellCommandHooks shellHooks() {
    std::lock_guard lock(shellHooksMutex());
    return shellHooksSlot();
}

std::vector<CommandRow> buildTable() {
    const PlatformCommands pc = platformCommands();
    auto plain = [](auto fn) -> CommandOperation {
        if (!fn) return {};
        return [fn](A) -> CommandOutcome { return fn(); };
    };

    // One row per command, in the page's order. A subsystem routes its
    // commands by filling the last field of its rows (an operation that reads
    // the converted arguments with textArg/numberArg and returns text or a
    // number); "{}" marks a handler that is not built yet.
    std::vector<CommandRow> t = {
        // Shell, settings, automation, notifications and updates.
        {"openURL", {K::Text}, F::Empty,
         pc.openUrl ? CommandOperation([open = pc.openUrl](A a) -> CommandOutcome {
             if (isOpenableUrl(textArg(a, 0))) open(textArg(a, 0));
             return {};
         })
                    : CommandOperation()},
        {"revealPath", {K::Text}, F::Empty,
         pc.revealPath ? CommandOperation([reveal = pc.revealPath](A a) -> CommandOutcome {
             if (isRevealablePath(textArg(a, 0))) reveal(textArg(a, 0));
             return {};
         })
                       : CommandOperation()},
        {"apiBase", {}, F::Text, [](A) -> CommandOutcome { return apiBaseUrl(); }},
        {"selfPath", {}, F::Text, plain(pc.selfPath)},
        {"buildInfo", {}, F::Text, [](A) -> CommandOutcome { return buildId(); }},
        {"openWinUpdate", {}, F::One,
         pc.openWindowsUpdate ? CommandOperation([open = pc.openWindowsUpdate](A) -> CommandOutcome {
             open();
             return {};
         })
                              : CommandOperation()},
        {"uiScreen", {K::Text}, F::One, [](A a) -> CommandOutcome {
             uiScreen(textArg(a, 0));
             return {};
         }},
        {"uiState", {}, F::Text, [](A) -> CommandOutcome { return uiState(); }},
        {"uiGo", {K::Text}, F::Text, [](A a) -> CommandOutcome {
             const std::string& screen = textArg(a, 0);
             if (screen.empty()) return "";
             if (auto show = shellHooks().showMainWindow) show();
             postPageEvent(nlohmann::json{{"__tqev", "go"}, {"screen", screen}});
             return "1";
         }},
        {"trayNotify", {K::Text, K::Text}, F::One, [](A a) -> CommandOutcome {
             auto notify = shellHooks().trayNotify;
             if (!notify) return CommandOutcome::absent();  // no shell to show it
             notify(textArg(a, 0), textArg(a, 1));
             return {};
         }},
        {"getSettings", {}, F::Text, [](A) -> CommandOutcome { return getSettings(); }},
        {"settingSet", {K::Text, K::Text}, F::Number,
         [](A a) -> CommandOutcome { return settingSet(textArg(a, 0), textArg(a, 1)); }},
        {"autoConfig", {}, F::Text, [](A) -> CommandOutcome { return autoConfig(); }},
        {"autoSet", {K::Text, K::Text}, F::Number,
         [](A a) -> CommandOutcome { return autoSet(textArg(a, 0), textArg(a, 1)); }},
        {"autoDue", {}, F::Text, [](A) -> CommandOutcome { return autoDue(); }},
        {"autoMarkRan", {K::Text}, F::Number, [](A a) -> CommandOutcome { return autoMarkRan(textArg(a, 0)); }},
        // notifyPush answers the unread count, or -1 when the list could not be written.
        {"notifyPush", {K::Text, K::Text, K::Text}, F::Number, [](A a) -> CommandOutcome {
             return parseLeadingInt(notifyPush(textArg(a, 0), textArg(a, 1), textArg(a, 2)));
         }},
        {"notifications", {}, F::Text, [](A) -> CommandOutcome { return notificationsList(); }},
        {"notifyRead", {}, F::Number, [](A) -> CommandOutcome { return notifyRead(); }},
        {"notifyClear", {}, F::Number, [](A) -> CommandOutcome { return notifyClear(); }},
        {"updateDownload", {K::Text}, F::Text, {}},
        {"updateProgress", {}, F::Text, {}},
        // updateApply answers "1" on a non-zero result and then asks the shell to quit.
        {"updateApply", {K::Text}, F::Flag, {}},
        {"getDiskFree", {}, F::Text, plain(pc.getDiskFree)},
        {"listDrives", {}, F::Text, plain(pc.listDrives)},
        {"appIcon", {K::Text}, F::Text,
         pc.appIcon ? CommandOperation([icon = pc.appIcon](A a) -> CommandOutcome { return icon(textArg(a, 0)); })
                    : CommandOperation()},

        // Maintenance engine.
        {"cleanupSize", {K::Text}, F::Text, [](A a) -> CommandOutcome { return cleanupSize(textArg(a, 0)); }},
        {"cleanupRun", {K::Text}, F::Text, [](A a) -> CommandOutcome { return cleanupRun(textArg(a, 0)); }},
        {"deepScan", {K::Text}, F::Text, [](A a) -> CommandOutcome { return deepScan(textArg(a, 0)); }},
        {"deepClean", {K::Text}, F::Text, [](A a) -> CommandOutcome { return deepClean(textArg(a, 0)); }},
        {"deepDelete", {K::Text}, F::Text, [](A a) -> CommandOutcome { return deepDelete(textArg(a, 0), true); }},
        {"deepDeletePerm", {K::Text}, F::Text, [](A a) -> CommandOutcome { return deepDelete(textArg(a, 0), false); }},
        {"diskList", {K::Text}, F::Text, [](A a) -> CommandOutcome { return diskList(textArg(a, 0)); }},
        {"dirSize", {K::Text}, F::Text, [](A a) -> CommandOutcome { return dirSize(textArg(a, 0)); }},
        {"boost", {K::Int}, F::Number, {}},
        {"listApps", {}, F::Text, {}},
        {"gamePrioritize", {K::Unsigned}, F::Number, {}},
        {"gameClear", {K::Unsigned}, F::Number, {}},
        {"startupList", {}, F::Text, {}},
        {"startupSet", {K::Text, K::Int}, F::Number, {}},
        {"watchStartup", {}, F::Text, {}},
        {"watchDrives", {K::Int}, F::Text, {}},
        {"securityScan", {}, F::Text, {}},
        // recycleFile: an empty path answers "0" without touching the disk.
        {"recycleFile", {K::Text}, F::Code, {}},
        {"secRemoveStartup", {K::Text, K::Text}, F::Code, {}},
        {"secRemoveThreats", {}, F::Code, {}},
        {"secEnablePua", {}, F::Code, {}},
        {"secEnableCfa", {}, F::Code, {}},
        {"secEnableFirewall", {}, F::Code, {}},
        {"secEnableRealtime", {}, F::Code, {}},
        {"secHardenAll", {}, F::Code, {}},
        {"secUpdateSignatures", {}, F::Code, {}},
        {"restorePoint", {K::Text}, F::Flag, {}},
        {"restoreStatus", {}, F::Text, {}},
        {"uninstList", {}, F::Text, {}},
        {"uninstLeftovers", {K::Text, K::Text, K::Text}, F::Text, {}},
        {"uninstRun", {K::Text, K::Int}, F::Number, {}},
        {"uninstPurge", {K::Text}, F::Number, {}},
        {"uninstRemoveEntry", {K::Text}, F::Number, {}},
        {"tweakStates", {}, F::Text, {}},
        {"tweakSet", {K::Text, K::Int}, F::Number, {}},
        {"tweakReset", {}, F::Number, {}},
        {"powerPlan", {}, F::Text, {}},
        {"diagReport", {}, F::Text, {}},
        {"diagEnableCollector", {}, F::Number, {}},
        {"diagFixes", {}, F::Text, {}},
        {"diagRun", {K::Text}, F::Number, {}},
        {"diagStatus", {}, F::Text, {}},
        {"diagCancel", {}, F::One, {}},

        // System information and search.
        {"getVitals", {}, F::Text, {}},
        {"hardwareInfo", {}, F::Text, {}},
        {"openOcTool", {K::Text}, F::Number, {}},
        {"gpuState", {}, F::Text, {}},
        // gpuApply reads the page's three values but the apply takes none.
        {"gpuApply", {K::Int, K::Int, K::Int}, F::Number, {}},
        {"gpuRevert", {}, F::Number, {}},
        {"searchBuild", {K::Text}, F::Text, [](A a) -> CommandOutcome { return searchBuild(textArg(a, 0)); }},
        {"searchStatus", {K::Text}, F::Text, [](A a) -> CommandOutcome { return searchStatus(textArg(a, 0)); }},
        {"searchBuildAll", {}, F::Text, [](A) -> CommandOutcome { return searchBuildAll(); }},
        {"searchStatusAll", {}, F::Text, [](A) -> CommandOutcome { return searchStatusAll(); }},
        {"searchQuery", {K::Text, K::Text, K::Int}, F::Text, [](A a) -> CommandOutcome {
             return searchQuery(textArg(a, 0), textArg(a, 1), static_cast<std::int32_t>(numberArg(a, 2)));
         }},
        {"searchQueryAll", {K::Text, K::Int}, F::Text, [](A a) -> CommandOutcome {
             return searchQueryAll(textArg(a, 0), static_cast<std::int32_t>(numberArg(a, 1)));
         }},
        {"pcReport", {}, F::Text, {}},
        {"benchmark", {}, F::Text, {}},

        // Assistant.
        {"aiToggle", {}, F::Empty, notYet([](A) -> CommandOutcome {
             grantAssistantConsent();
             startLiveSessionAsync();
             return {};
         })},
        {"aiArm", {}, F::Text, notYet([](A) -> CommandOutcome {
             grantAssistantConsent();
             char error[kAiArmErrorSize] = {};
             if (aiArm("win+alt", error) == 0) return "1";
             error[kAiArmErrorSize - 1] = '\0';
             return std::string(error);
         })},
        {"aiDisarm", {}, F::One, [](A) -> CommandOutcome {
             smartModeInstance().disarm();
             return {};
         }},
        {"aiArmed", {}, F::Flag, [](A) -> CommandOutcome { return smartModeInstance().armed.load(); }},
        {"aiRunning", {}, F::Flag, notYet([](A) -> CommandOutcome { return aiRunning(); })},
        {"aiConvToggle", {}, F::One, [](A) -> CommandOutcome {
             aiConvToggle();
             return {};
         }},
        {"aiConvOn", {}, F::Flag, [](A) -> CommandOutcome { return aiConvOn(); }},
        {"aiLastError", {}, F::Text, notYet([](A) -> CommandOutcome { return aiLastError(); })},
        {"aiHistory", {}, F::Text, [](A) -> CommandOutcome { return aiHistory(); }},
        {"aiHistoryClear", {}, F::One, [](A) -> CommandOutcome {
             aiHistoryClear();
             return {};
         }},
        {"aiHistoryDelete", {K::Int64}, F::One, [](A a) -> CommandOutcome {
             aiHistoryDelete(numberArg(a, 0));
             return {};
         }},
        {"aiGlowTint", {K::Int}, F::One, [](A a) -> CommandOutcome {
             setEdgeGlowTint(numberArg(a, 0));
             return {};
         }},
        {"audioInputs", {}, F::Text, notYet([](A) -> CommandOutcome { return audioInputs(); })},
        {"audioOutputs", {}, F::Text, notYet([](A) -> CommandOutcome { return audioOutputs(); })},
        {"googleSignIn", {}, F::Text, [](A) -> CommandOutcome {
             std::string result = googleSignIn();
             if (auto show = shellHooks().showMainWindow) show();
             return result;
         }},
        {"googleReady", {}, F::Flag, [](A) -> CommandOutcome { return googleReady(); }},
        {"sendDiag", {K::Text}, F::Number, notYet([](A a) -> CommandOutcome { return sendDiag(textArg(a, 0)); })},
    };
    return t;
}

}  // namespace

const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> table = buildTable();
    return table;
}

std::string bridgeArg(const std::vector<std::string>& args, std::size_t i) {
    return i < args.size() ? args[i] : std::string();
}

std::int32_t readIntArg(std::string_view text) {
    std::int64_t v = parseLeadingInt(text);
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::uint32_t readUnsignedArg(std::string_view text) {
    std::int64_t v = parseLeadingInt(text);
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (v > kMax || v < -kMax) return std::numeric_limits<std::uint32_t>::max();
    // A negative reading wraps, as the C library's unsigned conversion does.
    return static_cast<std::uint32_t>(v);
}

std::int64_t readInt64Arg(std::string_view text) { return parseLeadingInt(text); }

CommandArgs readArgs(const std::vector<ArgKind>& kinds, const std::vector<std::string>& args) {
    CommandArgs out;
    out.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        std::string_view raw = i < args.size() ? std::string_view(args[i]) : std::string_view();
        switch (kinds[i]) {
            case ArgKind::Text: out.emplace_back(std::string(raw)); break;
            case ArgKind::Int: out.emplace_back(readIntArg(raw)); break;
            case ArgKind::Unsigned: out.emplace_back(readUnsignedArg(raw)); break;
            case ArgKind::Int64: out.emplace_back(readInt64Arg(raw)); break;
        }
    }
    return out;
}

std::string formReply(ReplyForm form, const CommandOutcome& outcome) {
    switch (form) {
        case ReplyForm::Text: return outcome.text;
        case ReplyForm::Number: return std::to_string(outcome.number);
        case ReplyForm::Flag: return outcome.number != 0 ? "1" : "0";
        case ReplyForm::Code: return outcome.number == 0 ? "1" : "0";
        case ReplyForm::One: return "1";
        case ReplyForm::Empty: return "";
    }
    return "";
}

const std::string& textArg(const CommandArgs& a, std::size_t i) {
    static const std::string empty;
    if (i >= a.size()) return empty;
    const auto* s = std::get_if<std::string>(&a[i]);
    return s ? *s : empty;
}

std::int64_t numberArg(const CommandArgs& a, std::size_t i) {
    if (i >= a.size()) return 0;
    return std::visit(
        [](const auto& v) -> std::int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                return parseLeadingInt(v);
            } else {
                return static_cast<std::int64_t>(v);
            }
        },
        a[i]);
}

std::string dispatchCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args) {
    if (name.empty()) return "";
    for (const CommandRow& row : table) {
        if (row.name != name) continue;
        if (!row.op) return "";
        CommandOutcome outcome = row.op(readArgs(row.args, args));
        return outcome.notBuilt ? std::string() : formReply(row.form, outcome);
    }
    return "";
}

std::string dispatchBridgeCall(const std::string& name, const std::vector<std::string>& args) {
    return dispatchCommand(commandTable(), name, args);
}

std::string boolReply(int code) { return code == 0 ? "1" : "0"; }

void setShellCommandHooks(ShellCommandHooks hooks) {
    std::lock_guard lock(shellHooksMutex());
    shellHooksSlot() = std::move(hooks);
}

bool isOpenableUrl(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

bool isRevealablePath(std::string_view path) {
    if (path.find('"') != std::string_view::npos) return false;
    bool drivePath = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    bool networkPath = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    return drivePath || networkPath;
}

void uiScreen(std::string_view name) {
    if (name.empty()) return;
    auto& s = screenState();
    std::lock_guard lock(s.m);
    s.screen = std::string(name);
}

std::string uiState() {
    std::string screen;
    {
        auto& s = screenState();
        std::lock_guard lock(s.m);
        screen = s.screen;
    }
    return dumpCompact(nlohmann::json{{"build", std::string(buildId())}, {"screen", screen}});
}

}  // namespace tamsel
