/*
 * Runs one catalogued repair at a time on a background thread and lets the page poll it. diagRun
 * claims the single process-wide GuardianState, joins the previous job's thread and starts
 * runRepairJob through the current seams. The runner streams console text into the bounded output
 * through the sink and publishes how to stop it. diagStatus reads that state under the same mutex,
 * diagCancel triggers the published stop, and stopRepairJob cancels, waits and joins at shut-down.
 * Tests swap the catalogue, runner and thread starter through setRepairSeams; each job keeps the
 * seams it started with.
 */
#include "maintenance/repair.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "maintenance/exit_words.h"
#include "maintenance/reliability.h"

namespace tamsel {
namespace {

// The process-wide job. Never destroyed: a job still running at the end of
// the process keeps using it until the process is gone.
struct GuardianState {
    // Held by diagRun and stopRepairJob around every join, detach and assignment of `thread`, so
    // shut-down and a new job never touch the std::thread at once.
    std::mutex threadMutex;  // orders starting a job against shut-down
    std::thread thread;      // the current or last job; joined by the next

    std::mutex mutex;  // guards everything below
    std::condition_variable idle;
    std::string output;
    std::string jobId;
    std::string tool;  // whose exit code the job ends with (exitToolOf)
    // Written only while `mutex` is held, so the `idle` predicate and diagStatus see it change
    // together with exitCode and output.
    std::atomic<bool> running{false};
    // Set by diagCancel before it takes `mutex`; publishStop checks it, so a cancel that comes
    // before the runner has published its stop still stops the job once it does.
    std::atomic<bool> cancel{false};
    int exitCode = 0;
    std::function<void()> stop;
};

GuardianState& guardianState() {
    // Allocated once and never deleted, so no static destructor can run while a detached job
    // thread still writes to it.
    static GuardianState* state = new GuardianState;
    return *state;
}

struct SeamSlot {
    std::mutex m;
    // Read only as a copy through currentSeams, so a job keeps the catalogue and runner it was
    // started with even if setRepairSeams swaps them while it runs.
    RepairSeams seams = defaultRepairSeams();
};
SeamSlot& seamSlot() {
    static SeamSlot slot;
    return slot;
}
RepairSeams currentSeams() {
    auto& slot = seamSlot();
    std::lock_guard lock(slot.m);
    return slot.seams;
}

// Body of the job thread. The sink lambdas capture the state by reference, which holds because the
// state is never destroyed. The stop function runs while `mutex` is held, both here and in
// diagCancel.
void runRepairJob(const RepairAction& action, const RepairRunner& runner) {
    GuardianState& s = guardianState();
    {
        std::lock_guard lock(s.mutex);
        s.output = "> " + action.title + "\r\n\r\n";
    }
    RepairSink sink{
        [&s](std::string_view text) {
            std::lock_guard lock(s.mutex);
            appendOutputTail(s.output, text);
        },
        [&s](std::function<void()> stop) {
            std::lock_guard lock(s.mutex);
            s.stop = std::move(stop);
            // The cancel came first: stop at once instead of waiting for a second diagCancel.
            if (s.stop && s.cancel.load()) s.stop();
        },
    };
    // Stays -1 when no runner was injected or when the runner throws.
    int code = -1;
    try {
        if (runner) code = runner(action, sink);
    } catch (...) {
        logCaught("repair", "repair " + action.id + " threw; it ended with -1");
        code = -1;
    }
    {
        // Clearing `running` is the job's last write under the lock, after exitCode and the
        // closing line, so anyone who sees it false also sees the final code and output.
        std::lock_guard lock(s.mutex);
        s.stop = {};
        s.exitCode = code;
        appendOutputTail(s.output, "\r\n\r\n[finished, exit code " + std::to_string(code) + "]");
        s.running.store(false);
    }
    // Notified after the lock is released; waitRepairJobIdle re-checks `running` under the lock.
    s.idle.notify_all();
}


}  // namespace

// Replaces the placeholders from left to right; 8 and 9 are the lengths of "{system}" and
// "{windows}". Any other text, stray braces included, is copied as is. Example:
// "\"{system}\\sfc.exe\" /scannow" with system "C:\\Windows\\System32" gives
// "\"C:\\Windows\\System32\\sfc.exe\" /scannow".
std::wstring withProgramFolders(std::wstring_view command, std::wstring_view systemFolder,
                               std::wstring_view windowsFolder) {
    if (systemFolder.empty() || windowsFolder.empty()) return {};
    std::wstring out;
    for (std::size_t at = 0; at < command.size();) {
        std::wstring_view rest = command.substr(at);
        if (rest.starts_with(L"{system}")) {
            out += systemFolder;
            at += 8;
        } else if (rest.starts_with(L"{windows}")) {
            out += windowsFolder;
            at += 9;
        } else {
            out += command[at++];
        }
    }
    return out;
}

// Fields per entry: id, title, description, command, needsReboot, disruptive, minutes. The
// catalogue is built once on first use. "temp" has an empty command; the platform runner handles
// it by its id.
const std::vector<RepairAction>& repairCatalogue() {
    static const std::vector<RepairAction> catalogue = {
        {"sfc", "Repair system files (SFC)",
         "Scans Windows for corrupted system files and repairs them. Fixes many random crashes and errors.",
         L"\"{system}\\sfc.exe\" /scannow", false, false, 10},
        {"dism", "Repair Windows image (DISM)",
         "Rebuilds the underlying Windows component store. Run this if SFC couldn't fix everything.",
         L"\"{system}\\Dism.exe\" /Online /Cleanup-Image /RestoreHealth", false, false, 15},
        {"dism_check", "Check Windows health (DISM)",
         "A quick check of whether the Windows image is healthy. Read-only.",
         L"\"{system}\\Dism.exe\" /Online /Cleanup-Image /CheckHealth", false, false, 1},
        {"chkdsk", "Scan the disk for errors (CHKDSK)",
         "Online, read-only scan of your system drive for file-system errors.", L"\"{system}\\chkdsk.exe\" C: /scan", false, false, 6},
        {"wu_reset", "Reset Windows Update",
         "Clears the Windows Update cache and restarts its services. Fixes stuck or failing updates.",
         L"\"{system}\\net.exe\" stop wuauserv & \"{system}\\net.exe\" stop bits & "
         L"rd /s /q \"{windows}\\SoftwareDistribution\" & \"{system}\\net.exe\" start wuauserv & "
         L"\"{system}\\net.exe\" start bits",
         false, true, 2},
        {"flushdns", "Flush DNS cache", "Clears the DNS resolver cache. Fixes some 'page won't load' problems.",
         L"\"{system}\\ipconfig.exe\" /flushdns", false, false, 1},
        {"winsock", "Reset network stack (Winsock)",
         "Resets the Windows networking catalog to defaults. Fixes broken connectivity.", L"\"{system}\\netsh.exe\" winsock reset", true,
         true, 1},
        {"ipreset", "Reset TCP/IP", "Resets the TCP/IP stack to defaults. Fixes stubborn network issues.",
         L"\"{system}\\netsh.exe\" int ip reset", true, true, 1},
        {"spooler", "Restart the print spooler", "Stops and restarts the printing service. Fixes stuck print jobs.",
         L"\"{system}\\net.exe\" stop spooler & \"{system}\\net.exe\" start spooler", false, false, 1},
        // Emptied by the program itself, never by "del /s" on %TEMP%: that
        // variable can name a drive root or a profile.
        {"temp", "Clear temporary files", "Deletes the contents of your temp folder to free space and clear caches.",
         std::wstring(), false, false, 1},
        {"netrenew", "Refresh network connection",
         "Releases and renews your IP address and clears DNS. Fixes slow or dropped Wi-Fi and internet.",
         L"\"{system}\\ipconfig.exe\" /release & \"{system}\\ipconfig.exe\" /renew & "
         L"\"{system}\\ipconfig.exe\" /flushdns",
         false, false, 1},
        {"explorer", "Restart Windows Explorer",
         "Restarts the desktop, taskbar and File Explorer. Fixes a frozen or glitchy taskbar.",
         L"\"{system}\\taskkill.exe\" /f /im explorer.exe & start \"\" \"{windows}\\explorer.exe\"", false, false, 1},
        {"wsreset", "Clear Microsoft Store cache", "Resets the Store cache. Fixes Store apps that won't open or update.",
         L"\"{system}\\wsreset.exe\"", false, false, 1},
        {"power_high", "Max performance power plan",
         "Switches Windows to the High Performance power plan for maximum speed.",
         L"\"{system}\\powercfg.exe\" /setactive 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", false, false, 1},
    };
    return catalogue;
}

// Drops the overflow from the front, then skips UTF-8 continuation bytes (10xxxxxx). Example: size
// 12 with cap 10 gives drop 2; if byte 2 is a continuation byte, drop becomes 3 and 9 bytes
// remain. A tail made only of continuation bytes is erased entirely.
void appendOutputTail(std::string& output, std::string_view piece, std::size_t cap) {
    output.append(piece);
    if (output.size() <= cap) return;
    std::size_t drop = output.size() - cap;
    while (drop < output.size() && (static_cast<unsigned char>(output[drop]) & 0xC0) == 0x80) ++drop;
    output.erase(0, drop);
}

RepairSeams defaultRepairSeams() {
    return {repairCatalogue(), platformRepairRunner(),
            [](std::function<void()> body) { return std::thread(std::move(body)); }};
}

// The swap hands back the previous seams, so a test can restore them afterwards.
RepairSeams setRepairSeams(RepairSeams seams) {
    auto& slot = seamSlot();
    std::lock_guard lock(slot.m);
    std::swap(slot.seams, seams);
    return seams;
}

// Lists the snapshot's catalogue in order, with titles and descriptions passed through plainText
// before they go to the page.
std::string diagFixes() {
    const RepairSeams seams = currentSeams();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RepairAction& a : seams.catalogue)
        list.push_back({{"id", a.id},
                        {"name", plainText(a.title, true)},
                        {"desc", plainText(a.description, true)},
                        {"needsReboot", a.needsReboot},
                        {"disruptive", a.disruptive},
                        {"minutes", a.minutes}});
    return dumpOrdered(list);
}

