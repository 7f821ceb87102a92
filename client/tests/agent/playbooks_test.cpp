/*
 * Tests the playbook store, which saves the steps of the most recent completed task under a name,
 * lists them, fetches them and deletes them by name without regard to case; each call answers with
 * a ToolResult's ok flag and detail text. Each test starts with a scoped journal and a scoped
 * app-data folder, so completeTask fills the journal that playbookSave reads, and the store's file
 * lands in that folder. The tests also check the order of refusals and that loading drops
 * malformed entries. A file that is damaged, unreadable, held, nested too deeply or unwritable is
 * kept as it was, while the call reports its failure.
 */
#include "agent/playbooks.h"

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/journal.h"
#include "base/app_data.h"
#include "support/deep_json.h"
#include "base/clock.h"
#include "support/held_file.h"
#include "support/numbered.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

using test::act;
using test::completeTask;

// Builds the {"name": ...} argument object that the playbook tools read.
json arg(const std::string& name) { return {{"name", name}}; }

class PlaybookTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return data.file("assistant_playbooks.json"); }
    test::ScopedJournal journal;
    test::ScopedAppData data;
};

TEST_F(PlaybookTest, SaveGetListAndDeleteIgnoreCase) {
    EXPECT_EQ(playbookList(json::object()).detail, "no playbooks saved yet");
    // Three actions are recorded but only win.theme becomes a step, as "(1 steps)" and the stored
    // file show: the journal and playbook tools are left out.
    completeTask({act("journal.list"), act("win.theme", json::object(), "dark it is"), act("playbook.list")});

    ToolResult r = playbookSave(arg("morning"));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.screenChanged);
    EXPECT_EQ(r.detail, "saved \"morning\" (1 steps)");
    // Names are compared without regard to case, so "Morning" clashes with the stored "morning"
    // and the existing playbook is left untouched.
    r = playbookSave(arg("Morning"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "a playbook called \"Morning\" already exists");

    // The stored name keeps the case it was first given, and each object's keys come out in sorted
    // order.
    EXPECT_EQ(test::readFileText(file()),
              R"([{"created":1800000000,"name":"morning","steps":[{"args":{},"say":"dark it is","tool":"win.theme"}]}])");
    EXPECT_EQ(playbookList(json::object()).detail, "morning (1 steps)");

    r = playbookGet(arg("MORNING"));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.screenChanged);
    EXPECT_EQ(r.detail, R"(recorded steps of "morning": [{"args":{},"say":"dark it is","tool":"win.theme"}])");
    // A missing name, an empty name, a name that is not a string and an argument that is not an
    // object all read as the empty name, so each gives the same not-found text.
    for (const json& args : {json::object(), arg(""), json{{"name", 5}}, json("morning")}) {
        r = playbookGet(args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, "no playbook called \"\"") << args.dump();
    }

    r = playbookDelete(arg("MORNING"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "deleted it");
    r = playbookDelete(arg("MORNING"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "no playbook by that name");
    EXPECT_EQ(playbookList(json::object()).detail, "no playbooks saved yet");
}

TEST_F(PlaybookTest, RefusalsComeInOrder) {
    // The empty name is refused before the journal is looked at, and a task made only of journal
    // and playbook tools leaves nothing to save.
    completeTask({act("journal.undo"), act("playbook.save")});
    EXPECT_EQ(playbookSave(arg("")).detail, "need a name for the playbook");
    EXPECT_EQ(playbookSave(arg("x")).detail,
              "no recent completed task to save - do the task once first, then save it");

    // Thirty stored playbooks reach the limit of 30 that the refusal names.
    json full = json::array();
    for (int i = 0; i < 30; ++i)
        full.push_back({{"created", i}, {"name", test::numbered("p", i)}, {"steps", {{{"tool", "win.theme"}}}}});
    test::writeFileText(file(), full.dump());
    completeTask({act("win.theme")});
    ToolResult r = playbookSave(arg("P7"));  // the duplicate is reported before the limit
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "a playbook called \"P7\" already exists");
    r = playbookSave(arg("new one"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "playbook limit reached (30)");
}

TEST_F(PlaybookTest, LoadDropsEmptyAndMalformedPlaybooks) {
    // Entries that are not objects or have no name, no steps or empty steps are dropped; a step
    // that is not an object is dropped from a kept playbook, and a missing created field reads as
    // 0.
    test::writeFileText(file(), R"([3,{"name":"empty","steps":[]},{"steps":[{"tool":"a"}]},
        {"name":"kept","steps":[7,{"tool":"win.turbo","args":{"state":"on"}}]},{"name":"nosteps"}])");
    auto list = loadPlaybooks();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "kept");
    EXPECT_EQ(list[0].created, 0);
    ASSERT_EQ(list[0].steps.size(), 1u);
    EXPECT_EQ(list[0].steps[0].tool, "win.turbo");

    completeTask({act("win.theme")});
    EXPECT_TRUE(playbookSave(arg("evening")).ok);
    EXPECT_EQ(playbookList(json::object()).detail, "kept (1 steps); evening (1 steps)");
    json saved = json::parse(test::readFileText(file()));
    // The save rewrites the file from the loaded list, so the dropped entries do not come back.
    ASSERT_EQ(saved.size(), 2u);  // the empty ones are gone from the file
}

