// The conversation history file while another program holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "assistant/history.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kFile[] = "assistant_history.json";

// Closes the handle on every way out of the test.
struct HeldFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    void release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ~HeldFile() { release(); }
};

TEST(WinHistory, AnAppendWhileTheFileIsHeldNeverReplacesTheEntriesWithItsOwn) {
    test::ScopedAppData data;
    appendAssistantHistory(1, 0, "first", {});
    appendAssistantHistory(2, 0, "second", {});
    ASSERT_EQ(loadAssistantHistory().size(), 2u);

    // Another program opens the file for itself alone, as a backup or a
    // virus scanner may, and lets go again once the append has either begun
    // to write (its temporary file is there) or given up.
    HeldFile held;
    held.handle = CreateFileW(data.file(kFile).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    std::atomic<bool> returned{false};
    std::thread append([&] {
        appendAssistantHistory(3, 0, "third", {});
        returned = true;
    });
    while (!returned && !test::hasTemporaryFiles(data.path())) std::this_thread::sleep_for(1ms);
    held.release();
    append.join();

    // Either the append waited the hold out and kept everything, or it wrote
    // nothing; never its own entry alone.
    std::vector<std::string> titles;
    for (const json& e : loadAssistantHistory()) titles.push_back(e.value("title", ""));
    const std::vector<std::string> untouched{"second", "first"}, appended{"third", "second", "first"};
    EXPECT_TRUE(titles == untouched || titles == appended) << ::testing::PrintToString(titles);
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
}

}  // namespace
}  // namespace tamsel