// Order matters. The id is checked first. Then `running` is claimed with exchange under the lock,
// so of two callers only one starts. Next the previous thread is joined, and only then is the new
// std::thread assigned. All of this happens under threadMutex, so stopRepairJob cannot join or
// detach in between.
int diagRun(const std::string& id) {
    const RepairSeams seams = currentSeams();
    auto row = std::find_if(seams.catalogue.begin(), seams.catalogue.end(),
                            [&](const RepairAction& a) { return a.id == id; });
    if (row == seams.catalogue.end()) return 1;

    GuardianState& s = guardianState();
    std::lock_guard threadLock(s.threadMutex);
    {
        std::lock_guard lock(s.mutex);
        if (s.running.exchange(true)) return 1;
        s.output.clear();
        s.jobId = row->id;
        // Saved now so that diagStatus can phrase the exit code through exitMeaning once the job
        // ends.
        s.tool = exitToolOf(row->command);
        s.exitCode = 0;
        s.stop = {};
    }
    // The previous job cleared `running` as its last step: this only waits
    // for its thread to return.
    if (s.thread.joinable()) s.thread.join();
    s.cancel.store(false);
    try {
        // The action and runner are copied into the thread's closure, because `seams` is a local
        // that is gone when diagRun returns.
        s.thread = seams.startThread([action = *row, runner = seams.runner] { runRepairJob(action, runner); });
    } catch (...) {
        // A thread that never started must still finish the job: the code becomes -1, `running`
        // drops and waiters wake, or every later diagRun would be refused.
        logCaught("repair", "could not start the repair thread; the job ended with -1");
        {
            std::lock_guard lock(s.mutex);
            s.exitCode = -1;
            s.running.store(false);
        }
        s.idle.notify_all();
        return 1;
    }
    return 0;
}

