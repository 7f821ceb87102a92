#pragma once
// The repair catalogue and its jobs ("diagFixes", "diagRun", "diagStatus",
// "diagCancel"): one repair at a time, on a thread of its own, its console
// output collected into a bounded buffer the page polls.
//
// The job machinery is plain logic over an injected runner, so that the
// state machine is tested with a fake; the Windows runner (repair_win.cpp)
// streams the command through cmd.exe inside a job object.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamsel {

struct RepairAction {
    std::string id;
    std::string title;
    std::string description;
    // Given to "cmd.exe /c " once {system} and {windows} stand for those
    // folders: every program by its full path, as cmd and CreateProcess look
    // in the current folder and the program's own before the system's.
    std::wstring command;
    bool needsReboot = false;
    bool disruptive = false;
    std::uint32_t minutes = 0;
};

// command with {system} and {windows} replaced by those folders; "" when
// either folder is unknown.
std::wstring withProgramFolders(std::wstring_view command, std::wstring_view systemFolder,
                               std::wstring_view windowsFolder);

// The fourteen repairs, in the page's order.
const std::vector<RepairAction>& repairCatalogue();

constexpr std::size_t kRepairOutputCap = 200000;

// Appends piece and, past cap, drops bytes from the front so that at most
// cap remain; the kept text never starts inside a UTF-8 character.
void appendOutputTail(std::string& output, std::string_view piece, std::size_t cap = kRepairOutputCap);

// What a running repair hands its job.
struct RepairSink {
    // UTF-8 console text, in order.
    std::function<void(std::string_view text)> append;
    // How to stop what the repair started (called by "diagCancel" and at
    // quit); an empty function once that is over. Called at once when a
    // cancel came first.
    std::function<void(std::function<void()> stop)> publishStop;
};

// Runs one repair to its end; its exit code, -1 when it could not start.
using RepairRunner = std::function<int(const RepairAction& action, const RepairSink& sink)>;
// Starts the job thread; throws (std::system_error) when no thread can be made.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct RepairSeams {
    std::vector<RepairAction> catalogue;
    RepairRunner runner;
    ThreadStarter startThread;
};
// The catalogue, the platform's runner and std::thread.
RepairSeams defaultRepairSeams();
// Replaces the seams for later jobs; returns the ones it replaced.
RepairSeams setRepairSeams(RepairSeams seams);

// The platform's runner: cmd.exe on Windows (repair_win.cpp); on the host
// build a runner that cannot start anything.
RepairRunner platformRepairRunner();

// Page commands.
std::string diagFixes();
// 0 when the job started; 1 for an unknown id, while a job runs, or when no
// thread could be made for it.
int diagRun(const std::string& id);
// {"running":b,"id":"..","exitCode":n,"output":".."}, one consistent moment.
std::string diagStatus();
// Asks the running job to stop; the job then finishes with exit code 1.
void diagCancel();
// 0 when the reliability data collector task was switched on, else 1.
int diagEnableCollector();

// Waits up to bound for no job to be running; true when none is.
bool waitRepairJobIdle(std::chrono::milliseconds bound);
// Shut-down: cancels a running job and waits up to bound for it to end,
// then joins the job thread. True when no job thread is left joinable; a
// job still running after bound is left to the process's end.
bool stopRepairJob(std::chrono::milliseconds bound);

}  // namespace tamsel
