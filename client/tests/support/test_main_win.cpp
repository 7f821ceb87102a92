// main() of every Windows test program.
//
// A program that returns from main closes its socket to Wine's server before
// its Unix side has finished exiting. The server counts the process as gone at
// that moment and, if the Unix process still exists half a second later, ends
// it with SIGKILL. On a busy machine the rest of that exit (library
// destructors, joining Wine's helper threads) can take longer, and a program
// whose every case passed then reports "Killed" (status 137) to ctest.
//
// So the program runs its own exit-time work first (static destructors, stream
// flushes: a destructor that crashes still fails the run) and then ends itself,
// which goes straight to the Unix exit with the status the cases gave.
//
// A case that never returns would hold the program until ctest's limit for the
// whole program ends it, and ctest then shows none of what the program printed
// (its output goes through a file). A watchdog names a case, or the exit-time
// work, still running after TAMSEL_CASE_LIMIT_S seconds (300 unless told),
// prints where each of the program's threads is waiting (under Wine, through
// its debugger) and ends the program with 124. A crash on any thread names
// the case it came in.

#include <windows.h>

#include <process.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/command_runner_win.h"
#include "base/file_io.h"

namespace {

// The stack of every thread of this program, from Wine's debugger attached
// by a child, printed to this program's output. Nothing where there is no
// such debugger (Windows itself).
void printThreadStacks() {
    const DWORD self = GetCurrentProcessId();
    auto hex = [](DWORD id) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(id));
        return std::string(text);
    };
    std::string commands = "attach " + hex(self) + "\n";
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self && entry.th32ThreadID != GetCurrentThreadId())
            commands += "bt " + hex(entry.th32ThreadID) + "\n";
    CloseHandle(snapshot);
    commands += "detach\nquit\n";
    wchar_t folder[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, folder)) return;
    const std::wstring file = std::wstring(folder) + L"tamsel-stacks-" + std::to_wstring(self) + L".txt";
    if (!tamsel::writeFileAtomic(file, commands)) return;
    std::fputs(tamsel::runCommandCaptureUtf8(L"winedbg.exe --file \"" + file + L"\"", 60000).c_str(), stdout);
    std::fflush(stdout);
    DeleteFileW(file.c_str());
}

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit) {}

    // Never joined: the watchdog must outlive whatever it is watching,
    // static destructors included.
    void start() {
        std::thread([this] { watch(); }).detach();
    }

    void begin(std::string what) {
        {
            std::lock_guard lock(mutex_);
            what_ = std::move(what);
            deadline_ = std::chrono::steady_clock::now() + limit_;
            ++generation_;
        }
        changed_.notify_all();
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            what_.clear();
            ++generation_;
        }
        changed_.notify_all();
    }

    // The case running now, for a crash report; empty when the lock is held
    // (the crash may be inside it).
    std::string running() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        return lock.owns_lock() ? what_ : std::string();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (what_.empty()) {
                const unsigned long long seen = generation_;
                changed_.wait(lock, [&] { return generation_ != seen; });
                continue;
            }
            const unsigned long long seen = generation_;
            if (changed_.wait_until(lock, deadline_, [&] { return generation_ != seen; })) continue;
            std::printf("\n[  HUNG    ] %s still running after %lld s: the program ends here\n", what_.c_str(),
                        static_cast<long long>(limit_.count()));
            std::printf("[  HUNG    ] where each thread waits:\n");
            std::fflush(stdout);
            std::fflush(stderr);
            printThreadStacks();
            TerminateProcess(GetCurrentProcess(), 124);
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_{};
    unsigned long long generation_ = 0;
};

// gtest owns its listeners and deletes them with its own statics at exit,
// while the watchdog keeps running: the listener only tells it what runs.
class CaseReporter : public testing::EmptyTestEventListener {
public:
    explicit CaseReporter(Watchdog& watchdog) : watchdog_(watchdog) {}
    void OnTestStart(const testing::TestInfo& info) override {
        watchdog_.begin(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { watchdog_.end(); }

private:
    Watchdog& watchdog_;
};

std::chrono::seconds caseLimit() {
    const char* text = std::getenv("TAMSEL_CASE_LIMIT_S");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(value > 0 ? value : 300);
}

Watchdog* watchdogForCrash = nullptr;

// Names the case a crash came in before the system's own report (under Wine,
// its debugger's stacks), which follows. A crash on a thread other than the
// main one can still end the program with status 0 under Wine: the runner
// (scripts/wine-exec.sh) fails the entry on that report.
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        const std::string running = watchdogForCrash ? watchdogForCrash->running() : std::string();
        std::printf("\n[  CRASH   ] %s: exception 0x%08lx at %p on thread 0x%lx\n",
                    running.empty() ? "(between cases)" : running.c_str(),
                    static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                    info->ExceptionRecord->ExceptionAddress, static_cast<unsigned long>(GetCurrentThreadId()));
        std::fflush(stdout);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    auto* watchdog = new Watchdog(caseLimit());  // never freed: see start()
    testing::UnitTest::GetInstance()->listeners().Append(new CaseReporter(*watchdog));
    watchdog->start();
    watchdogForCrash = watchdog;
    SetUnhandledExceptionFilter(reportCrash);
    const int result = RUN_ALL_TESTS();
    watchdog->begin("the exit-time work after the cases (static destructors)");
    _cexit();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
