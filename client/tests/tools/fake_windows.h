/*
 * Tests set the public fields of FakeWindows to describe a machine, then hand it to
 * ScopedFakeWindows, which installs the ports that FakeWindows builds and registers the Windows
 * tools. Each port is a lambda that captures the fake by pointer and reads its fields at call
 * time, so a test may change a field between calls and see the effect at once. Calls append to the
 * fake's record vectors and counters, which the test then inspects directly or totals through
 * changes(). The fake must stay alive and in place while its ports are installed.
 */
#pragma once
// A stand-in Windows for the Windows tools: a registry that refuses machine
// keys to an unelevated caller as Windows does, a program runner with scripted
// answers, a powercfg that tracks the active plan and refuses a second copy to
// one GUID, and recorders for Explorer, processes, the desktop and files.
// Every call that changes something is counted, so a refusal can be shown to
// have started nothing.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "maintenance/power_plans.h"
#include "tools/windows_tools.h"

namespace tamsel::test {

// One program entry offered to the uninstallSources visitor: looking up a missing text name yields
// an empty wide string, and a missing number name yields nullopt.
struct FakeUninstallEntry {
    std::wstring subkey;
    std::map<std::wstring, std::wstring> texts;
    std::map<std::wstring, std::uint32_t> numbers;
};

// The port lambdas hold this pointer, so a copy made after ports() is not seen by the tools and is
// not updated by them.
struct FakeWindows {
    using Key = std::tuple<RegRoot, std::string, std::string>;

    // Registry.
    bool elevated = true;
    // Backing store for registry read, write and remove, keyed by root, subkey and value name.
    std::map<Key, RegistryValue> values;
    // valueNames answers only from this map, never from values, so a value written through the
    // ports does not appear in a listing; a missing key reads as nullopt.
    std::map<std::pair<RegRoot, std::string>, std::vector<std::string>> runValueNames;
    // Matched against sub + "\\" + name with no root, so one entry refuses the write under either
    // root.
    std::vector<std::string> refusedWrites;  // "sub\\name": values the fake refuses to take
    // Filled before any refusal check, so a write refused for elevation or by refusedWrites still
    // counts in changes().
    std::vector<std::string> registryChanges;

    // Programs.
    std::vector<ProgramCall> runs;
    // A program with no answer still gets a result with started true and exit code 0; either way
    // the call goes into runs.
    std::map<std::string, ProgramResult> answers;  // by program; else started with exit code 0

    // powercfg.
    bool powercfgStartable = true;
    bool powercfgRefusesSwitch = false;  // /setactive exits non-zero
    // Set only by a duplicatescheme call that copies kUltimatePlanGuid to kOwnUltimatePlanGuid;
    // until then, /setactive to the own GUID reports success but leaves activeGuid unchanged.
    bool ownUltimateExists = false;
    std::string activeGuid = kBalancedPlanGuid;
    // Each entry is the arguments plus " @" and the timeout, for example "/list @1000".
    std::vector<std::string> powercfgCalls;

    // Explorer and the settings broadcast.
    std::vector<std::string> broadcasts;
    int explorerRestarts = 0;

    // Processes.
    bool snapshotWorks = true;
    std::vector<ProcessEntry> processes;
    // terminate returns false for these pids and does not record them in terminated.
    std::vector<std::uint32_t> unkillable;
    std::vector<std::uint32_t> terminated;
    std::vector<std::uint32_t> windowed;  // processes with a visible window
    std::vector<std::uint32_t> closeAsked;
    // waitForExit reports a pid as still running only if it is listed here and has not been
    // terminated.
    std::vector<std::uint32_t> ignoresClose;  // windowed processes that stay open when asked to close
    std::vector<std::uint32_t> waitMs;        // the bound of every wait for processes to end

    // Desktop.
    bool haveWindow = true;
    std::vector<std::string> snaps;
    std::vector<std::uint16_t> keys;
    std::map<std::string, std::string> files;  // path as given -> canonical
    std::vector<std::string> wallpapers;

    // Files.
    TempClear tempAnswer = TempClear::cleared;
    int tempClears = 0;
    std::optional<std::uint64_t> binBytes = 100;
    bool binEmpties = true;
    int binEmptied = 0;

    // Readings.
    std::string cpu = "Test CPU";
    std::uint32_t cores = 8;
    std::optional<MemoryStatus> memoryStatus = MemoryStatus{17179869184ull, 8589934592ull, 50};
    std::vector<DriveSpace> drives = {{'C', 53687091200ull, 268435456000ull}};
    std::map<UninstallSource, std::vector<FakeUninstallEntry>> uninstall;
    std::vector<std::uint32_t> sleeps;