std::string diagStatus() {
    GuardianState& s = guardianState();
    // Read under the lock: every field from one moment.
    nlohmann::ordered_json reply;
    {
        std::lock_guard lock(s.mutex);
        reply["running"] = s.running.load();
        reply["id"] = plainText(s.jobId, true);
        reply["exitCode"] = s.exitCode;
        reply["output"] = plainText(s.output, true);
        // A finished job's code said in words, so that the page never shows
        // a bare number.
        if (!s.running.load() && !s.jobId.empty()) {
            const ExitMeaning meaning = exitMeaning(s.tool, s.exitCode);
            reply["ok"] = meaning.ok;
            reply["words"] = meaning.words;
            reply["advice"] = meaning.advice;
        }
    }
    return dumpOrdered(reply);
}

// The flag is raised before the lock is taken, so a runner that has not yet published its stop
// will call it on publishing. One that already has is stopped here.
void diagCancel() {
    GuardianState& s = guardianState();
    s.cancel.exchange(true);
    std::lock_guard lock(s.mutex);
    if (s.stop) s.stop();
}

bool waitRepairJobIdle(std::chrono::milliseconds bound) {
    GuardianState& s = guardianState();
    std::unique_lock lock(s.mutex);
    // True at once when no job runs; false when bound passes with the job still running.
    return s.idle.wait_for(lock, bound, [&] { return !s.running.load(); });
}

// Holds threadMutex for the whole wait, so no new job can start and take over `thread` meanwhile.
// A job still running after bound is detached and left to the process's end, which the
// never-destroyed state allows.
bool stopRepairJob(std::chrono::milliseconds bound) {
    GuardianState& s = guardianState();
    std::lock_guard threadLock(s.threadMutex);
    if (s.running.load()) diagCancel();
    const bool idle = waitRepairJobIdle(bound);
    if (!s.thread.joinable()) return true;
    if (idle) {
        s.thread.join();
        return true;
    }
    s.thread.detach();
    return false;
}

}  // namespace tamsel
