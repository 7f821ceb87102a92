/*
 * Builds the page command table once and runs commands from it by name. The application's rows
 * come first, then the maintenance, system-info and assistant rows, and every lookup scans in that
 * order, so the first row with a name wins. answerCommand converts the raw string arguments to the
 * row's kinds, runs the operation, and shapes the reply through the row's reply form, keeping any
 * page event for the caller. The current screen name sits in one mutex-guarded state that uiScreen
 * writes and uiState reads.
 */
#include "app/commands.h"

#include <iterator>
#include <mutex>

#include "app/drives.h"
#include "app/schedule.h"
#include "app/shell.h"
#include "app/shell_open.h"
#include "app/updater.h"
#include "assistant/page_commands.h"
#include "base/build_info.h"
#include "base/settings.h"
#include "base/text.h"
#include "maintenance/delete_guard.h"
#include "maintenance/page_commands.h"
#include "sysinfo/page_commands.h"

namespace tamsel {
namespace {

// Guarded by its mutex, so a reader on one thread never sees a half-written string from another.
struct ScreenState {
    std::mutex m;
    std::string screen = "home";
};
ScreenState& screenState() {
    static ScreenState s;
    return s;
}

std::vector<CommandRow> applicationRows() {
    using Kind = ArgKind;
    using Reply = ReplyForm;
    using Args = const CommandArgs&;
    return {
        // openURL answers "" once the address is handed on, and says when it
        // is refused.
        {"openURL", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome {
             // A refused address gives the page the bad_url error as its reply text.
             return openUrlInBrowser(textArg(a, 0)) ? "" : R"({"error":"bad_url"})";
         }},
        {"revealPath", {Kind::Text}, Reply::Empty, [](Args a) -> CommandOutcome {
             // The reply is empty whether or not the path passed the check, so the page cannot
             // tell the two apart.
             if (isRevealablePath(textArg(a, 0))) revealInExplorer(textArg(a, 0));
             return {};
         }},
        {"apiBase", {}, Reply::Text, [](Args) -> CommandOutcome { return apiBaseUrl(); }},
        {"selfPath", {}, Reply::Text, [](Args) -> CommandOutcome { return selfExecutablePath(); }},
        {"buildInfo", {}, Reply::Text, [](Args) -> CommandOutcome { return buildId(); }},
        {"openWinUpdate", {}, Reply::One, [](Args) -> CommandOutcome {
             openWindowsUpdate();
             return {};
         }},
        {"uiScreen", {Kind::Text}, Reply::One, [](Args a) -> CommandOutcome {
             uiScreen(textArg(a, 0));
             return {};
         }},
        {"uiState", {}, Reply::Text, [](Args) -> CommandOutcome { return uiState(); }},
        {"uiGo", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome {
             const std::string& screen = textArg(a, 0);
             // An empty screen gives "" with no event, and the window stays as it is.
             if (screen.empty()) return "";
             // The window is brought forward only when the shell has installed the hook.
             if (auto show = shellCommandHooks().showMainWindow) show();
             CommandOutcome shown("1");
             // For uiGo("cleanup"), the page first gets {"__tqev":"go","screen":"cleanup"} and
             // then the reply "1".
             shown.pageEvent = dumpCompact(nlohmann::json{{"__tqev", "go"}, {"screen", screen}});
             return shown;
         }},
        // trayNotify answers "" when there is no shell to show the balloon.
        {"trayNotify", {Kind::Text, Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome {
             auto notify = shellCommandHooks().trayNotify;
             // Title and text are passed in argument order.
             if (!notify) return "";
             notify(textArg(a, 0), textArg(a, 1));
             return "1";
         }},
        {"getSettings", {}, Reply::Text, [](Args) -> CommandOutcome { return getSettings(); }},
        {"settingSet", {Kind::Text, Kind::Text}, Reply::Number,
         [](Args a) -> CommandOutcome { return settingSet(textArg(a, 0), textArg(a, 1)); }, true},
        {"autoConfig", {}, Reply::Text, [](Args) -> CommandOutcome { return autoConfig(); }},
        {"autoSet", {Kind::Text, Kind::Text}, Reply::Number,
         [](Args a) -> CommandOutcome { return autoSet(textArg(a, 0), textArg(a, 1)); }, true},
        {"autoDue", {}, Reply::Text, [](Args) -> CommandOutcome { return autoDue(); }},
        {"autoMarkRan", {Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome { return autoMarkRan(textArg(a, 0)); }},
        // notifyPush answers the unread count, or -1 when the list could not be written.
        {"notifyPush", {Kind::Text, Kind::Text, Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome {
             // notifyPush answers text, and its leading integer becomes the numeric reply.
             return parseLeadingInt(notifyPush(textArg(a, 0), textArg(a, 1), textArg(a, 2)));
         }},
        {"notifications", {}, Reply::Text, [](Args) -> CommandOutcome { return notificationsList(); }},
        {"notifyRead", {}, Reply::Number, [](Args) -> CommandOutcome { return notifyRead(); }},
        {"notifyClear", {}, Reply::Number, [](Args) -> CommandOutcome { return notifyClear(); }},
        {"updateDownload", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return updateDownload(textArg(a, 0)); }},
        // The page polls it while "updateDownload" holds the worker.
        {"updateProgress", {}, Reply::Text, [](Args) -> CommandOutcome { return updateProgress(); }, false, true},
        // updateApply answers "1" once the installer started, and then the program quits.
        {"updateApply", {Kind::Text}, Reply::Flag, [](Args a) -> CommandOutcome { return updateApply(textArg(a, 0)).started; }},
        {"getDiskFree", {}, Reply::Text, [](Args) -> CommandOutcome { return getDiskFree(); }},
        {"listDrives", {}, Reply::Text, [](Args) -> CommandOutcome { return listDrives(); }},
        {"appIcon", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return appIcon(textArg(a, 0)); }},
    };
}

// The application's rows, then each subsystem's, in the order the page lists
// them.
std::vector<CommandRow> buildTable() {
    std::vector<CommandRow> table = applicationRows();
    for (auto rows : {maintenancePageCommands, sysinfoPageCommands, assistantPageCommands}) {
        std::vector<CommandRow> more = rows();
        // The rows are moved rather than copied, because each subsystem's vector is a temporary.
        table.insert(table.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return table;
}

}  // namespace

const std::vector<CommandRow>& commandTable() {
    // The static is initialised once, even under concurrent first calls, and every later caller
    // shares the same vector.
    static const std::vector<CommandRow> table = buildTable();
    return table;
}

CommandAnswer answerCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args) {
    // An empty name answers an empty reply with no event, without scanning.
    if (name.empty()) return {};
    for (const CommandRow& row : table) {
        // A later row with the same name is never reached.
        if (row.name != name) continue;
        // A matching row without an operation ends the search with "" instead of looking further.
        if (!row.op) return {};
        // Exceptions from the operation pass straight to the caller.
        CommandOutcome outcome = row.op(readArgs(row.args, args));
        // Braced initialisation runs left to right, so formReply reads the outcome before its page
        // event is moved out.
        return {formReply(row.form, outcome), std::move(outcome.pageEvent)};
    }
    return {};
}

std::string dispatchCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args) {
    return answerCommand(table, name, args).reply;
}

bool commandRefreshesPage(std::string_view name) {
    // Each call scans the table linearly; an unknown name answers false.
    for (const CommandRow& row : commandTable())
        if (row.name == name) return row.refreshesPage;
    return false;
}

bool commandAnswersAtOnce(std::string_view name) {
    for (const CommandRow& row : commandTable())
        if (row.name == name) return row.answersAtOnce;
    return false;
}

CommandAnswer answerBridgeCall(const std::string& name, const std::vector<std::string>& args) {
    return answerCommand(commandTable(), name, args);
}

std::string dispatchBridgeCall(const std::string& name, const std::vector<std::string>& args) {
    return dispatchCommand(commandTable(), name, args);
}

void uiScreen(std::string_view name) {
    // An empty name leaves the current screen unchanged.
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
    // Before any uiScreen call, the reply is {"build":<build id>,"screen":"home"}.
    return dumpCompact(nlohmann::json{{"build", std::string(buildId())}, {"screen", screen}});
}

}  // namespace tamsel