    // Builds the label stored in registryChanges; any root other than localMachine is written as
    // HKCU, for example HKCU\Sub\Name.
    static std::string where(RegRoot root, const std::string& sub, const std::string& name) {
        return std::string(root == RegRoot::localMachine ? "HKLM\\" : "HKCU\\") + sub + "\\" + name;
    }

    // Returns nullopt when the value is absent; otherwise the stored value is passed through
    // asDword.
    std::optional<std::uint32_t> dword(RegRoot root, const std::string& sub, const std::string& name) const {
        auto it = values.find({root, sub, name});
        if (it == values.end()) return std::nullopt;
        return asDword(it->second);
    }
    bool has(RegRoot root, const std::string& sub, const std::string& name) const {
        return values.count({root, sub, name}) != 0;
    }
    // Reads the backup value named by row under kTweakBackupKey in the current user's root.
    std::optional<std::uint32_t> backup(const std::string& row) const {
        return dword(RegRoot::currentUser, kTweakBackupKey, row);
    }

    // Every call that changed, or could have changed, the machine.
    std::size_t changes() const {
        // rfind with position 0 is a prefix test, so a recorded "/getactivescheme @500" or "/list
        // @500" is not counted. With "/list @1000" and "/setactive G @2000" recorded, setting is
        // 1.
        std::size_t setting = 0;
        for (const auto& c : powercfgCalls)
            if (c.rfind("/getactivescheme", 0) != 0 && c.rfind("/list", 0) != 0) ++setting;
        // broadcasts, closeAsked, waitMs and sleeps are recorded but left out of this total.
        return registryChanges.size() + runs.size() + setting + static_cast<std::size_t>(explorerRestarts) +
               terminated.size() + snaps.size() + keys.size() + wallpapers.size() +
               static_cast<std::size_t>(tempClears + binEmptied);
    }

