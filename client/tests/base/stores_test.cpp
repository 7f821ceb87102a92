// The JSON state files: what a read makes of a file, one step from read to
// atomic write, damaged files kept aside, and a file that cannot be read left
// alone.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/app_data.h"
#include "base/json_store.h"
#include "support/deep_json.h"
#include "support/held_file.h"
#include "support/log_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::readFileText;
using test::ScopedAppData;
using test::writeFileText;

JsonStore objectStore(const std::filesystem::path& path) { return {path, JsonKind::Object}; }
JsonStore listStore(const std::filesystem::path& path) { return {path, JsonKind::Array}; }

// Sets "v" and asks for the write.
JsonChange setV(int v) {
    return [v](json& value, JsonFileState) {
        value["v"] = v;
        return true;
    };
}

TEST(JsonStore, ReadGivesTheEmptyValueOfItsKindForAnythingElse) {
    ScopedAppData data;
    struct Case {
        std::string text;
        JsonFileState asObject, asList;
    } cases[] = {
        {"{\"a\":1}", JsonFileState::Object, JsonFileState::Foreign},
        {"[1,2]", JsonFileState::Foreign, JsonFileState::Array},
        {"\"x\"", JsonFileState::Foreign, JsonFileState::Foreign},
        {"null", JsonFileState::Foreign, JsonFileState::Foreign},
        {"{\"a\":1} trailing", JsonFileState::Damaged, JsonFileState::Damaged},
        {"[1,", JsonFileState::Damaged, JsonFileState::Damaged},
        {"", JsonFileState::Damaged, JsonFileState::Damaged},
    };
    const auto path = data.file("f.json");
    for (const Case& c : cases) {
        writeFileText(path, c.text);
        JsonRead object = objectStore(path).read();
        EXPECT_EQ(object.state, c.asObject) << c.text;
        EXPECT_EQ(object.value, c.asObject == JsonFileState::Object ? json::parse(c.text) : json::object()) << c.text;
        JsonRead list = listStore(path).read();
        EXPECT_EQ(list.state, c.asList) << c.text;
        EXPECT_EQ(list.value, c.asList == JsonFileState::Array ? json::parse(c.text) : json::array()) << c.text;
    }
    JsonRead missing = objectStore(data.file("missing.json")).read();
    EXPECT_EQ(missing.state, JsonFileState::Missing);
    EXPECT_EQ(missing.value, json::object());
    EXPECT_EQ(objectStore({}).read().state, JsonFileState::Missing);
}

TEST(JsonStore, PathCreatesTheFolderAndTheFilesAreCompactSortedText) {
    test::TempDir dir;
    auto folder = dir.path() / "Tamsel";
    auto [object, list] = [&] {
        test::AppDataFolderOverride scoped(folder);
        return std::pair{appDataObjectStore("automation.json"), appDataListStore("assistant_history.json")};
    }();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(object.path, folder / "automation.json");

    auto write = [](json& value, JsonFileState state) {
        EXPECT_EQ(state, JsonFileState::Missing);
        value["b"] = 1;
        value["a"] = 2;
        return true;
    };
    EXPECT_EQ(object.update(write), StoreWrite::Saved);
    EXPECT_EQ(readFileText(object.path), "{\"a\":2,\"b\":1}");
    EXPECT_EQ(list.update([](json& value, JsonFileState) {
                  value.push_back({{"b", 1}, {"a", "\xFF"}});
                  return true;
              }),
              StoreWrite::Saved);
    EXPECT_EQ(readFileText(list.path), "[{\"a\":\"\xEF\xBF\xBD\",\"b\":1}]");
    EXPECT_FALSE(test::hasTemporaryFiles(folder));
}

TEST(JsonStore, AChangeThatAsksForNoWriteLeavesTheFileAlone) {
    ScopedAppData data;
    const auto path = data.file("a.json");
    EXPECT_EQ(objectStore(path).update([](json&, JsonFileState) { return false; }), StoreWrite::Unchanged);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(objectStore(path).update(setV(1)), StoreWrite::Saved);

    // An exception from the change leaves the file as it was and reaches the
    // caller; the file's next change runs.
    EXPECT_THROW(objectStore(path).update([](json& value, JsonFileState) -> bool {
                     value["v"] = 2;
                     throw std::runtime_error("change");
                 }),
                 std::runtime_error);
    EXPECT_EQ(objectStore(path).read().value, (json{{"v", 1}}));
    EXPECT_EQ(objectStore(path).update(setV(3)), StoreWrite::Saved);
}

TEST(JsonStore, DamagedOrForeignFileIsMovedAsideBeforeTheWrite) {
    ScopedAppData data;
    const auto path = data.file("notifications.json");
    for (const std::string old : {"{\"items\":[{\"id\":1", "[\"a list\"]"}) {
        writeFileText(path, old);
        ASSERT_EQ(objectStore(path).update([](json& value, JsonFileState state) {
                      EXPECT_EQ(value, json::object());
                      EXPECT_NE(state, JsonFileState::Object);
                      value["seq"] = 0;
                      return true;
                  }),
                  StoreWrite::Saved);
        EXPECT_EQ(readFileText(data.file("notifications.json.bad")), old);
        EXPECT_EQ(objectStore(path).read().value, (json{{"seq", 0}}));
    }
    // A healthy file is simply replaced; the copy aside stays as it was.
    ASSERT_EQ(objectStore(path).update(setV(1)), StoreWrite::Saved);
    EXPECT_EQ(readFileText(data.file("notifications.json.bad")), "[\"a list\"]");
}

