/*
 * Builds the command table for the system information, GPU tuning and file search page. Each row
 * holds a command name, the argument kinds it expects, the reply form and a lambda. The lambda
 * reads its arguments by position with textArg or numberArg and passes them to the function from
 * the included sysinfo headers. Commands with no arguments ignore the argument list.
 */
#include "sysinfo/page_commands.h"

#include "sysinfo/benchmark.h"
#include "sysinfo/file_search.h"
#include "sysinfo/gpu_tuning.h"
#include "sysinfo/hardware.h"
#include "sysinfo/inventory.h"
#include "sysinfo/vitals.h"

namespace tamsel {

std::vector<CommandRow> sysinfoPageCommands() {
    using Kind = ArgKind;
    using Reply = ReplyForm;
    using Args = const CommandArgs&;
    // The index each lambda gives to textArg or numberArg must match that argument's place in the
    // row's kind list. For searchQuery, index 2 is the third kind, Int.
    return {
        {"getVitals", {}, Reply::Text, [](Args) -> CommandOutcome { return getVitals(); }},
        {"hardwareInfo", {}, Reply::Text, [](Args) -> CommandOutcome { return tuningToolsJson(); }},
        {"openOcTool", {Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome { return openOcTool(textArg(a, 0)); }},
        {"gpuState", {}, Reply::Text, [](Args) -> CommandOutcome { return gpuTuningStateJson(); }},
        // gpuApply reads the page's three values but the apply takes none.
        {"gpuApply", {Kind::Int, Kind::Int, Kind::Int}, Reply::Number, [](Args) -> CommandOutcome { return gpuApply(); }},
        {"gpuRevert", {}, Reply::Number, [](Args) -> CommandOutcome { return gpuRevert(); }},
        {"searchBuild", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return searchBuild(textArg(a, 0)); }},
        {"searchStatus", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return searchStatus(textArg(a, 0)); }},
        {"searchBuildAll", {}, Reply::Text, [](Args) -> CommandOutcome { return searchBuildAll(); }},
        {"searchStatusAll", {}, Reply::Text, [](Args) -> CommandOutcome { return searchStatusAll(); }},
        {"searchQuery", {Kind::Text, Kind::Text, Kind::Int}, Reply::Text, [](Args a) -> CommandOutcome {
             // numberArg's result is narrowed to std::int32_t, the type searchQuery takes for its
             // third argument.
             return searchQuery(textArg(a, 0), textArg(a, 1), static_cast<std::int32_t>(numberArg(a, 2)));
         }},
        {"searchQueryAll", {Kind::Text, Kind::Int}, Reply::Text, [](Args a) -> CommandOutcome {
             return searchQueryAll(textArg(a, 0), static_cast<std::int32_t>(numberArg(a, 1)));
         }},
        {"pcReport", {}, Reply::Text, [](Args) -> CommandOutcome { return pcReport(); }},
        {"benchmark", {}, Reply::Text, [](Args) -> CommandOutcome { return benchmark(); }},
    };
}

}  // namespace tamsel
