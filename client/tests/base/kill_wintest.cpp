// Saves are atomic even when the process dies mid-write: children rewrite the
// settings in a loop and are killed while saving; every load afterwards sees
// one whole version, never defaults caused by a torn file.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "base/app_data.h"
#include "base/json_store.h"
#include "base/settings.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

constexpr wchar_t kFolderVar[] = L"TAMSEL_KILL_TEST_DIR";
constexpr wchar_t kEventVar[] = L"TAMSEL_KILL_TEST_EVENT";

// Run only as a child of the test below.
TEST(KillChild, DISABLED_SaveLoop) {
    wchar_t folder[MAX_PATH] = {}, eventName[128] = {};
    ASSERT_TRUE(GetEnvironmentVariableW(kFolderVar, folder, MAX_PATH));
    ASSERT_TRUE(GetEnvironmentVariableW(kEventVar, eventName, 128));
    std::filesystem::path dir = folder;
    setAppDataFolderProvider([dir] { return dir; });
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    ASSERT_TRUE(started);
    // Alternate between two versions whose sizes differ, so a torn write
    // would show up as broken JSON or a mixed record. Several children write
    // at once; a save that meets another writer's file fails and is tried
    // again on the next turn of the loop.
    const std::string padding(20000, 'p');
    for (unsigned i = 0;; ++i) {
        if (settingSet("mic_device", i % 2 ? "odd" : "even-" + padding) == 0 && started) {
            SetEvent(started);
            CloseHandle(started);
            started = nullptr;
        }
        Sleep(1);  // leave the processor to the starting siblings
    }
}

struct Child {
    HANDLE process = nullptr;
    HANDLE started = nullptr;
};

// Children end with the test even when an assertion leaves it early.
HANDLE childJob() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        return j;
    }();
    return job;
}

Child startChild(const std::wstring& self, const std::filesystem::path& dir, int slot) {
    Child c;
    std::wstring eventName = L"TamselKillTest" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(slot);
    c.started = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    SetEnvironmentVariableW(kFolderVar, dir.c_str());
    SetEnvironmentVariableW(kEventVar, eventName.c_str());
    std::wstring line = L"\"" + self +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=KillChild.DISABLED_SaveLoop";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;  // keep the children's output out of the log
    PROCESS_INFORMATION pi{};
    // Wine under heavy load now and then refuses a start with an internal
    // error; starting the writers is not what this test is about.
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
        if (!started) Sleep(100);
    }
    if (started) {
        AssignProcessToJobObject(childJob(), pi.hProcess);
        CloseHandle(pi.hThread);
        c.process = pi.hProcess;
    }
    return c;
}

void endChild(Child& c) {
    if (c.process) {
        TerminateProcess(c.process, 9);
        WaitForSingleObject(c.process, INFINITE);
        CloseHandle(c.process);
    }
    if (c.started) CloseHandle(c.started);
    c = Child{};
}

// Each round starts the writers, kills every one of them after it said it is
// saving, and only then reads: no writer is alive during the checks, so a
// load never races a save and the store's retries play no part. What the
// round checks is the one property under test: the file on disk is one whole
// version.
TEST(KillTest, EveryLoadAfterAKillSeesAWholeVersion) {
    test::TempDir dir;
    test::AppDataFolderOverride folder(dir.path());
    // Values the torn-file fallback (the defaults) would lose.
    ASSERT_EQ(settingSet("careful_mode", "1"), 0);
    ASSERT_EQ(settingSet("voice", "fish"), 0);

    wchar_t selfBuf[MAX_PATH];
    GetModuleFileNameW(nullptr, selfBuf, MAX_PATH);
    const std::wstring self = selfBuf;

    constexpr int kWriters = 3, kRounds = 40;
    Child writers[kWriters];
    struct EndChildren {
        Child* children;
        ~EndChildren() {
            for (int i = 0; i < kWriters; ++i) endChild(children[i]);
            TerminateJobObject(childJob(), 9);
        }
    } endChildren{writers};
    std::mt19937 rng(12345);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kWriters; ++i) {
            writers[i] = startChild(self, dir.path(), i);
            ASSERT_TRUE(writers[i].process) << "could not start a writer: error " << GetLastError();
        }
        for (int i = 0; i < kWriters; ++i) {
            // A writer signals once a save of its own went through; from then
            // on it does nothing but save, so the kill lands in its save loop.
            HANDLE waits[2] = {writers[i].started, writers[i].process};
            ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, INFINITE), WAIT_OBJECT_0)
                << "writer " << i << " ended before it saved, round " << round;
        }
        for (int i = 0; i < kWriters; ++i) {
            // Where in its save a writer dies is left to chance; the checks
            // below hold whatever that moment is.
            Sleep(std::uniform_int_distribution<int>(0, 3)(rng));
            endChild(writers[i]);
        }

        ASSERT_EQ((JsonStore{settingsFilePath()}.read().state), JsonFileState::Object) << "round " << round;
        AssistantSettings s = loadAssistantSettings();
        ASSERT_TRUE(s.careful_mode) << "round " << round;
        ASSERT_EQ(s.voice, "fish") << "round " << round;
        ASSERT_TRUE(s.mic_device == "odd" || s.mic_device.rfind("even-", 0) == 0)
            << "round " << round << ": " << s.mic_device.substr(0, 40);
        ASSERT_FALSE(std::filesystem::exists(dir / "assistant_settings.json.bad")) << "round " << round;
    }
}

}  // namespace
}  // namespace tamsel