TEST(JsonStore, AFileThatCannotBeReadIsNeverWrittenOver) {
    test::ScopedLog log;
    ScopedAppData data;
    for (const JsonStore& store : {objectStore(data.file("o.json")), listStore(data.file("l.json"))}) {
        const std::string before = store.kind == JsonKind::Object ? "{\"keep\":true}" : "[\"keep\"]";
        writeFileText(store.path, before);
        {
            test::HeldFile held(store.path);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(store.read().state, JsonFileState::Unreadable);
            bool called = false;
            EXPECT_EQ(store.update([&](json&, JsonFileState) { return called = true; }), StoreWrite::Unreadable);
            EXPECT_FALSE(called);
        }
        EXPECT_EQ(readFileText(store.path), before);
        EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
    }
    EXPECT_EQ(log.linesWith({"state files: did not write o.json: it is there but could not be read"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"state files: did not write l.json: it is there but could not be read"}).size(), 1u);
}

TEST(JsonStore, AFailedWriteIsReportedAndLeavesNothingBehind) {
    test::ScopedLog log;
    test::TempDir dir;
    EXPECT_EQ(objectStore(test::unwritableFolder(dir) / "a.json").update(setV(2)), StoreWrite::Failed);
    EXPECT_EQ(objectStore({}).update(setV(2)), StoreWrite::Failed);
    // A folder standing where the file should be is not a file to write over.
    std::filesystem::create_directories(dir / "b.json" / "inside");
    EXPECT_NE(objectStore(dir / "b.json").update(setV(2)), StoreWrite::Saved);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b.json" / "inside"));
    EXPECT_FALSE(test::hasTemporaryFiles(dir.path()));
    // One line each, with the file's name and not the folder it is in.
    EXPECT_EQ(log.linesWith({"state files: could not write a.json; the old content stays"}).size(), 1u);
    // A folder in the file's place is there but cannot be read as the file.
    EXPECT_EQ(log.linesWith({"state files: did not write b.json: it is there but could not be read"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"state files: a save was refused: there is no data folder"}).size(), 1u);
    EXPECT_EQ(log.linesWith({dir.path().filename().string()}).size(), 0u);
    EXPECT_FALSE(storeWriteOk(StoreWrite::Failed));
    EXPECT_FALSE(storeWriteOk(StoreWrite::Unreadable));
    EXPECT_TRUE(storeWriteOk(StoreWrite::Unchanged));
}

TEST(JsonStore, ChangesFromManyThreadsAreAllKept) {
    ScopedAppData data;
    const JsonStore store = objectStore(data.file("count.json"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                store.update([](json& value, JsonFileState) {
                    value["n"] = value.value("n", 0) + 1;
                    return true;
                });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.read().value, (json{{"n", 100}}));
}

// A value nested deeper than any reader takes is not the user's to lose: the
// file is left exactly as it is (not moved aside, not replaced) and the refused
// write is reported, as for a file that cannot be read now.
TEST(JsonStore, AValueNestedTooDeepIsLeftAloneAsAnUnreadableFile) {
    test::ScopedLog log;
    ScopedAppData data;
    for (int levels : test::kTooDeepLevels) {
        const std::pair<JsonStore, std::string> cases[] = {
            {objectStore(data.file("o.json")), test::objectNesting("v", levels)},
            {listStore(data.file("l.json")), test::nestedArrays(levels)},
        };
        for (const auto& [store, text] : cases) {
            SCOPED_TRACE(std::to_string(levels) + " levels in " + store.path.filename().string());
            writeFileText(store.path, text);
            JsonRead read = store.read();
            EXPECT_EQ(read.state, JsonFileState::Unreadable);
            EXPECT_TRUE(read.value.empty());
            bool called = false;
            EXPECT_EQ(store.update([&](json&, JsonFileState) { return called = true; }), StoreWrite::Unreadable);
            EXPECT_FALSE(called);
            EXPECT_TRUE(readFileText(store.path) == text);
            EXPECT_FALSE(std::filesystem::exists(store.path.string() + ".bad"));
        }
    }
    EXPECT_EQ(log.linesWith({"state files: did not write o.json: it is there but could not be read"}).size(), 2u);

    // The deepest value the stores take reads as itself, and is written back
    // no larger than it came: an indented file would grow with the square of
    // its nesting.
    const std::string deepest = test::objectNesting("v", 64);
    writeFileText(data.file("o.json"), deepest);
    EXPECT_EQ(objectStore(data.file("o.json")).read().state, JsonFileState::Object);
    ASSERT_EQ(objectStore(data.file("o.json")).update(setV(1)), StoreWrite::Saved);
    EXPECT_EQ(readFileText(data.file("o.json")), "{\"v\":1}");
    writeFileText(data.file("l.json"), test::nestedArrays(64));
    ASSERT_EQ(listStore(data.file("l.json")).update([](json& v, JsonFileState) {
                  v.push_back(1);
                  return true;
              }),
              StoreWrite::Saved);
    EXPECT_EQ(readFileText(data.file("l.json")), "[" + test::nestedArrays(63) + ",1]");
}

}  // namespace
}  // namespace tamsel