    WindowsToolPort ports() {
        WindowsToolPort p;
        p.registry.read = [this](RegRoot root, const std::string& sub, const std::string& name)
            -> std::optional<RegistryValue> {
            auto it = values.find({root, sub, name});
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        p.registry.write = [this](RegRoot root, const std::string& sub, const std::string& name,
                                  const RegistryValue& v) {
            registryChanges.push_back("set " + where(root, sub, name));
            // The elevation refusal comes before the refusedWrites check, and neither refusal
            // touches values.
            if (root == RegRoot::localMachine && !elevated) return RegWrite::openFailed;
            for (const auto& r : refusedWrites)
                if (r == sub + "\\" + name) return RegWrite::writeFailed;
            values[{root, sub, name}] = v;
            return RegWrite::done;
        };
        p.registry.remove = [this](RegRoot root, const std::string& sub, const std::string& name) {
            registryChanges.push_back("delete " + where(root, sub, name));
            // remove ignores refusedWrites, and erasing a value that is absent still reports done.
            if (root == RegRoot::localMachine && !elevated) return RegWrite::openFailed;
            values.erase({root, sub, name});
            return RegWrite::done;
        };
        p.registry.valueNames = [this](RegRoot root,
                                       const std::string& sub) -> std::optional<std::vector<std::string>> {
            auto it = runValueNames.find({root, sub});
            if (it == runValueNames.end()) return std::nullopt;
            return it->second;
        };
        p.run = [this](const ProgramCall& call) {
            runs.push_back(call);
            auto it = answers.find(call.program);
            if (it != answers.end()) return it->second;
            ProgramResult r;
            r.started = true;
            r.exitCode = 0;
            return r;
        };
        p.powercfg = [this](const std::string& args, std::uint32_t timeoutMs, std::string* output) {
            // Recorded before the startable check, so a powercfg that cannot start still leaves a
            // call in powercfgCalls.
            powercfgCalls.push_back(args + " @" + std::to_string(timeoutMs));
            // Output is cleared before any return, so a failed call leaves it empty.
            if (output) output->clear();
            if (!powercfgStartable) return false;
            const std::string copy = std::string("-duplicatescheme ") + kUltimatePlanGuid + " ";
            // Only the exact own GUID after the prefix counts; any other copy target leaves
            // ownUltimateExists unchanged.
            if (args.rfind(copy, 0) == 0 && args.substr(copy.size()) == kOwnUltimatePlanGuid) ownUltimateExists = true;
            if (args.rfind("/setactive ", 0) == 0) {
                if (powercfgRefusesSwitch) return false;
                // 11 is the length of "/setactive ", so guid is the rest of the arguments.
                std::string guid = args.substr(11);
                if (guid != kOwnUltimatePlanGuid || ownUltimateExists) activeGuid = guid;
            }
            // Output is filled only for the bare argument string with nothing after it.
            if (args == "/getactivescheme" && output)
                *output = "Power Scheme GUID: " + activeGuid + "  (Some plan)";
            return true;
        };
        p.powercfgPresent = [this] { return powercfgStartable; };
        p.shell.broadcastSettingChange = [this](const char* area) { broadcasts.push_back(area); };
        p.shell.restartExplorer = [this] {
            ++explorerRestarts;
            return true;
        };
        // The list is a copy; without withMemory every workingSet in it is reset, and processes
        // itself is never modified.
        p.processes.list = [this](bool withMemory) -> std::optional<std::vector<ProcessEntry>> {
            if (!snapshotWorks) return std::nullopt;
            std::vector<ProcessEntry> list = processes;
            if (!withMemory)
                for (auto& e : list) e.workingSet.reset();
            return list;
        };
        p.processes.terminate = [this](std::uint32_t pid) {
            for (auto u : unkillable)
                if (u == pid) return false;
            terminated.push_back(pid);
            return true;
        };
        // A pid not in windowed returns false and is not recorded in closeAsked.
        p.processes.closeWindows = [this](std::uint32_t pid) {
            if (std::find(windowed.begin(), windowed.end(), pid) == windowed.end()) return false;
            closeAsked.push_back(pid);
            return true;
        };
        // Every pid not in ignoresClose counts as ended, whether or not it was asked to close.
        p.processes.waitForExit = [this](const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs) {
            waitMs.push_back(timeoutMs);
            std::vector<std::uint32_t> running;
            for (auto pid : pids)
                if (std::find(ignoresClose.begin(), ignoresClose.end(), pid) != ignoresClose.end() &&
                    std::find(terminated.begin(), terminated.end(), pid) == terminated.end())
                    running.push_back(pid);
            return running;
        };
        p.desktop.snap = [this](const std::string& position) {
            // A missing window returns early, so nothing goes into snaps.
            if (!haveWindow) return SnapOutcome::noWindow;
            snaps.push_back(position);
            return SnapOutcome::done;
        };
        p.desktop.sendDesktopKeys = [this](std::uint16_t key) { keys.push_back(key); };
        p.desktop.existingFile = [this](const std::string& path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        p.desktop.setWallpaper = [this](const std::string& path) {
            wallpapers.push_back(path);
            return true;
        };
        p.files.clearTemp = [this] {
            ++tempClears;
            return tempAnswer;
        };
        p.files.recycleBinBytes = [this] { return binBytes; };
        p.files.emptyRecycleBin = [this] {
            ++binEmptied;
            return binEmpties;
        };
        p.system.isElevated = [this] { return elevated; };
        p.system.processorName = [this] { return cpu; };
        p.system.logicalProcessors = [this] { return cores; };
        p.system.memory = [this] { return memoryStatus; };
        p.system.fixedDrives = [this] { return drives; };
        p.system.uninstallSources = [this](UninstallSource source, const UninstallEntryVisitor& onEntry) {
            // operator[] adds an empty list for a source not yet present, so that source produces
            // no visitor calls.
            for (const auto& e : uninstall[source]) {
                UninstallValues v;
                // The lookups hold e by reference, so they are valid only for the duration of the
                // onEntry call.
                v.text = [&e](const wchar_t* name) {
                    auto it = e.texts.find(name);
                    return it == e.texts.end() ? std::wstring() : it->second;
                };
                v.number = [&e](const wchar_t* name) -> std::optional<std::uint32_t> {
                    auto it = e.numbers.find(name);
                    if (it == e.numbers.end()) return std::nullopt;
                    return it->second;
                };
                onEntry(e.subkey, v);
            }
        };
        p.system.sleep = [this](std::uint32_t ms) { sleeps.push_back(ms); };
        return p;
    }
};

// Installs a FakeWindows's ports and registers the tools for one test; this
// machine's ports and the tool table come back at the end.
struct ScopedFakeWindows {
    explicit ScopedFakeWindows(FakeWindows& fake) {
        // The fake's ports are installed before the tools are registered; the fake must outlive
        // this object.
        windowsToolSeam().install(fake.ports());
        ToolRegistry::registerWindowsTools();
    }
    // Only the seam is reset here; the fake's recorded calls and fields stay as they are for the
    // test to inspect.
    ~ScopedFakeWindows() { windowsToolSeam().reset(); }
    ScopedFakeWindows(const ScopedFakeWindows&) = delete;
    ScopedFakeWindows& operator=(const ScopedFakeWindows&) = delete;
};

}  // namespace tamsel::test