TEST_F(PlaybookTest, DamagedFileIsKeptAsideAndUnreadableOneIsNotOverwritten) {
    // Truncated JSON counts as damaged: the save goes ahead, and the old text is first copied to a
    // .bad file beside the store.
    test::writeFileText(file(), "[{\"name\":\"half");
    completeTask({act("win.theme")});
    EXPECT_TRUE(playbookSave(arg("fresh")).ok);
    EXPECT_EQ(test::readFileText(data.file("assistant_playbooks.json.bad")), "[{\"name\":\"half");
    EXPECT_EQ(playbookList(json::object()).detail, "fresh (1 steps)");

    std::filesystem::remove(file());
    // A directory in the file's place cannot be read, and unlike damaged content it makes both
    // save and delete refuse rather than write.
    std::filesystem::create_directory(file());  // stands for a file that cannot be read now
    ToolResult r = playbookSave(arg("other"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "couldn't read the saved playbooks - try again in a moment");
    EXPECT_FALSE(playbookDelete(arg("fresh")).ok);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(PlaybookTest, AHeldFileIsNeverWrittenOver) {
    completeTask({act("win.theme")});
    ASSERT_TRUE(playbookSave(arg("morning")).ok);
    const std::string before = test::readFileText(file());
    {
        // While the file is held, reading it fails, so save, delete and a direct savePlaybooks of
        // an empty list all refuse, and the bytes stay as they were.
        test::HeldFile held(file());
        ASSERT_TRUE(held.held());
        EXPECT_EQ(playbookSave(arg("evening")).detail, "couldn't read the saved playbooks - try again in a moment");
        EXPECT_EQ(playbookDelete(arg("morning")).detail, "couldn't read the saved playbooks - try again in a moment");
        EXPECT_FALSE(savePlaybooks({}));
    }
    EXPECT_EQ(test::readFileText(file()), before);
}

TEST_F(PlaybookTest, ASaveThatDoesNotReachTheDiskSaysSo) {
    completeTask({act("win.theme")});
    test::TempDir elsewhere;
    // The fixture's store resets the folder when the test ends.
    setAppDataFolderProvider([folder = test::unwritableFolder(elsewhere)] { return folder; });
    ToolResult r = playbookSave(arg("morning"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "couldn't save the playbook - try again in a moment");
}

TEST_F(PlaybookTest, AFileNestedTooDeepIsNeverWrittenOver) {
    completeTask({act("win.theme")});
    // At each depth the load reports Unreadable rather than Missing, so the save refuses and the
    // nested text stays in place.
    for (int levels : test::kTooDeepLevels) {
        const std::string deep = test::nestedArrays(levels);
        test::writeFileText(file(), deep);
        JsonFileState state = JsonFileState::Missing;
        EXPECT_TRUE(loadPlaybooks(&state).empty());
        EXPECT_EQ(state, JsonFileState::Unreadable) << levels;
        EXPECT_EQ(playbookSave(arg("evening")).detail, "couldn't read the saved playbooks - try again in a moment");
        EXPECT_TRUE(test::readFileText(file()) == deep) << levels;
    }
}

}  // namespace
}  // namespace tamsel
