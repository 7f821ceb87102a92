#pragma once
// The page command table: the application's own rows and every subsystem's,
// joined in the order the page lists them; and the dispatcher the bridge
// worker runs.
#include <string>
#include <string_view>
#include <vector>

#include "base/page_command.h"

namespace tamsel {

// The table, in its fixed order, built on first use.
const std::vector<CommandRow>& commandTable();

// What one command gave: its reply text and the event its operation has for
// the page (compact JSON, empty for none), which the caller pushes before the
// reply. The table runs no bridge of its own.
struct CommandAnswer {
    std::string reply;
    std::string pageEvent;
};

// Runs name from table: exact, case-sensitive match; unknown and empty names
// and rows without an operation answer "". Exceptions of the operation pass
// through.
CommandAnswer answerCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args);
// answerCommand over commandTable(): what the bridge worker runs.
CommandAnswer answerBridgeCall(const std::string& name, const std::vector<std::string>& args);

// The same, the reply alone (an event is dropped).
std::string dispatchCommand(const std::vector<CommandRow>& table, const std::string& name,
                            const std::vector<std::string>& args);
std::string dispatchBridgeCall(const std::string& name, const std::vector<std::string>& args);

// Whether the page is told to redraw after the command named ran.
bool commandRefreshesPage(std::string_view name);
// Whether the bridge answers the command as it arrives, beside the worker.
bool commandAnswersAtOnce(std::string_view name);


// The page's current screen ("home" until the page says otherwise).
void uiScreen(std::string_view name);
std::string uiState();

}  // namespace tamsel
