// Playbooks and the change journal while another program has their file open
// for reading: the file can be read but not replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/journal.h"
#include "agent/playbooks.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::act;

// An open handle that lets others read but not replace the file; closed on
// every way out of the test.
struct ReaderHold {
    HANDLE handle;
    explicit ReaderHold(const std::filesystem::path& file)
        : handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~ReaderHold() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

class WinHeldStores : public ::testing::Test {
protected:
    test::ScopedJournal journal;
    test::ScopedAppData data;
};

TEST_F(WinHeldStores, PlaybookSaveAndDeleteSayTheyFailedWhenTheFileCannotBeReplaced) {
    test::completeTask({act("win.theme", json::object(), "dark it is")});
    ASSERT_TRUE(playbookSave({{"name", "morning"}}).ok);
    const std::filesystem::path file = data.file("assistant_playbooks.json");
    const std::string before = test::readFileText(file);

    ReaderHold hold(file);
    ASSERT_NE(hold.handle, INVALID_HANDLE_VALUE);
    ToolResult saved = playbookSave({{"name", "evening"}});
    EXPECT_FALSE(saved.ok) << saved.detail;
    EXPECT_EQ(saved.detail, "couldn't save the playbook - try again in a moment");
    ToolResult deleted = playbookDelete({{"name", "morning"}});
    EXPECT_FALSE(deleted.ok) << deleted.detail;
    EXPECT_EQ(deleted.detail, "couldn't delete the playbook - try again in a moment");
    EXPECT_EQ(test::readFileText(file), before);
}

TEST_F(WinHeldStores, AJournalEntryThatMissedTheDiskIsWrittenWithTheNextOne) {
    journalBeginTask("tidy up");
    journalRecord(act("win.tweak", {{"name", "transparency_off"}}), true, "done");
    const std::filesystem::path file = data.file("assistant_journal.json");
    ASSERT_EQ(json::parse(test::readFileText(file)).size(), 1u);
    {
        ReaderHold hold(file);
        ASSERT_NE(hold.handle, INVALID_HANDLE_VALUE);
        journalRecord(act("win.tweak", {{"name", "tips_off"}}), true, "done");
        EXPECT_EQ(json::parse(test::readFileText(file)).size(), 1u);
    }
    journalRecord(act("win.tweak", {{"name", "widgets_off"}}), true, "done");
    journalEndTask(true);
    json entries = json::parse(test::readFileText(file));
    ASSERT_EQ(entries.size(), 3u) << entries.dump();
    EXPECT_EQ(entries[1]["done"]["args"]["name"], "tips_off");
}

TEST_F(WinHeldStores, RollbackSaysWhenItsMarksCouldNotBeSaved) {
    journalBeginTask("theme");
    journalRecord(act("win.theme"), true, "done");
    journalEndTask(true);
    const std::filesystem::path file = data.file("assistant_journal.json");
    ReaderHold hold(file);
    ASSERT_NE(hold.handle, INVALID_HANDLE_VALUE);
    // No undo tool is registered here: the rollback runs and fails its calls,
    // which is beside the point; what matters is the journal's own write.
    std::string text = journalUndoTool(0);
    EXPECT_NE(text.find("couldn't save the journal"), std::string::npos) << text;
}

}  // namespace
}  // namespace tamsel
